// Two doubles per register (SSE2, on every x86-64 processor), with the
// operations of the lane interface (lanes_one.h), one instruction each.
#ifndef NUMERIC_LANES_SSE2_H
#define NUMERIC_LANES_SSE2_H

#include <emmintrin.h>

#include "lanes_one.h"

namespace {

struct Sse2 {
    using R = __m128d;
    static R set1(double x) { return _mm_set1_pd(x); }
    static R load(const double* p) { return _mm_loadu_pd(p); }
    static void store(double* p, R v) { _mm_storeu_pd(p, v); }
    static R select(__m128d m, R a, R b) { return _mm_or_pd(_mm_and_pd(m, a), _mm_andnot_pd(m, b)); }
    static R add(R a, R b) { return _mm_add_pd(a, b); }
    static R sub(R a, R b) { return _mm_sub_pd(a, b); }
    static R mul(R a, R b) { return _mm_mul_pd(a, b); }
    static R div(R a, R b) { return _mm_div_pd(a, b); }
    // Ordered: false when either is NaN, like the scalar a > b.
    static __m128d greater(R a, R b) { return _mm_cmpgt_pd(a, b); }
};
using F64x2 = Lanes<Sse2>;

}  // namespace

#endif
