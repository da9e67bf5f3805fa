// The recursions of pairsweep written once over a lane type V and compiled
// once per instruction set (lanes_sse2.cpp, lanes_avx2.cpp; internal
// linkage, so the two builds never meet at link time). V offers kLanes, the
// register type R and mask type M, and element-wise IEEE operations only
// (arrays/lanes_sse2.h). A lane is one pair of a group; every formula below
// is its scalar counterpart in kernels.cpp, operand for operand, applied to
// all lanes at once, and exp and log are the scalar library calls, one per
// lane.
//
// Group buffers are lane-fast (lanes.h): at<V>(p, e) is element e of every
// lane. Standard headers must be included before this file.
#ifndef PAIRSWEEP_LANE_KERNELS_H
#define PAIRSWEEP_LANE_KERNELS_H


#include "lanes.h"

namespace {

using pairsweep::lanes::Buffers;

template <class V>
typename V::R at(const double* p, std::int32_t e)
{
    return V::loadu(p + static_cast<std::ptrdiff_t>(e) * V::kLanes);
}

template <class V>
void put(double* p, std::int32_t e, typename V::R v)
{
    V::storeu(p + static_cast<std::ptrdiff_t>(e) * V::kLanes, v);
}

// to[e] = exp(from[e]) for n values (from may be to). exp is a library
// call per value; four calls per round keep the loop's own work around
// them small.
inline void expInto(const double* from, double* to, std::int32_t n)
{
    std::int32_t e = 0;
    for (; e + 4 <= n; e += 4) {
        to[e] = std::exp(from[e]);
        to[e + 1] = std::exp(from[e + 1]);
        to[e + 2] = std::exp(from[e + 2]);
        to[e + 3] = std::exp(from[e + 3]);
    }
    for (; e < n; ++e) to[e] = std::exp(from[e]);
}

// Backward recursion, steps s = T-1 .. 1 (T >= 2, K1, K2 >= 1):
//   logTerms(c, k) = (log A2(b, c) + E(k, c)) + F_{s+1}(k, c),
//   logNorm(k) = log(sum_c exp(logTerms(c, k) - m_k)) + m_k, m_k the first
//   largest logTerms(c, k) by strict comparison (logtrick),
//   F_s(a, b) = sum_k A1(a, k) logNorm(k), from 0 in increasing k,
//   posterior(s; b, c, k) = exp(logTerms(c, k) - logNorm(k)).
// The exponentials of each from-state b are taken in two runs over
// contiguous values, the shifted terms and then the posteriors.
template <class V>
void backwardRecursion(const Buffers& g, std::int32_t K1, std::int32_t K2, std::int32_t T)
{
    constexpr int W = V::kLanes;
    using R = typename V::R;
    const std::int32_t cells = K1 * K2;
    const std::ptrdiff_t slotSize = static_cast<std::ptrdiff_t>(cells) * K2 * W;
    std::fill_n(g.futureLogLik, static_cast<std::ptrdiff_t>(cells) * W, 0.0);
    for (std::int32_t s = T - 1; s >= 1; --s) {
        double* slot = g.transPosterior + s * slotSize;
        for (std::int32_t b = 0; b < K2; ++b) {
            for (std::int32_t c = 0; c < K2; ++c) {
                const R logTrans = at<V>(g.logA2, b + c * K2);
                for (std::int32_t k = 0; k < K1; ++k)
                    put<V>(g.logTerms, c + k * K2,
                           V::add(V::add(logTrans, at<V>(g.emitLogLik, k + c * K1)),
                                  at<V>(g.futureLogLik, k + c * K1)));
            }
            for (std::int32_t k = 0; k < K1; ++k) {
                R m = at<V>(g.logTerms, k * K2);
                for (std::int32_t c = 1; c < K2; ++c) {
                    const R v = at<V>(g.logTerms, c + k * K2);
                    m = V::select(V::greater(v, m), v, m);
                }
                put<V>(g.maxima, k, m);
                for (std::int32_t c = 0; c < K2; ++c)
                    put<V>(g.shifted, c + k * K2, V::sub(at<V>(g.logTerms, c + k * K2), m));
            }
            expInto(g.shifted, g.shifted, cells * W);
            for (std::int32_t k = 0; k < K1; ++k) {
                R sum = V::set1(0.0);
                for (std::int32_t c = 0; c < K2; ++c) sum = V::add(sum, at<V>(g.shifted, c + k * K2));
                put<V>(g.logNorm, k, sum);
            }
            for (std::int32_t e = 0; e < K1 * W; ++e) g.logNorm[e] = std::log(g.logNorm[e]);
            for (std::int32_t k = 0; k < K1; ++k)
                put<V>(g.logNorm, k, V::add(at<V>(g.logNorm, k), at<V>(g.maxima, k)));

            for (std::int32_t a = 0; a < K1; ++a) {
                R next = V::set1(0.0);
                for (std::int32_t k = 0; k < K1; ++k)
                    next = V::add(next, V::mul(at<V>(g.A1, a + k * K1), at<V>(g.logNorm, k)));
                put<V>(g.futureLogLikNext, a + b * K1, next);
            }

            // The posteriors of from-state b: (c, k) at c + k*K2 of the
            // shifted buffer, then exponentiated into slot (b, c, k).
            for (std::int32_t k = 0; k < K1; ++k) {
                const R norm = at<V>(g.logNorm, k);
                for (std::int32_t c = 0; c < K2; ++c)
                    put<V>(g.shifted, c + k * K2, V::sub(at<V>(g.logTerms, c + k * K2), norm));
            }
            for (std::int32_t k = 0; k < K1; ++k)
                for (std::int32_t c = 0; c < K2; ++c) {
                    const double* from = g.shifted + static_cast<std::ptrdiff_t>(c + k * K2) * W;
                    double* to = slot + static_cast<std::ptrdiff_t>(b + c * K2 + k * K2 * K2) * W;
                    expInto(from, to, W);
                }
        }
        std::copy_n(g.futureLogLikNext, static_cast<std::ptrdiff_t>(cells) * W, g.futureLogLik);
    }
}

// Forward steps s = 1 .. T-1 (K1, K2 >= 1):
//   propagatedResp(b, k) = sum_a stateResp(b, a) A1(a, k),
//   per target c: resp = propagatedResp(b, k) posterior(s; b, c, k), summed
//   over k into transitions(b, c) (the sum first, then the stored value
//   added) and over b into the new stateResp(c, k);
//   summedResp += stateResp.
template <class V>
void forwardSteps(const Buffers& g, std::int32_t K1, std::int32_t K2, std::int32_t T)
{
    constexpr int W = V::kLanes;
    using R = typename V::R;
    const std::int32_t cells = K1 * K2;
    const std::ptrdiff_t slotSize = static_cast<std::ptrdiff_t>(K2) * K2 * K1 * W;
    for (std::int32_t s = 1; s < T; ++s) {
        const double* slot = g.transPosterior + s * slotSize;
        for (std::int32_t k = 0; k < K1; ++k)
            for (std::int32_t b = 0; b < K2; ++b) {
                R sum = V::set1(0.0);
                for (std::int32_t a = 0; a < K1; ++a)
                    sum = V::add(sum, V::mul(at<V>(g.stateResp, b + a * K2), at<V>(g.A1, a + k * K1)));
                put<V>(g.propagatedResp, b + k * K2, sum);
            }
        for (std::int32_t c = 0; c < K2; ++c) {
            std::fill_n(g.rowSums, static_cast<std::ptrdiff_t>(K2) * W, 0.0);
            for (std::int32_t k = 0; k < K1; ++k) {
                const double* posterior = slot + static_cast<std::ptrdiff_t>(c * K2 + k * K2 * K2) * W;
                R sum = V::set1(0.0);
                for (std::int32_t b = 0; b < K2; ++b) {
                    const R resp = V::mul(at<V>(g.propagatedResp, b + k * K2), at<V>(posterior, b));
                    put<V>(g.rowSums, b, V::add(at<V>(g.rowSums, b), resp));
                    sum = V::add(sum, resp);
                }
                put<V>(g.stateResp, c + k * K2, sum);
            }
            for (std::int32_t b = 0; b < K2; ++b)
                put<V>(g.transitions, b + c * K2,
                       V::add(at<V>(g.rowSums, b), at<V>(g.transitions, b + c * K2)));
        }
        for (std::int32_t ba = 0; ba < cells; ++ba)
            put<V>(g.summedResp, ba, V::add(at<V>(g.summedResp, ba), at<V>(g.stateResp, ba)));
    }
}

}  // namespace

#endif
