// Everything from here to lanes_avx2_end.h is compiled for AVX2, by a target
// pragma rather than a flag of the including file, so every build path
// (CMake, mkoctfile, build_modules.m, the package) builds it alike. AVX2
// does not include FMA, and contraction is off, so no multiply-add is
// fused. Include the standard headers before this one, outside the pragma.
//
// F64x4: four doubles per register, with the operations of the lane
// interface (lanes_one.h), one instruction each; internal linkage.
#include <immintrin.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <type_traits>
#include <utility>

#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("avx2"))), apply_to = function)
#elif defined(__GNUC__)
#pragma GCC push_options
#pragma GCC target("avx2")
#endif
#if defined(__GNUC__)
#  define HMMSWEEP_LANE_OP __attribute__((target("avx2")))
#endif

#include "lanes_one.h"

namespace {

struct Avx2 {
    using R = __m256d;
    static R set1(double x) { return _mm256_set1_pd(x); }
    static R load(const double* p) { return _mm256_loadu_pd(p); }
    static void store(double* p, R v) { _mm256_storeu_pd(p, v); }
    static R select(__m256d m, R a, R b) { return _mm256_blendv_pd(b, a, m); }
    static R add(R a, R b) { return _mm256_add_pd(a, b); }
    static R sub(R a, R b) { return _mm256_sub_pd(a, b); }
    static R mul(R a, R b) { return _mm256_mul_pd(a, b); }
    static R div(R a, R b) { return _mm256_div_pd(a, b); }
    // Ordered and quiet: false when either is NaN, like the scalar a > b.
    static __m256d greater(R a, R b) { return _mm256_cmp_pd(a, b, _CMP_GT_OQ); }
};
using F64x4 = Lanes<Avx2>;

}  // namespace
