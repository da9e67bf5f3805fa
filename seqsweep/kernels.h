// The numerical kernels of seqsweep, host-free: plain pointers and 32-bit
// sizes. K states, dimension D; sequences of length T >= 1, one at a time
// or several side by side in the lanes of a register (lane_kernels.h).
//
// Every sum is a single running total from 0.0 in increasing index order
// (unless a comment says otherwise) and every product or quotient is
// evaluated in the order written, so results reproduce bit for bit on a
// given libm.
#ifndef SEQSWEEP_KERNELS_H
#define SEQSWEEP_KERNELS_H

#include <cstddef>
#include <cstdint>

#include "scratch.h"

namespace seqsweep {

using Index = std::ptrdiff_t;  // element offsets into outputs and parameter pages

// Variational parameters of the states: pointers into the input arrays.
struct Model {
    std::int32_t K;
    std::int32_t D;
    const double* means;        // D-by-K
    const double* scale;        // D-by-D-by-K
    const double* dof;          // nu_k
    const double* kappa;        // kappa_k
    const double* logDet;       // lambda_k
    double logConstant;         // g
    const double* initial;      // pi_k
    const double* transition;   // A(i, j) at i + j*K
};

// One call: the model and where its four outputs go.
struct Problem {
    Model model;
    std::int32_t N, maxT;
    double* stateLogLik;       // output 1, (k, n, t) at k + n*K + t*K*N
    double* statePosteriors;   // output 2, same layout
    double* transitionStats;   // output 3, (i, j, n) at i + j*K + n*K*K
    double* sequenceLogLik;    // output 4
};

// Sequence n: T-by-D data, T >= 1.
struct Sequence {
    const double* x;
    std::int32_t T, n;
};

// The scratch of a group of `lanes` sequences, cut in this order, each
// buffer `lanes` wide (lane-fast): the centred observations and
// log-likelihoods of one emission block (D and K, twice: it takes two
// registers at a time), the weights and the forward variable (K*maxT each),
// the normalisers and step maxima (maxT each), the step vectors raw, p, b
// and beta (K each) and Xi (K*K). Per lane that is
// 2*K*maxT + 2*maxT + K*K + 6*K + 2*D doubles.
struct GroupScratch {
    double *centred, *values, *emit, *alpha, *normalisers, *stepMax, *raw, *p, *b, *beta, *xi;
};

constexpr GroupScratch carveGroupScratch(ScratchCarver& c, std::int32_t K, std::int32_t D,
                                         std::int32_t maxT)
{
    GroupScratch g{};
    g.centred = c.take(2 * Index{D});
    g.values = c.take(2 * Index{K});
    g.emit = c.take(Index{K} * maxT);
    g.alpha = c.take(Index{K} * maxT);
    g.normalisers = c.take(maxT);
    g.stepMax = c.take(maxT);
    g.raw = c.take(K);
    g.p = c.take(K);
    g.b = c.take(K);
    g.beta = c.take(K);
    g.xi = c.take(Index{K} * K);
    return g;
}

// Doubles of scratch a group of `lanes` lanes needs: the layout above, counted.
constexpr std::int64_t scratchDoubles(std::int32_t lanes, std::int32_t K, std::int32_t D,
                                      std::int32_t maxT)
{
    return scratchDoublesOf(lanes, [&](ScratchCarver& c) { carveGroupScratch(c, K, D, maxT); });
}

// One kernel path: the sweep of one group of `count` sequences (1 up to
// the path's lanes, side by side; the gateway forms the groups, longest
// first), each sequence's four outputs written, in scratchDoubles(lanes, ...).
struct Path {
    void (*sweep)(const Problem& p, const Sequence* members, std::int32_t count,
                  double* scratch);
};

// The most lanes this build runs on this processor: 1, 2 or 4 (asked once
// per loaded module, numeric/simd.h), and the path of `lanes` lanes, a power
// of two up to it.
std::int32_t widestLanes();
const Path& pathWith(std::int32_t lanes);

}  // namespace seqsweep

#endif
