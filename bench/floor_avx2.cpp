// The floor's loops four values at a time (AVX2), for processors that have
// it; compiled for AVX2 by the same target pragma as the modules' lane
// kernels, so no multiply-add is fused here either. Elsewhere than x86-64
// this file is empty.
#include <cstddef>
#include <cstdint>

#include "floor.h"

#if defined(__x86_64__) || defined(_M_X64)
#include "lanes_avx2_begin.h"
#include "floor_loops.h"

double floorloops::multiplyAddsAvx2(const double* x, const double* y, std::int64_t ops)
{
    return multiplyAddsOf<F64x4>(x, y, kWindow, ops);
}

double floorloops::divisionsAvx2(const double* x, const double* d, std::int64_t ops)
{
    return divisionsOf<F64x4>(x, d, kWindow, ops);
}

#include "lanes_avx2_end.h"
#endif
