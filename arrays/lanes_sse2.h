// Two doubles per register (SSE2, on every x86-64 processor): the lane type
// of the lane kernels. Element-wise IEEE operations only, each lane exactly
// the scalar operation: loadu, storeu, set1, add, sub, mul, div, greater
// (ordered, so false when either is NaN, like the scalar a > b) and select.
// Internal linkage: each instruction set's build of a kernel stays in the
// file that includes this.
#ifndef ARRAYS_LANES_SSE2_H
#define ARRAYS_LANES_SSE2_H

#include <emmintrin.h>

namespace {

struct F64x2 {
    static constexpr int kLanes = 2;
    using R = __m128d;
    using M = __m128d;
    static R loadu(const double* p) { return _mm_loadu_pd(p); }
    static void storeu(double* p, R v) { _mm_storeu_pd(p, v); }
    static R set1(double v) { return _mm_set1_pd(v); }
    static R add(R a, R b) { return _mm_add_pd(a, b); }
    static R sub(R a, R b) { return _mm_sub_pd(a, b); }
    static R mul(R a, R b) { return _mm_mul_pd(a, b); }
    static R div(R a, R b) { return _mm_div_pd(a, b); }
    static M greater(R a, R b) { return _mm_cmpgt_pd(a, b); }
    static R select(M m, R ifTrue, R ifFalse)
    {
        return _mm_or_pd(_mm_and_pd(m, ifTrue), _mm_andnot_pd(m, ifFalse));
    }
};

}  // namespace

#endif
