// Two doubles per register (SSE2, on every x86-64 processor), with the
// operations of the lane interface (lanes_one.h), one instruction each.
#ifndef ARRAYS_LANES_SSE2_H
#define ARRAYS_LANES_SSE2_H

#include <emmintrin.h>

#include "lanes_one.h"

namespace {

struct F64x2 {
    static constexpr int kLanes = 2;
    struct Mask {
        __m128d m;
    };
    __m128d v;
    F64x2() = default;
    F64x2(double x) : v(_mm_set1_pd(x)) {}  // NOLINT: a scalar is every lane
    explicit F64x2(__m128d r) : v(r) {}
    static F64x2 load(const double* p) { return F64x2(_mm_loadu_pd(p)); }
    void store(double* p) const { _mm_storeu_pd(p, v); }
    HMMSWEEP_LANE_OP friend F64x2 operator+(F64x2 a, F64x2 b) { return F64x2(_mm_add_pd(a.v, b.v)); }
    HMMSWEEP_LANE_OP friend F64x2 operator-(F64x2 a, F64x2 b) { return F64x2(_mm_sub_pd(a.v, b.v)); }
    HMMSWEEP_LANE_OP friend F64x2 operator*(F64x2 a, F64x2 b) { return F64x2(_mm_mul_pd(a.v, b.v)); }
    HMMSWEEP_LANE_OP friend F64x2 operator/(F64x2 a, F64x2 b) { return F64x2(_mm_div_pd(a.v, b.v)); }
    HMMSWEEP_LANE_OP friend Mask operator>(F64x2 a, F64x2 b) { return {_mm_cmpgt_pd(a.v, b.v)}; }
    HMMSWEEP_LANE_OP friend F64x2 select(Mask m, F64x2 a, F64x2 b)
    {
        return F64x2(_mm_or_pd(_mm_and_pd(m.m, a.v), _mm_andnot_pd(m.m, b.v)));
    }
};

}  // namespace

#endif
