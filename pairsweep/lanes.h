// pairsweep's recursions (lane_kernels.h) for one pair, or for independent
// pairs with the same state counts K1 and K2 side by side in the lanes of
// one register: the buffers they work in, and their builds for the
// instruction sets wider than one lane, each in its own file. lanes.cpp
// lists them with the one-lane build in the module's table of paths.
//
// Every buffer is lane-fast: element e of the one-lane layout (the index the
// one-pair kernels of kernels.h give it) of lane l at e*L + l, L the lane
// count; with one lane, the one-pair buffers themselves.
#ifndef PAIRSWEEP_LANES_H
#define PAIRSWEEP_LANES_H

#include <cstdint>

#include "simd.h"

namespace pairsweep {
namespace lanes {

// The inputs of the recursions (A1 and log A2 of each pair, its expected
// emissions), the carried terms and posteriors of the backward recursion,
// and the responsibilities and transition sums of the forward steps.
struct Buffers {
    const double* A1;          // K1*K1 per lane
    const double* logA2;       // K2*K2
    const double* emitLogLik;  // K1*K2
    double* futureLogLik;      // K1*K2
    double* futureLogLikNext;  // K1*K2
    double* logTerms;          // K2*K1
    double* logNorm;           // K1
    double* shifted;           // K2*K1: the terms less their maximum
    double* transPosterior;    // T*K2*K2*K1
    double* stateResp;         // K2*K1
    double* propagatedResp;    // K2*K1
    double* rowSums;           // K2
    double* summedResp;        // K2*K1
    double* transitions;       // K2*K2
};

// The backward recursion (steps T-1 .. 1) and the forward steps (1 .. T-1)
// of one path. The forward steps start from stateResp and summedResp as the
// step-0 kernels leave them, and add into transitions.
using Recursion = void (*)(const Buffers& g, std::int32_t K1, std::int32_t K2, std::int32_t T);

#if defined(HMMSWEEP_X86_64)
void backwardRecursionSse2(const Buffers& g, std::int32_t K1, std::int32_t K2, std::int32_t T);
void forwardStepsSse2(const Buffers& g, std::int32_t K1, std::int32_t K2, std::int32_t T);
void backwardRecursionAvx2(const Buffers& g, std::int32_t K1, std::int32_t K2, std::int32_t T);
void forwardStepsAvx2(const Buffers& g, std::int32_t K1, std::int32_t K2, std::int32_t T);
#endif
#if defined(HMMSWEEP_AARCH64)
void backwardRecursionNeon(const Buffers& g, std::int32_t K1, std::int32_t K2, std::int32_t T);
void forwardStepsNeon(const Buffers& g, std::int32_t K1, std::int32_t K2, std::int32_t T);
#endif

}  // namespace lanes
}  // namespace pairsweep

#endif
