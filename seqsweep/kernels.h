// The numerical kernels of seqsweep, host-free: plain pointers and 32-bit
// sizes. One sequence of length T >= 1 at a time, K states, dimension D.
// The K-by-T work buffers are state-fast ((k, t) at k + t*K); outputs 1 and
// 2 are reached through a stride between steps (K*N in the module).
//
// Every sum is a single running total from 0.0 in increasing index order
// (unless a comment says otherwise) and every product or quotient is
// evaluated in the order written, so results reproduce bit for bit on a
// given libm.
#ifndef SEQSWEEP_KERNELS_H
#define SEQSWEEP_KERNELS_H

#include <cstddef>
#include <cstdint>

namespace lanes {
struct Problem;
}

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

// quadTerm(k, t) = nu_k * (x_t - m_k)' W_k (x_t - m_k) + D/kappa_k, the
// expectation of the quadratic form under the mean's Gaussian posterior.
// x is T-by-D, means D-by-K, scale D-by-D-by-K; centred and weighted hold D
// values per step.
void quadraticTerms(const double* x, std::int32_t T, std::int32_t K, std::int32_t D,
                    const double* means, const double* scale, const double* dof,
                    const double* kappa, double* centred, double* weighted, double* quadTerm);

// log rho_t(k) = (lambda_k - quadTerm(k, t)) * 0.5 - g, state k at logLik[k],
// step t at t*stride.
void emissionLogLik(const double* quadTerm, std::int32_t T, std::int32_t K,
                    const double* logDet, double logConstant, double* logLik, Index stride);

// mu_t = the first largest log rho_t(k); r_t(k) = exp(log rho_t(k) - mu_t).
void stepMaximaAndWeights(const double* logLik, Index stride, std::int32_t T, std::int32_t K,
                          double* stepMax, double* emitScaled);

// Scaled forward recursion: normalisers c_t and the scaled forward variable.
void forwardPass(const double* r, const double* pi, const double* A, std::int32_t T,
                 std::int32_t K, double* forwardRaw, double* forwardScaled, double* normalisers);

// Scaled backward recursion, the posteriors gamma_t and the transition sums Xi.
void backwardPassAndStatistics(const double* r, const double* A, const double* forwardScaled,
                               const double* normalisers, std::int32_t T, std::int32_t K,
                               double* p, double* backwardRaw, double* backwardScaled,
                               double* posteriors, double* transSum);

// log p(x_0 .. x_{T-1}) = sum_t (ln c_t + mu_t).
double sequenceLogLikelihood(const double* normalisers, const double* stepMax, std::int32_t T);

// gamma_t(k) into output 2 (step t at t*stride) and Xi into a K-by-K page.
void writeStatistics(const double* posteriors, const double* transSum, std::int32_t T,
                     std::int32_t K, double* statePosteriors, Index stride, double* page);

// ---- sequences side by side ----

// How many sequences this call's kernels take at once: 1, the kernels above,
// one sequence after another; 2 (SSE2) or 4 (AVX2), the lane kernels of
// lanes.h over the whole call. The processor is asked once per loaded module
// (arrays/simd.h); a test-only build may be held narrower (kernels.cpp).
std::int32_t laneCount();

// The lane kernels over every sequence of p, laneCount (2 or 4) at a time,
// in the scratch of lanes::scratchDoubles(laneCount, ...).
void sweepInLanes(std::int32_t laneCount, const lanes::Problem& p, double* scratch);

}  // namespace seqsweep

#endif
