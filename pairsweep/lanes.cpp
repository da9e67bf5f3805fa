// The module's table of recursion paths, the recursions built for one lane
// (here, the one-pair recursions) and for each wider instruction set this
// build has (lanes_*.cpp), and the drivers of a whole pair and of a group of
// pairs side by side. The widest path the processor runs is chosen once.
#include "lanes.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>

#include "fp_policy.h"
#include "kernels.h"
#include "lane_kernels.h"
#include "scratch.h"
#include "simd.h"

namespace pairsweep {

namespace {

// One lane, two, four, in that order (pathWithLanes, numeric/simd.h).
struct Path {
    lanes::Recursion backward, forward;
};

const Path kPaths[] = {
    {backwardRecursion<F64x1>, forwardSteps<F64x1>},
#if defined(HMMSWEEP_X86_64)
    {lanes::backwardRecursionSse2, lanes::forwardStepsSse2},
    {lanes::backwardRecursionAvx2, lanes::forwardStepsAvx2},
#endif
#if defined(HMMSWEEP_AARCH64)
    {lanes::backwardRecursionNeon, lanes::forwardStepsNeon},
#endif
};

// Lane l of a lane-fast block of `lanes` lanes to and from n one-pair values.
void toLane(const double* from, std::int64_t n, std::int32_t lanes, std::int32_t l, double* to)
{
    for (std::int64_t e = 0; e < n; ++e) to[e * lanes + l] = from[e];
}

void fromLane(const double* from, std::int64_t n, std::int32_t lanes, std::int32_t l, double* to)
{
    for (std::int64_t e = 0; e < n; ++e) to[e] = from[e * lanes + l];
}

// log A2(b, c) into lane l of a K2-by-K2 block of `lanes` lanes: once per
// pair, for every step of its backward recursion.
void logTransitions(const double* A2, std::int32_t K2, std::int32_t lanes, std::int32_t l,
                    double* to)
{
    for (std::int32_t bc = 0; bc < K2 * K2; ++bc) to[std::int64_t{bc} * lanes + l] = std::log(A2[bc]);
}

// A group's lane-fast buffers, with its copies of the recursions' inputs.
struct Group {
    lanes::Buffers g;
    double *A1, *logA2, *emitLogLik;
};

// One group's buffers, cut from c (lane-fast, c's lane count), for state
// counts K1, K2 (the most states of each set when sizing, a group's own
// counts when running it).
Group carveGroup(ScratchCarver& c, std::int32_t K1, std::int32_t K2, std::int32_t T)
{
    const std::int64_t cells = std::int64_t{K1} * K2;
    Group group{};
    lanes::Buffers& g = group.g;
    g.A1 = group.A1 = c.take(std::int64_t{K1} * K1);
    g.logA2 = group.logA2 = c.take(std::int64_t{K2} * K2);
    g.emitLogLik = group.emitLogLik = c.take(cells);
    g.futureLogLik = c.take(cells);
    g.futureLogLikNext = c.take(cells);
    g.logTerms = c.take(cells);
    g.logNorm = c.take(K1);
    g.shifted = c.take(cells);
    g.transPosterior = c.take(std::int64_t{T} * K2 * cells);
    g.stateResp = c.take(cells);
    g.propagatedResp = c.take(cells);
    g.rowSums = c.take(K2);
    g.summedResp = c.take(cells);
    g.transitions = c.take(std::int64_t{K2} * K2);
    return group;
}

}  // namespace

std::int32_t widestLanes() { return widestLanesHere(); }

std::int64_t groupScratchDoubles(std::int32_t lanes, std::int32_t maxK1, std::int32_t maxK2,
                                 std::int32_t T)
{
    return scratchDoublesOf(lanes, [&](ScratchCarver& c) { carveGroup(c, maxK1, maxK2, T); });
}

// Without states or without a second step the recursions compute nothing:
// F_1 = 0 and the transition sums stay zero.
void sweepPair(const PairCall& call, std::int32_t K1, std::int32_t K2, const PairModels& m,
               const PairOutputs& out, const PairBuffers& w)
{
    const bool steps = K1 > 0 && K2 > 0 && call.T >= 2;
    lanes::Buffers g{};
    g.A1 = m.A1;
    g.logA2 = w.transPosterior;
    g.emitLogLik = w.emitLogLik;
    g.futureLogLik = w.futureLogLik;
    g.futureLogLikNext = w.futureLogLikNext;
    g.logTerms = w.logTerms;
    g.logNorm = w.logNorm;
    g.shifted = w.initPosterior;
    g.transPosterior = w.transPosterior;
    g.stateResp = w.stateResp;
    g.propagatedResp = w.propagatedResp;
    g.rowSums = w.transResp;
    g.summedResp = w.summedResp;
    g.transitions = out.transitions;

    expectedEmissions(call, m, K1, K2, w);
    if (steps) {
        logTransitions(m.A2, K2, 1, 0, w.transPosterior);
        kPaths[0].backward(g, K1, K2, call.T);
    } else {
        std::fill_n(w.futureLogLik, std::int64_t{K1} * K2, 0.0);
    }
    startForward(m, K1, K2, w, out);
    if (steps) kPaths[0].forward(g, K1, K2, call.T);
    finishPair(call, K1, K2, w, out);
}

// Each pair's steps as sweepPair takes them; only the recursions run in
// lanes, on copies of each pair's values in the group's lane-fast block.
void sweepPairGroup(std::int32_t lanes, const PairCall& call, std::int32_t K1, std::int32_t K2,
                    const PairModels* models, const PairOutputs* outputs,
                    const PairBuffers* perLane, double* scratch)
{
    const Path& path = pathWithLanes(kPaths, lanes);
    ScratchCarver carver(scratch, lanes);
    const Group group = carveGroup(carver, K1, K2, call.T);
    const lanes::Buffers& g = group.g;
    const std::int64_t cells = std::int64_t{K1} * K2, transCells = std::int64_t{K2} * K2;
    for (std::int32_t l = 0; l < lanes; ++l) {
        expectedEmissions(call, models[l], K1, K2, perLane[l]);
        toLane(perLane[l].emitLogLik, cells, lanes, l, group.emitLogLik);
        toLane(models[l].A1, std::int64_t{K1} * K1, lanes, l, group.A1);
        logTransitions(models[l].A2, K2, lanes, l, group.logA2);
    }
    path.backward(g, K1, K2, call.T);
    for (std::int32_t l = 0; l < lanes; ++l) {
        fromLane(g.futureLogLik, cells, lanes, l, perLane[l].futureLogLik);
        startForward(models[l], K1, K2, perLane[l], outputs[l]);
        toLane(perLane[l].stateResp, cells, lanes, l, g.stateResp);
        toLane(perLane[l].summedResp, cells, lanes, l, g.summedResp);
    }
    std::fill_n(g.transitions, transCells * lanes, 0.0);
    path.forward(g, K1, K2, call.T);
    for (std::int32_t l = 0; l < lanes; ++l) {
        fromLane(g.summedResp, cells, lanes, l, perLane[l].summedResp);
        fromLane(g.transitions, transCells, lanes, l, outputs[l].transitions);
        finishPair(call, K1, K2, perLane[l], outputs[l]);
    }
}

}  // namespace pairsweep
