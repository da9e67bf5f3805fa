// The floor's loops one value at a time and, on x86-64, two at a time
// (SSE2, which every x86-64 processor has); four at a time are in
// floor_avx2.cpp.
#include <cstddef>
#include <cstdint>

#include "floor.h"

#if defined(__x86_64__) || defined(_M_X64)
#include "lanes_sse2.h"
#endif
#include "lanes_one.h"
#include "floor_loops.h"

namespace floorloops {

// Elsewhere than x86-64 every width runs one value at a time (no lane
// kernels there either).
double multiplyAdds(int width, const double* x, const double* y, std::int64_t count)
{
#if defined(__x86_64__) || defined(_M_X64)
    if (width == 4)
        return multiplyAddsAvx2(x, y, count / 4) + multiplyAddsOf<F64x1>(x, y, kWindow, count % 4);
    if (width == 2)
        return multiplyAddsOf<F64x2>(x, y, kWindow, count / 2) +
               multiplyAddsOf<F64x1>(x, y, kWindow, count % 2);
#endif
    (void)width;
    return multiplyAddsOf<F64x1>(x, y, kWindow, count);
}

double divisions(int width, const double* x, const double* d, std::int64_t count)
{
#if defined(__x86_64__) || defined(_M_X64)
    if (width == 4) return divisionsAvx2(x, d, count / 4) + divisionsOf<F64x1>(x, d, kWindow, count % 4);
    if (width == 2)
        return divisionsOf<F64x2>(x, d, kWindow, count / 2) + divisionsOf<F64x1>(x, d, kWindow, count % 2);
#endif
    (void)width;
    return divisionsOf<F64x1>(x, d, kWindow, count);
}

}  // namespace floorloops
