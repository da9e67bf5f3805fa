// pairsweep's kernels: expected emissions, the backward recursion, then the
// forward recursion with the pair statistics.
#include "kernels.h"

#include <algorithm>
#include <cmath>

#include "arrays.h"
#include "lanes.h"
#include "simd.h"

namespace pairsweep {

namespace {

// ln(2*pi), 2*pi rounded to a double first.
constexpr double kLog2Pi = 1.8378770664093453;

// ---------------------------------------------------------------------------
// Expected emission log-likelihoods of one pair.
//
// emitLogLik(a, b) = E[ln N(x; m2, S2)] for x ~ N(m1, S1), with (m1, S1) the
// Gaussian of first-set state a and (m2, S2) that of second-set state b:
//   -1/2 [ D ln 2pi + ln det S2 + tr(S2^-1 S1) + (m1 - m2)' S2^-1 (m1 - m2) ],
// divided by the divisor unless it is exactly 1 (a NaN divisor divides).
// Beside it: stateWeight (all 1) and, for every b, the same K1-by-D block of
// first-set means and the block of second moments E[x^2] (diagonal) or
// E[x x'] (full), which the pair statistics weight per pair of states.

// Copies slice 0 of a K1-by-...-by-K2 table into slices 1 .. K2-1.
void replicateSlices(double* table, std::int32_t slice, std::int32_t K2)
{
    for (std::int32_t b = 1; b < K2; ++b)
        std::copy_n(table, slice, table + b * slice);
}

}  // namespace

// Diagonal covariances: s1, s2 are variance vectors and the bracket is
//   D ln 2pi + sum_d [ ln s2_d + s1_d / s2_d + (m1_d - m2_d)^2 / s2_d ].
// m1, s1 hold the K1 first-set states, m2, s2 the K2 second-set states.
void expectedEmissionsDiagonal(const double* const* m1, const double* const* s1, std::int32_t K1,
                               const double* const* m2, const double* const* s2, std::int32_t K2,
                               std::int32_t D, double divisor, double* emitLogLik,
                               double* stateWeight, double* firstMeans, double* firstMoments)
{
    const double start = static_cast<double>(D) * kLog2Pi;
    const bool scaled = divisor != 1.0;
    for (std::int32_t b = 0; b < K2; ++b) {
        // Column b of the table is the accumulator of its K1 entries, so that
        // ln s2_d is taken once per (b, d) rather than once per entry.
        double* acc = emitLogLik + IX(0, b, K1, K2);
        std::fill_n(acc, K1, start);
        const double* mean2 = m2[b];
        const double* var2 = s2[b];
        for (std::int32_t d = 0; d < D; ++d) {
            const double v2 = var2[d];
            const double logVar = std::log(v2);
            const double mu2 = mean2[d];
            for (std::int32_t a = 0; a < K1; ++a) {
                double x = acc[a] + logVar;
                x = x + s1[a][d] / v2;
                const double diff = m1[a][d] - mu2;
                acc[a] = x + diff * diff / v2;
            }
        }
        for (std::int32_t a = 0; a < K1; ++a) {
            double e = acc[a] * -0.5;
            if (scaled) e = e / divisor;
            acc[a] = e;
            stateWeight[IX(a, b, K1, K2)] = 1.0;
        }
    }
    if (K2 == 0) return;
    for (std::int32_t a = 0; a < K1; ++a) {
        const double* mean1 = m1[a];
        const double* var1 = s1[a];
        for (std::int32_t d = 0; d < D; ++d) {
            firstMeans[IX3(a, d, 0, K1, D, K2)] = mean1[d];
            firstMoments[IX3(a, d, 0, K1, D, K2)] = mean1[d] * mean1[d] + var1[d];
        }
    }
    replicateSlices(firstMeans, K1 * D, K2);
    replicateSlices(firstMoments, K1 * D, K2);
}

// Full covariances: S1 is D-by-D; S2 enters through L = ln det S2 (logDets[b])
// and W = S2^-1 (invCovs, D-by-D per state). The trace is the element-wise sum
// of W and S1 in column order, tr(W' S1); the quadratic term sums each column
// f of W against the difference first and then weights it by diff_f.
void expectedEmissionsFull(const double* const* m1, const double* const* S1, std::int32_t K1,
                           const double* const* m2, const double* logDets,
                           const double* invCovs, std::int32_t K2, std::int32_t D,
                           double divisor, double* emitLogLik, double* stateWeight,
                           double* firstMeans, double* firstMoments, double* meanDiff)
{
    const std::int32_t DD = D * D;
    const bool scaled = divisor != 1.0;
    for (std::int32_t b = 0; b < K2; ++b) {
        const double start = static_cast<double>(D) * kLog2Pi + logDets[b];
        const double* W = invCovs + b * DD;
        const double* mean2 = m2[b];
        for (std::int32_t a = 0; a < K1; ++a) {
            const double* S = S1[a];
            const double* mean1 = m1[a];
            double acc = start;
            for (std::int32_t e = 0; e < DD; ++e)  // e + f*D over f, then e
                acc = acc + W[e] * S[e];
            for (std::int32_t e = 0; e < D; ++e)
                meanDiff[e] = mean1[e] - mean2[e];
            for (std::int32_t f = 0; f < D; ++f) {
                const double* column = W + f * D;
                double t = 0.0;
                for (std::int32_t e = 0; e < D; ++e)
                    t = t + meanDiff[e] * column[e];
                acc = acc + t * meanDiff[f];
            }
            double value = acc * -0.5;
            if (scaled) value = value / divisor;
            emitLogLik[IX(a, b, K1, K2)] = value;
            stateWeight[IX(a, b, K1, K2)] = 1.0;
        }
    }
    if (K2 == 0) return;
    for (std::int32_t a = 0; a < K1; ++a) {
        const double* mean1 = m1[a];
        const double* S = S1[a];
        for (std::int32_t d = 0; d < D; ++d) {
            firstMeans[IX3(a, d, 0, K1, D, K2)] = mean1[d];
            for (std::int32_t e = 0; e < D; ++e)
                firstMoments[IX4(a, e, d, 0, K1, D, D)] = mean1[d] * mean1[e] + S[e + d * D];
        }
    }
    replicateSlices(firstMeans, K1 * D, K2);
    replicateSlices(firstMoments, K1 * DD, K2);
}

// ---------------------------------------------------------------------------
// Backward recursion over the virtual sequence, steps s = T-1 .. 1:
//   F_s(a, b) = sum_k A1(a, k) log sum_c A2(b, c) exp(E(k, c) + F_{s+1}(k, c)),
// F_T = 0; futureLogLik ends as F_1 (all zero when T <= 1). Slot s of
// transPosterior keeps, for every (b, k), the weights of the inner sum
// normalised over c: the posterior of c at step s given b at s-1 and k at s.
// A1 is K1-by-K1, A2 K2-by-K2, emitLogLik K1-by-K2; logTerms is K2-by-K1 so
// that each first-set state's K2 terms lie together for logtrick. log A2 is
// the same at every step: it is taken once per pair into slot 0 of
// transPosterior, which no step uses (the posteriors fill slots 1 .. T-1).
void backwardRecursion(const double* A1, const double* A2, const double* emitLogLik,
                       std::int32_t K1, std::int32_t K2, std::int32_t T, double* futureLogLik,
                       double* futureLogLikNext, double* logTerms, double* logNorm,
                       double* transPosterior)
{
    const std::int32_t cells = K1 * K2;
    const std::int32_t slotSize = K2 * K2 * K1;
    std::fill_n(futureLogLik, cells, 0.0);
    if (cells == 0 || T <= 1) return;  // the steps would compute nothing
    double* logA2 = transPosterior;    // K2-by-K2, (b, c) at b + c*K2
    for (std::int32_t bc = 0; bc < K2 * K2; ++bc)
        logA2[bc] = std::log(A2[bc]);
    for (std::int32_t s = T - 1; s >= 1; --s) {
        double* slot = transPosterior + s * slotSize;
        for (std::int32_t b = 0; b < K2; ++b) {
            for (std::int32_t c = 0; c < K2; ++c) {
                const double logTrans = logA2[IX(b, c, K2, K2)];
                const double* emit = emitLogLik + IX(0, c, K1, K2);
                const double* future = futureLogLik + IX(0, c, K1, K2);
                for (std::int32_t k = 0; k < K1; ++k)
                    logTerms[IX(c, k, K2, K1)] = (logTrans + emit[k]) + future[k];
            }
            logtrick(logTerms, K2, K1, logNorm);
            // Column b as K1 running sums over k, each from 0 in increasing k.
            double* next = futureLogLikNext + IX(0, b, K1, K2);
            std::fill_n(next, K1, 0.0);
            for (std::int32_t k = 0; k < K1; ++k) {
                const double* column = A1 + IX(0, k, K1, K1);
                const double norm = logNorm[k];
                for (std::int32_t a = 0; a < K1; ++a)
                    next[a] = next[a] + column[a] * norm;
            }
            for (std::int32_t k = 0; k < K1; ++k) {
                const double* terms = logTerms + IX(0, k, K2, K1);
                const double norm = logNorm[k];
                double* posterior = slot + IX3(b, 0, k, K2, K2, K1);
                for (std::int32_t c = 0; c < K2; ++c)
                    posterior[c * K2] = std::exp(terms[c] - norm);
            }
        }
        // Every from-state of the step has read F_{s+1}; only now replace it.
        std::copy_n(futureLogLikNext, cells, futureLogLik);
    }
}

// ---------------------------------------------------------------------------
// Forward recursion and pair statistics. The K2-by-K1 buffers hold (b, a) at
// b + a*K2: second-set state b jointly with first-set state a.

// Step 0: logTerms(b, a) = ln prior2(b) + E(a, b) + F_1(a, b); its log-sum-exp
// over b is logNorm(a), and the bound is sum_a prior1(a) logNorm(a). The
// normalised terms are the step-0 posterior of b given a, and stateResp
// weights them by prior1. Returns the bound.
double initialStep(const double* prior1, const double* prior2, const double* emitLogLik,
                   const double* futureLogLik, std::int32_t K1, std::int32_t K2,
                   double* logTerms, double* logNorm, double* initPosterior, double* stateResp)
{
    for (std::int32_t b = 0; b < K2; ++b) {
        const double logPrior = std::log(prior2[b]);
        const double* emit = emitLogLik + IX(0, b, K1, K2);
        const double* future = futureLogLik + IX(0, b, K1, K2);
        for (std::int32_t a = 0; a < K1; ++a)
            logTerms[IX(b, a, K2, K1)] = (logPrior + emit[a]) + future[a];
    }
    logtrick(logTerms, K2, K1, logNorm);
    double bound = 0.0;
    for (std::int32_t a = 0; a < K1; ++a)
        bound = bound + prior1[a] * logNorm[a];
    for (std::int32_t a = 0; a < K1; ++a) {
        const double norm = logNorm[a];
        const double weight = prior1[a];
        for (std::int32_t b = 0; b < K2; ++b) {
            const std::int32_t ba = IX(b, a, K2, K1);
            initPosterior[ba] = std::exp(logTerms[ba] - norm);
            stateResp[ba] = weight * initPosterior[ba];
        }
    }
    return bound;
}

// initialOut(b) = sum_a stateResp(b, a); summedResp starts as stateResp.
void initialSums(const double* stateResp, std::int32_t K1, std::int32_t K2, double* initialOut,
                 double* summedResp)
{
    std::fill_n(initialOut, K2, 0.0);
    for (std::int32_t a = 0; a < K1; ++a) {
        const double* column = stateResp + IX(0, a, K2, K1);
        for (std::int32_t b = 0; b < K2; ++b)
            initialOut[b] = initialOut[b] + column[b];
    }
    std::copy_n(stateResp, K1 * K2, summedResp);
}

// Steps s = 1 .. T-1. The joint responsibility of (b, k) one step on is
// carried through A1, propagatedResp(b, k) = sum_a stateResp(b, a) A1(a, k);
// for each target c, transResp(b, k) = propagatedResp(b, k) * posterior(s; b,
// c, k) is the responsibility of the move b -> c with the first set in k. Its
// sum over k adds to transitionsOut(b, c) and its sum over b is the new
// stateResp(c, k). Every target reads only propagatedResp, so overwriting
// stateResp target by target is safe. summedResp accumulates every step.
void forwardSteps(const double* A1, const double* transPosterior, std::int32_t K1,
                  std::int32_t K2, std::int32_t T, double* stateResp, double* propagatedResp,
                  double* transResp, double* summedResp, double* transitionsOut)
{
    const std::int32_t cells = K1 * K2;
    const std::int32_t slotSize = K2 * K2 * K1;
    if (cells == 0) return;  // the steps would compute nothing
    for (std::int32_t s = 1; s < T; ++s) {
        const double* slot = transPosterior + s * slotSize;
        // Column k as K2 running sums over a, each from 0 in increasing a.
        for (std::int32_t k = 0; k < K1; ++k) {
            double* out = propagatedResp + IX(0, k, K2, K1);
            std::fill_n(out, K2, 0.0);
            for (std::int32_t a = 0; a < K1; ++a) {
                const double* resp = stateResp + IX(0, a, K2, K1);
                const double weight = A1[IX(a, k, K1, K1)];
                for (std::int32_t b = 0; b < K2; ++b)
                    out[b] = out[b] + resp[b] * weight;
            }
        }
        // One pass over transResp(b, k) per target, k outer and b inner: its
        // sum over b for fixed k is a single running total (the new
        // stateResp(c, k)), and its sums over k, one per b, are K2 running
        // totals, each adding k = 0, 1, ... in turn. transResp itself need
        // not be stored, so its buffer holds those K2 totals instead and the
        // call needs no further scratch.
        double* rowSums = transResp;
        for (std::int32_t c = 0; c < K2; ++c) {
            std::fill_n(rowSums, K2, 0.0);
            for (std::int32_t k = 0; k < K1; ++k) {
                const double* posterior = slot + IX3(0, c, k, K2, K2, K1);
                const double* propagated = propagatedResp + IX(0, k, K2, K1);
                double sum = 0.0;
                for (std::int32_t b = 0; b < K2; ++b) {
                    const double resp = propagated[b] * posterior[b];
                    rowSums[b] = rowSums[b] + resp;
                    sum = sum + resp;
                }
                stateResp[IX(c, k, K2, K1)] = sum;
            }
            double* transitions = transitionsOut + IX(0, c, K2, K2);
            for (std::int32_t b = 0; b < K2; ++b)
                transitions[b] = rowSums[b] + transitions[b];
        }
        for (std::int32_t ba = 0; ba < cells; ++ba)
            summedResp[ba] = summedResp[ba] + stateResp[ba];
    }
}

// Occupancy-weighted sums per second-set state b, each over a from 0 in
// increasing a: occupancy(b) = sum_a summedResp(b, a) stateWeight(a, b),
// means(b, d) with firstMeans(a, d, b), moments(b, d) or moments(b, d1, d2)
// with firstMoments (diagonal K1-by-D-by-K2, full K1-by-D-by-D-by-K2).
void pairStatistics(const double* summedResp, const double* stateWeight,
                    const double* firstMeans, const double* firstMoments, std::int32_t K1,
                    std::int32_t K2, std::int32_t D, bool full, double* occupancyOut,
                    double* meansOut, double* momentsOut)
{
    const std::int32_t momentCount = full ? D * D : D;  // moment entries per (a, b)
    for (std::int32_t b = 0; b < K2; ++b) {
        double sum = 0.0;
        for (std::int32_t a = 0; a < K1; ++a)
            sum = sum + summedResp[IX(b, a, K2, K1)] * stateWeight[IX(a, b, K1, K2)];
        occupancyOut[b] = sum;

        const double* means = firstMeans + IX3(0, 0, b, K1, D, K2);
        for (std::int32_t d = 0; d < D; ++d) {
            const double* column = means + d * K1;
            double m = 0.0;
            for (std::int32_t a = 0; a < K1; ++a)
                m = m + summedResp[IX(b, a, K2, K1)] * column[a];
            meansOut[IX(b, d, K2, D)] = m;
        }
        // (b, d) of K2-by-D, or (b, d1, d2) of K2-by-D-by-D, both b + q*K2
        // with q the moment's position within the state's block.
        const double* moments = firstMoments + b * (K1 * momentCount);
        for (std::int32_t q = 0; q < momentCount; ++q) {
            const double* column = moments + q * K1;
            double m = 0.0;
            for (std::int32_t a = 0; a < K1; ++a)
                m = m + summedResp[IX(b, a, K2, K1)] * column[a];
            momentsOut[b + q * K2] = m;
        }
    }
}

// ---------------------------------------------------------------------------
// Pairs side by side: the per-pair kernels above for the emissions, step 0
// and the statistics, and the lane kernels (lanes.h) for the two recursions,
// which hold nearly all the work.

std::int32_t laneCount()
{
    static const std::int32_t lanes =
        lanesOnPath(simdPathUpTo(static_cast<SimdPath>(HMMSWEEP_SIMD_LIMIT)));
    return lanes;
}

namespace {

// Cuts one group's lane-fast buffers from scratch, for state counts K1, K2
// (the bounds when sizing, a group's own counts when running it).
lanes::Buffers carveGroup(double* scratch, std::int32_t laneCount, std::int32_t K1,
                          std::int32_t K2, std::int32_t T, std::int64_t* total)
{
    const std::int64_t L = laneCount, cells = std::int64_t{K1} * K2;
    std::int64_t used = 0;
    auto take = [&](std::int64_t n) {
        double* block = scratch ? scratch + used : nullptr;
        used += n * L;
        return block;
    };
    lanes::Buffers g{};
    g.A1 = take(std::int64_t{K1} * K1);
    g.logA2 = take(std::int64_t{K2} * K2);
    g.emitLogLik = take(cells);
    g.futureLogLik = take(cells);
    g.futureLogLikNext = take(cells);
    g.logTerms = take(cells);
    g.logNorm = take(K1);
    g.maxima = take(K1);
    g.shifted = take(cells);
    g.transPosterior = take(std::int64_t{T} * K2 * cells);
    g.stateResp = take(cells);
    g.propagatedResp = take(cells);
    g.rowSums = take(K2);
    g.summedResp = take(cells);
    g.transitions = take(std::int64_t{K2} * K2);
    if (total) *total = used;
    return g;
}

// Lane l of a lane-fast block to and from n scalar values.
void toLane(const double* from, std::int64_t n, std::int32_t laneCount, std::int32_t l, double* to)
{
    for (std::int64_t e = 0; e < n; ++e) to[e * laneCount + l] = from[e];
}

void fromLane(const double* from, std::int64_t n, std::int32_t laneCount, std::int32_t l, double* to)
{
    for (std::int64_t e = 0; e < n; ++e) to[e] = from[e * laneCount + l];
}

// The two recursions for groups of `laneCount` (2 or 4) pairs.
struct GroupKernels {
    void (*backward)(const lanes::Buffers&, std::int32_t K1, std::int32_t K2, std::int32_t T);
    void (*forward)(const lanes::Buffers&, std::int32_t K1, std::int32_t K2, std::int32_t T);
};

GroupKernels groupKernels(std::int32_t laneCount)
{
#if defined(__x86_64__) || defined(_M_X64)
    if (laneCount == 4) return {lanes::backwardRecursionAvx2, lanes::forwardStepsAvx2};
    return {lanes::backwardRecursionSse2, lanes::forwardStepsSse2};
#else
    // laneCount() is 1 here: the lane kernels exist on x86-64 only.
    (void)laneCount;
    return {nullptr, nullptr};
#endif
}

}  // namespace

std::int64_t groupScratchDoubles(std::int32_t lanes, std::int32_t maxK1, std::int32_t maxK2,
                                 std::int32_t T)
{
    std::int64_t total = 0;
    carveGroup(nullptr, lanes, maxK1, maxK2, T, &total);
    return total;
}

// Each pair's step as the one-pair path takes it: emissions, the backward
// recursion, step 0, the forward steps, the statistics. Only the recursions
// run in lanes; log A2 is taken per element as the scalar recursion takes it.
void sweepPairGroup(std::int32_t laneCount, const PairCall& call, std::int32_t K1,
                    std::int32_t K2, const PairModels* models, const PairOutputs* outputs,
                    const PairBuffers* perLane, double* scratch)
{
    const lanes::Buffers g = carveGroup(scratch, laneCount, K1, K2, call.T, nullptr);
    const GroupKernels kernels = groupKernels(laneCount);
    const std::int64_t cells = std::int64_t{K1} * K2, transCells = std::int64_t{K2} * K2;
    for (std::int32_t l = 0; l < laneCount; ++l) {
        expectedEmissions(call, models[l], K1, K2, perLane[l]);
        toLane(perLane[l].emitLogLik, cells, laneCount, l, g.emitLogLik);
        toLane(models[l].A1, std::int64_t{K1} * K1, laneCount, l, g.A1);
        for (std::int64_t bc = 0; bc < transCells; ++bc)
            g.logA2[bc * laneCount + l] = std::log(models[l].A2[bc]);
    }
    kernels.backward(g, K1, K2, call.T);
    for (std::int32_t l = 0; l < laneCount; ++l) {
        fromLane(g.futureLogLik, cells, laneCount, l, perLane[l].futureLogLik);
        startForward(models[l], K1, K2, perLane[l], outputs[l]);
        toLane(perLane[l].stateResp, cells, laneCount, l, g.stateResp);
        toLane(perLane[l].summedResp, cells, laneCount, l, g.summedResp);
    }
    std::fill_n(g.transitions, transCells * laneCount, 0.0);
    kernels.forward(g, K1, K2, call.T);
    for (std::int32_t l = 0; l < laneCount; ++l) {
        fromLane(g.summedResp, cells, laneCount, l, perLane[l].summedResp);
        fromLane(g.transitions, transCells, laneCount, l, outputs[l].transitions);
        finishPair(call, K1, K2, perLane[l], outputs[l]);
    }
}

}  // namespace pairsweep
