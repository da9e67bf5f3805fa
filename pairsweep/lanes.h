// pairsweep's recursions with independent pairs side by side in the lanes
// of one register: two (SSE2) or four (AVX2) pairs with the same state
// counts K1 and K2. Pairs never meet, so each lane runs exactly the scalar
// kernels' operations in their order and every result keeps its bits; only
// exp and log stay scalar calls, one per lane.
//
// Every buffer of a group is lane-fast: element e of the scalar layout (the
// index the scalar kernel gives it) of lane l at e*L + l, L the lane count.
#ifndef PAIRSWEEP_LANES_H
#define PAIRSWEEP_LANES_H

#include <cstdint>

namespace pairsweep {
namespace lanes {

// The lane-fast buffers of one group: the inputs of the recursions (A1 and
// log A2 of each pair, its expected emissions), the carried terms and
// posteriors of the backward recursion, and the responsibilities and
// transition sums of the forward steps.
struct Buffers {
    double* A1;                // K1*K1 per lane
    double* logA2;             // K2*K2
    double* emitLogLik;        // K1*K2
    double* futureLogLik;      // K1*K2
    double* futureLogLikNext;  // K1*K2
    double* logTerms;          // K2*K1
    double* logNorm;           // K1
    double* maxima;            // K1: each first-set state's largest term
    double* shifted;           // K2*K1: the terms less their maximum or their norm
    double* transPosterior;    // T*K2*K2*K1
    double* stateResp;         // K2*K1
    double* propagatedResp;    // K2*K1
    double* rowSums;           // K2
    double* summedResp;        // K2*K1
    double* transitions;       // K2*K2
};

#if defined(__x86_64__) || defined(_M_X64)
// The backward recursion (steps T-1 .. 1) and the forward steps (1 .. T-1)
// of a group, as backwardRecursion and forwardSteps (kernels.h) take one
// pair: two pairs at a time on SSE2, four on AVX2 (only where AVX2 runs).
// The forward steps start from stateResp and summedResp as the step-0
// kernels leave them, and add into transitions, which starts at zero.
void backwardRecursionSse2(const Buffers& g, std::int32_t K1, std::int32_t K2, std::int32_t T);
void forwardStepsSse2(const Buffers& g, std::int32_t K1, std::int32_t K2, std::int32_t T);
void backwardRecursionAvx2(const Buffers& g, std::int32_t K1, std::int32_t K2, std::int32_t T);
void forwardStepsAvx2(const Buffers& g, std::int32_t K1, std::int32_t K2, std::int32_t T);
#endif

}  // namespace lanes
}  // namespace pairsweep

#endif
