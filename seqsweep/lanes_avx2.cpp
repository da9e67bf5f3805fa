// The lane kernels on AVX2, four sequences per register, for processors
// that have it (chosen at run time). Every function here is compiled for
// AVX2 by the target pragma rather than by a flag of this file, so all build
// paths (CMake, mkoctfile, build_modules.m) build it alike. AVX2 does not
// include FMA, and contraction is off, so no multiply-add is fused.
// Standard headers come first, outside the pragma. Elsewhere this file is
// empty.
#include <cmath>
#include <cstddef>
#include <cstdint>

#include "lanes.h"

#if defined(__x86_64__) || defined(_M_X64)
#include <immintrin.h>

#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("avx2"))), apply_to = function)
#elif defined(__GNUC__)
#pragma GCC push_options
#pragma GCC target("avx2")
#endif

#include "lane_kernels.h"

namespace {

struct F64x4 {
    static constexpr int kLanes = 4;
    using R = __m256d;
    using M = __m256d;
    static R loadu(const double* p) { return _mm256_loadu_pd(p); }
    static void storeu(double* p, R v) { _mm256_storeu_pd(p, v); }
    static R set1(double v) { return _mm256_set1_pd(v); }
    static R add(R a, R b) { return _mm256_add_pd(a, b); }
    static R sub(R a, R b) { return _mm256_sub_pd(a, b); }
    static R mul(R a, R b) { return _mm256_mul_pd(a, b); }
    static R div(R a, R b) { return _mm256_div_pd(a, b); }
    // Ordered and quiet: false when either is NaN, like the scalar a > b.
    static M greater(R a, R b) { return _mm256_cmp_pd(a, b, _CMP_GT_OQ); }
    static R select(M m, R ifTrue, R ifFalse) { return _mm256_blendv_pd(ifFalse, ifTrue, m); }
};

}  // namespace

void lanes::sweepAvx2(const Problem& p, std::int32_t count, double* scratch)
{
    sweep<F64x4>(p, count, scratch);
}

#if defined(__clang__)
#pragma clang attribute pop
#elif defined(__GNUC__)
#pragma GCC pop_options
#endif

#endif
