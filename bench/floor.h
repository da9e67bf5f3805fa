// The floor's multiply-adds and divisions at the width of a kernel path:
// one value at a time (the scalar path), two (SSE2) or four (AVX2) side by
// side in the lanes of one register, as the modules' lane kernels run them.
// Four lanes only where the processor has AVX2 (detectSimdPath, simd.h),
// two only on x86-64.
#ifndef BENCH_FLOOR_H
#define BENCH_FLOOR_H

#include <cstddef>
#include <cstdint>

namespace floorloops {

// Operands of the loops: window doubles each (a power of two, a multiple of
// 32), read over and over.
constexpr std::size_t kWindow = 512;

// `count` multiply-add pairs (a product added to a running sum), `width`
// (1, 2 or 4) at a time: count / width register operations and the rest
// one by one. Returns the sum, for the caller to keep.
double multiplyAdds(int width, const double* x, const double* y, std::int64_t count);

// `count` divisions x / d added up, `width` at a time in the same way.
double divisions(int width, const double* x, const double* d, std::int64_t count);

#if defined(__x86_64__) || defined(_M_X64)
// The four-lane loops (floor_avx2.cpp), for processors with AVX2.
double multiplyAddsAvx2(const double* x, const double* y, std::int64_t ops);
double divisionsAvx2(const double* x, const double* d, std::int64_t ops);
#endif

}  // namespace floorloops

#endif
