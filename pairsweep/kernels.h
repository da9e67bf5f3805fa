// The numerical kernels of pairsweep, host-free: plain pointers and 32-bit
// sizes. One pair at a time: first-set HMM with K1 states, second-set HMM
// with K2 states, dimension D, virtual sequence of T steps.
//
// Every floating-point operation runs in a fixed order (running sums from
// 0.0 in increasing index order, products and additions as written), so the
// results are reproducible bit for bit; loops are arranged for speed only
// where every element still sees the same operations in the same order.
//
// Layouts: emitLogLik and stateWeight are K1-by-K2 ((a, b) at a + b*K1);
// the responsibilities are K2-by-K1 ((b, a) at b + a*K2); transPosterior
// has T slots of K2-by-K2-by-K1.
#ifndef PAIRSWEEP_KERNELS_H
#define PAIRSWEEP_KERNELS_H

#include <cstdint>

#include "scratch.h"

namespace pairsweep {

// emitLogLik(a, b) = E[ln N(x; m2, S2)] for x ~ N(m1, S1), divided by the
// divisor unless it is exactly 1, with stateWeight, firstMeans and
// firstMoments. Diagonal covariances: s1 and s2 hold D variances per state.
// m1, s1 hold the K1 first-set states, m2, s2 the K2 second-set states.
void expectedEmissionsDiagonal(const double* const* m1, const double* const* s1, std::int32_t K1,
                               const double* const* m2, const double* const* s2, std::int32_t K2,
                               std::int32_t D, double divisor, double* emitLogLik,
                               double* stateWeight, double* firstMeans, double* firstMoments);

// The same with full covariances: S1 is D-by-D per first-set state; the
// second set's enter as logDets (ln det S2, K2 values) and invCovs (S2^-1,
// D-by-D-by-K2); meanDiff holds D values.
void expectedEmissionsFull(const double* const* m1, const double* const* S1, std::int32_t K1,
                           const double* const* m2, const double* logDets,
                           const double* invCovs, std::int32_t K2, std::int32_t D,
                           double divisor, double* emitLogLik, double* stateWeight,
                           double* firstMeans, double* firstMoments, double* meanDiff);

// Step 0: the step-0 posterior and stateResp; returns the pair's bound.
// The recursions (lanes.h) run between the backward one and step 0 and
// after step 0.
double initialStep(const double* prior1, const double* prior2, const double* emitLogLik,
                   const double* futureLogLik, std::int32_t K1, std::int32_t K2,
                   double* logTerms, double* logNorm, double* initPosterior, double* stateResp);

// initialOut(b) = sum_a stateResp(b, a); summedResp starts as stateResp.
void initialSums(const double* stateResp, std::int32_t K1, std::int32_t K2, double* initialOut,
                 double* summedResp);

// Occupancy-weighted sums per second-set state: occupancyOut (K2), meansOut
// (K2-by-D), momentsOut (K2-by-D, or K2-by-D-by-D when full).
void pairStatistics(const double* summedResp, const double* stateWeight,
                    const double* firstMeans, const double* firstMoments, std::int32_t K1,
                    std::int32_t K2, std::int32_t D, bool full, double* occupancyOut,
                    double* meansOut, double* momentsOut);

// ---- whole pairs ----

// The call's settings that every pair shares.
struct PairCall {
    bool full;  // full covariances (8 inputs) rather than diagonal ones
    std::int32_t D, T;
    double divisor;
};

// One pair's model data: first-set HMM (A1, prior1, its K1 states' centres
// and covariances) and second-set HMM (A2, prior2, centres and, diagonal,
// variances; full, logDets and invCovs).
struct PairModels {
    const double* A1;
    const double* prior1;
    const double* const* centres1;
    const double* const* covars1;
    const double* A2;
    const double* prior2;
    const double* const* centres2;
    const double* const* covars2;
    const double* logDets;
    const double* invCovs;
};

// Where one pair's results go: its element of the bounds and the data of
// its five statistics arrays, zero-filled.
struct PairOutputs {
    double* lowerBound;
    double* initial;      // 1-by-K2
    double* transitions;  // K2-by-K2
    double* occupancy;    // K2-by-1
    double* means;        // K2-by-D
    double* moments;      // K2-by-D, or K2-by-D-by-D
};

// The work buffers of one pair, sized by the call's bounds (maxK1, maxK2).
// The recursions' four (transPosterior, futureLogLikNext, propagatedResp,
// transResp) are left null where only the step-0 and statistics kernels run.
// On the one-pair path the recursions work in these buffers themselves:
// log A2 in slot 0 of transPosterior (which no step uses), the shifted terms
// of several lanes' log-sum-exp in initPosterior (free until step 0; one
// lane takes none), the forward steps' row sums in transResp.
struct PairBuffers {
    double* emitLogLik;        // maxK1*maxK2
    double* stateWeight;       // maxK1*maxK2
    double* firstMeans;        // maxK1*D*maxK2
    double* firstMoments;      // maxK1*D*maxK2, or maxK1*D*D*maxK2 (full)
    double* meanDiff;          // D (full only)
    double* futureLogLik;      // maxK1*maxK2
    double* logTerms;          // maxK1*maxK2
    double* logNorm;           // maxK1
    double* initPosterior;     // maxK1*maxK2
    double* stateResp;         // maxK1*maxK2
    double* summedResp;        // maxK1*maxK2
    double* transPosterior;    // T*maxK2*maxK2*maxK1
    double* futureLogLikNext;  // maxK1*maxK2
    double* propagatedResp;    // maxK1*maxK2
    double* transResp;         // maxK1*maxK2
};

// What of the recursions' buffers a pair's block holds: none (a lane of a
// group, whose recursions run in the group's block), all four, or all but
// the posteriors (T*K2*K2*K1), which the caller then places elsewhere.
enum class RecursionBuffers { None, All, AllButPosteriors };

// The layout of one pair's work buffers with at most K1 and K2 states, cut
// from c in this order (numeric/scratch.h), the recursions' as `held` says.
constexpr PairBuffers carvePairBuffers(ScratchCarver& c, bool full, std::int32_t D,
                                       std::int32_t T, std::int32_t K1, std::int32_t K2,
                                       RecursionBuffers held)
{
    const std::int64_t cells = std::int64_t{K1} * K2;
    const std::int64_t momentsPerState = full ? std::int64_t{D} * D : D;
    const bool recursions = held != RecursionBuffers::None;
    PairBuffers w{};
    w.emitLogLik = c.take(cells);
    w.stateWeight = c.take(cells);
    w.firstMeans = c.take(cells * D);
    if (held == RecursionBuffers::All) w.transPosterior = c.take(std::int64_t{T} * K2 * K2 * K1);
    if (recursions) w.futureLogLikNext = c.take(cells);
    w.futureLogLik = c.take(cells);
    w.logTerms = c.take(cells);
    w.logNorm = c.take(K1);
    w.initPosterior = c.take(cells);
    w.stateResp = c.take(cells);
    if (recursions) {
        w.propagatedResp = c.take(cells);
        w.transResp = c.take(cells);
    }
    w.summedResp = c.take(cells);
    w.firstMoments = c.take(cells * momentsPerState);
    w.meanDiff = full ? c.take(D) : nullptr;
    return w;
}

// Doubles of that layout: the same function, counted.
constexpr std::int64_t pairBufferDoubles(bool full, std::int32_t D, std::int32_t T,
                                         std::int32_t K1, std::int32_t K2, RecursionBuffers held)
{
    return scratchDoublesOf(1, [&](ScratchCarver& c) {
        carvePairBuffers(c, full, D, T, K1, K2, held);
    });
}

// The expected emissions of a pair in the call's form.
inline void expectedEmissions(const PairCall& call, const PairModels& m, std::int32_t K1,
                              std::int32_t K2, const PairBuffers& w)
{
    if (call.full)
        expectedEmissionsFull(m.centres1, m.covars1, K1, m.centres2, m.logDets, m.invCovs, K2,
                              call.D, call.divisor, w.emitLogLik, w.stateWeight, w.firstMeans,
                              w.firstMoments, w.meanDiff);
    else
        expectedEmissionsDiagonal(m.centres1, m.covars1, K1, m.centres2, m.covars2, K2, call.D,
                                  call.divisor, w.emitLogLik, w.stateWeight, w.firstMeans,
                                  w.firstMoments);
}

// Step 0: the bound into its output, the initial-state sums, summedResp.
inline void startForward(const PairModels& m, std::int32_t K1, std::int32_t K2,
                         const PairBuffers& w, const PairOutputs& out)
{
    *out.lowerBound = initialStep(m.prior1, m.prior2, w.emitLogLik, w.futureLogLik, K1, K2,
                                  w.logTerms, w.logNorm, w.initPosterior, w.stateResp);
    initialSums(w.stateResp, K1, K2, out.initial, w.summedResp);
}

// The occupancy-weighted statistics into the pair's outputs.
inline void finishPair(const PairCall& call, std::int32_t K1, std::int32_t K2,
                       const PairBuffers& w, const PairOutputs& out)
{
    pairStatistics(w.summedResp, w.stateWeight, w.firstMeans, w.firstMoments, K1, K2, call.D,
                   call.full, out.occupancy, out.means, out.moments);
}

// ---- whole pairs, one or several side by side ----

// The most pairs the recursions take at once on this processor: 1, 2 (SSE2)
// or 4 (AVX2), asked once per loaded module (numeric/simd.h).
std::int32_t widestLanes();

// Doubles of lane-fast scratch (lanes.h) for groups of `lanes` pairs.
std::int64_t groupScratchDoubles(std::int32_t lanes, std::int32_t maxK1, std::int32_t maxK2,
                                 std::int32_t T);

// One pair with K1 and K2 states: expected emissions, the backward
// recursion, step 0, the forward steps, the statistics, in w.
void sweepPair(const PairCall& call, std::int32_t K1, std::int32_t K2, const PairModels& m,
               const PairOutputs& out, const PairBuffers& w);

// `lanes` pairs (2 or 4, at most widestLanes()) with the same K1 >= 1 and
// K2 >= 1 and T >= 2: each pair's results exactly as sweepPair gives them.
// perLane holds each pair's step-0 and statistics buffers (the recursions'
// may be null), scratch groupScratchDoubles(lanes, ...).
void sweepPairGroup(std::int32_t lanes, const PairCall& call, std::int32_t K1, std::int32_t K2,
                    const PairModels* models, const PairOutputs* outputs,
                    const PairBuffers* perLane, double* scratch);

}  // namespace pairsweep

#endif
