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

struct F64x4 {
    static constexpr int kLanes = 4;
    struct Mask {
        __m256d m;
    };
    __m256d v;
    F64x4() = default;
    F64x4(double x) : v(_mm256_set1_pd(x)) {}  // NOLINT: a scalar is every lane
    explicit F64x4(__m256d r) : v(r) {}
    static F64x4 load(const double* p) { return F64x4(_mm256_loadu_pd(p)); }
    void store(double* p) const { _mm256_storeu_pd(p, v); }
    HMMSWEEP_LANE_OP friend F64x4 operator+(F64x4 a, F64x4 b) { return F64x4(_mm256_add_pd(a.v, b.v)); }
    HMMSWEEP_LANE_OP friend F64x4 operator-(F64x4 a, F64x4 b) { return F64x4(_mm256_sub_pd(a.v, b.v)); }
    HMMSWEEP_LANE_OP friend F64x4 operator*(F64x4 a, F64x4 b) { return F64x4(_mm256_mul_pd(a.v, b.v)); }
    HMMSWEEP_LANE_OP friend F64x4 operator/(F64x4 a, F64x4 b) { return F64x4(_mm256_div_pd(a.v, b.v)); }
    // Ordered and quiet: false when either is NaN, like the scalar a > b.
    HMMSWEEP_LANE_OP friend Mask operator>(F64x4 a, F64x4 b) { return {_mm256_cmp_pd(a.v, b.v, _CMP_GT_OQ)}; }
    HMMSWEEP_LANE_OP friend F64x4 select(Mask m, F64x4 a, F64x4 b) { return F64x4(_mm256_blendv_pd(b.v, a.v, m.m)); }
};

}  // namespace
