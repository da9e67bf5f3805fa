// seqsweep's kernels with independent sequences side by side in the lanes of
// one register: two (SSE2) or four (AVX2). Sequences never meet, so each lane
// runs exactly the scalar kernels' operations in their order, and every
// result keeps its bits; only exp and log stay scalar calls, one per lane.
// The emission terms of one sequence go the same way across consecutive time
// steps, which are just as independent.
#ifndef SEQSWEEP_LANES_H
#define SEQSWEEP_LANES_H

#include <cstddef>
#include <cstdint>

#include "kernels.h"

namespace lanes {

using seqsweep::Index;

// One call of seqsweep as the lane kernels see it: the model, the
// sequences, the outputs, and room for the grouping order.
struct Problem {
    seqsweep::Model model;
    std::int32_t N, maxT;
    const double* const* data;     // data[n]: sequence n, T_n-by-D
    const std::int32_t* lengths;   // T_n
    std::int32_t* order;           // N entries of scratch for the grouping order
    double* stateLogLik;       // output 1, (k, n, t) at k + n*K + t*K*N
    double* statePosteriors;   // output 2, same layout
    double* transitionStats;   // output 3, (i, j, n) at i + j*K + n*K*K
    double* sequenceLogLik;    // output 4
};

// Doubles of scratch the kernels of `laneCount` lanes need: per lane, the
// weights and the forward variable (K*maxT each), the normalisers and step
// maxima (maxT each), Xi (K*K), the step vectors raw, p, b and beta (K
// each), and the centred observations and log-likelihoods of one emission
// block (D and K, twice: it takes two registers at a time).
inline std::size_t scratchDoubles(std::int32_t laneCount, std::int32_t K, std::int32_t D,
                                  std::int32_t maxT)
{
    const std::size_t k = static_cast<std::size_t>(K), d = static_cast<std::size_t>(D),
                      t = static_cast<std::size_t>(maxT);
    return static_cast<std::size_t>(laneCount) * (2 * k * t + 2 * t + k * k + 6 * k + 2 * d);
}

// Fills p.order with the non-empty sequences longest first (ties by index),
// so that each group of lanes wastes few steps on its shorter members, and
// returns their number.
std::int32_t orderByLength(const Problem& p);

#if defined(__x86_64__) || defined(_M_X64)
// Groups of 2 (SSE2) or 4 (AVX2) sequences in p.order, first `count`.
void sweepSse2(const Problem& p, std::int32_t count, double* scratch);
void sweepAvx2(const Problem& p, std::int32_t count, double* scratch);  // only where AVX2 runs
#endif

}  // namespace lanes

#endif
