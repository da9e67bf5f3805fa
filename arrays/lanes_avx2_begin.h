// Everything from here to lanes_avx2_end.h is compiled for AVX2, by a target
// pragma rather than a flag of the including file, so every build path
// (CMake, mkoctfile, build_modules.m, the package) builds it alike. AVX2
// does not include FMA, and contraction is off, so no multiply-add is
// fused. Include the standard headers before this one, outside the pragma.
//
// F64x4 is the lane type of four doubles, with the operations of F64x2
// (lanes_sse2.h); internal linkage, as there.
#include <immintrin.h>

#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("avx2"))), apply_to = function)
#elif defined(__GNUC__)
#pragma GCC push_options
#pragma GCC target("avx2")
#endif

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
