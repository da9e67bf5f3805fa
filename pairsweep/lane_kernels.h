// The recursions of pairsweep, written once over a lane type V
// (numeric/lanes_one.h) and built once per instruction set: with one lane
// (lanes.cpp) they are the one-pair recursions; with 2 or 4 (lanes_*.cpp)
// independent pairs with the same state counts run side by side, one per
// lane. Pairs never meet, so every lane runs exactly the one-lane operations
// in their order and every result keeps its bits; exp and log are library
// calls, one per lane.
//
// The buffers are lane-fast (lanes.h). The K2-by-K1 ones hold (b, a) at
// b + a*K2: second-set state b jointly with first-set state a; emitLogLik
// and F are K1-by-K2; slot s of transPosterior is K2-by-K2-by-K1. Internal
// linkage; the includer sets the instruction set's region first.
#ifndef PAIRSWEEP_LANE_KERNELS_H
#define PAIRSWEEP_LANE_KERNELS_H

#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "fp_policy.h"
#include "lanes.h"
#include "lanes_one.h"

namespace {

using pairsweep::lanes::Buffers;

// Backward recursion over the virtual sequence, steps s = T-1 .. 1:
//   F_s(a, b) = sum_k A1(a, k) log sum_c A2(b, c) exp(E(k, c) + F_{s+1}(k, c)),
// F_T = 0; futureLogLik ends as F_1. For each from-state b:
//   logTerms(c, k) = (log A2(b, c) + E(k, c)) + F_{s+1}(k, c),
//   logNorm(k) = the log-sum-exp of logTerms(., k) (logSumExp),
//   F_s(a, b) = sum_k A1(a, k) logNorm(k), from 0 in increasing k,
//   posterior(s; b, c, k) = exp(logTerms(c, k) - logNorm(k)),
// the posterior of c at step s given b at s-1 and k at s. log A2 is taken
// once per pair, by the caller.
template <class V>
void backwardRecursion(const Buffers& g, std::int32_t K1, std::int32_t K2, std::int32_t T)
{
    const LaneArray<V, const double> A1{g.A1}, logA2{g.logA2}, emit{g.emitLogLik};
    const LaneArray<V> future{g.futureLogLik}, next{g.futureLogLikNext}, terms{g.logTerms},
        norm{g.logNorm}, shifted{g.shifted}, posteriors{g.transPosterior};
    const std::int32_t cells = K1 * K2;
    std::fill_n(g.futureLogLik, std::ptrdiff_t{cells} * V::kLanes, 0.0);
    for (std::int32_t s = T - 1; s >= 1; --s) {
        const LaneArray<V> slot = posteriors.column(s, std::ptrdiff_t{cells} * K2);
        for (std::int32_t b = 0; b < K2; ++b) {
            for (std::int32_t c = 0; c < K2; ++c) {
                const V logTrans = logA2[b + c * K2];
                for (std::int32_t k = 0; k < K1; ++k)
                    terms.set(c + k * K2, (logTrans + emit[k + c * K1]) + future[k + c * K1]);
            }
            logSumExp(terms, K2, K1, shifted, norm);
            for (std::int32_t a = 0; a < K1; ++a) {
                V sum = 0.0;
                for (std::int32_t k = 0; k < K1; ++k) sum = sum + A1[a + k * K1] * norm[k];
                next.set(a + b * K1, sum);
            }
            // The posteriors of from-state b: exp(logTerms(c, k) - logNorm(k))
            // into slot (b, c, k); with several lanes through the shifted
            // buffer, as in logSumExp.
            for (std::int32_t k = 0; k < K1; ++k) {
                const V n = norm[k];
                for (std::int32_t c = 0; c < K2; ++c) {
                    const LaneArray<V> to = slot.from(b + c * K2 + k * K2 * K2);
                    if constexpr (V::kLanes == 1) to.set(0, std::exp((terms[c + k * K2] - n).v));
                    else shifted.set(c + k * K2, terms[c + k * K2] - n);
                }
            }
            if constexpr (V::kLanes > 1)
                for (std::int32_t k = 0; k < K1; ++k)
                    for (std::int32_t c = 0; c < K2; ++c)
                        expInto(shifted.from(c + k * K2).data,
                                slot.from(b + c * K2 + k * K2 * K2).data, V::kLanes);
        }
        // Every from-state of the step has read F_{s+1}; only now replace it.
        std::copy_n(g.futureLogLikNext, std::ptrdiff_t{cells} * V::kLanes, g.futureLogLik);
    }
}

// Forward steps s = 1 .. T-1. The joint responsibility of (b, k) one step on
// is carried through A1,
//   propagatedResp(b, k) = sum_a stateResp(b, a) A1(a, k);
// for each target c, resp(b, k) = propagatedResp(b, k) posterior(s; b, c, k)
// is the responsibility of the move b -> c with the first set in k: its sum
// over b (k outer, b inner: one running total) is the new stateResp(c, k),
// and its sums over k, one running total per b, add to transitions(b, c)
// (the sum first, then the stored value). Every target reads only
// propagatedResp, so overwriting stateResp target by target is safe.
// summedResp accumulates stateResp every step.
template <class V>
void forwardSteps(const Buffers& g, std::int32_t K1, std::int32_t K2, std::int32_t T)
{
    const LaneArray<V, const double> A1{g.A1};
    const LaneArray<V> state{g.stateResp}, propagated{g.propagatedResp}, rowSums{g.rowSums},
        summed{g.summedResp}, transitions{g.transitions}, posteriors{g.transPosterior};
    const std::int32_t cells = K1 * K2;
    for (std::int32_t s = 1; s < T; ++s) {
        const LaneArray<V> slot = posteriors.column(s, std::ptrdiff_t{cells} * K2);
        for (std::int32_t k = 0; k < K1; ++k)
            for (std::int32_t b = 0; b < K2; ++b) {
                V sum = 0.0;
                for (std::int32_t a = 0; a < K1; ++a) sum = sum + state[b + a * K2] * A1[a + k * K1];
                propagated.set(b + k * K2, sum);
            }
        for (std::int32_t c = 0; c < K2; ++c) {
            for (std::int32_t b = 0; b < K2; ++b) rowSums.set(b, 0.0);
            for (std::int32_t k = 0; k < K1; ++k) {
                const LaneArray<V> posterior = slot.from(c * K2 + k * K2 * K2);
                V sum = 0.0;
                for (std::int32_t b = 0; b < K2; ++b) {
                    const V resp = propagated[b + k * K2] * posterior[b];
                    rowSums.set(b, rowSums[b] + resp);
                    sum = sum + resp;
                }
                state.set(c + k * K2, sum);
            }
            for (std::int32_t b = 0; b < K2; ++b)
                transitions.set(b + c * K2, rowSums[b] + transitions[b + c * K2]);
        }
        for (std::int32_t ba = 0; ba < cells; ++ba) summed.set(ba, summed[ba] + state[ba]);
    }
}

}  // namespace

#endif
