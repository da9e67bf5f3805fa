// The lane kernels on SSE2, two sequences per register (every x86-64
// processor has it). Elsewhere this file is empty.
#include <cmath>
#include <cstddef>
#include <cstdint>

#include "lanes.h"

#if defined(__x86_64__) || defined(_M_X64)
#include <emmintrin.h>

#include "lane_kernels.h"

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

void lanes::sweepSse2(const Problem& p, std::int32_t count, double* scratch)
{
    sweep<F64x2>(p, count, scratch);
}

#endif
