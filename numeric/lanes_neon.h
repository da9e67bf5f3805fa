// Two doubles per register (NEON, in every AArch64 processor's base
// instruction set), with the operations of the lane interface (lanes_one.h),
// one instruction each: fadd, fsub, fmul, fdiv, the ordered fcmgt and a bit
// select. No multiply-accumulate intrinsic (vfmaq, vmlaq, vfmsq) is used,
// and contraction is off, so no multiply-add is fused.
#ifndef NUMERIC_LANES_NEON_H
#define NUMERIC_LANES_NEON_H

#include <arm_neon.h>

#include "lanes_one.h"

namespace {

struct Neon {
    using R = float64x2_t;
    static R set1(double x) { return vdupq_n_f64(x); }
    static R load(const double* p) { return vld1q_f64(p); }
    static void store(double* p, R v) { vst1q_f64(p, v); }
    // Each bit from a where the mask's bit is set, else from b.
    static R select(uint64x2_t m, R a, R b) { return vbslq_f64(m, a, b); }
    static R add(R a, R b) { return vaddq_f64(a, b); }
    static R sub(R a, R b) { return vsubq_f64(a, b); }
    static R mul(R a, R b) { return vmulq_f64(a, b); }
    static R div(R a, R b) { return vdivq_f64(a, b); }
    // Ordered: all ones where a > b, zero where either is NaN, like the
    // scalar a > b.
    static uint64x2_t greater(R a, R b) { return vcgtq_f64(a, b); }
};
using F64x2 = Lanes<Neon>;

}  // namespace

#endif
