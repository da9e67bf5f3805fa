// Reference kernels of seqsweep, for the bit-identity test: the module's
// formulas written as the plainest loop nests of the mathematics, with every K-by-T buffer time-fast ((t, k) at t + k*T), each
// value one running sum in the order the module's kernels must keep.
// test_bitexact.cpp builds them behind the module's own gateway as
// seqsweep_reference and requires the module to return the same bytes.
// Not optimised and not to be: a change to the module's kernels is checked
// against them.
#include <cmath>
#include <vector>

#include "fp_policy.h"
#include "index.h"
#include "kernels.h"

namespace seqsweep {

namespace {

// For each state k and step t, forms dof[k] * (x_t - m_k)' S_k (x_t - m_k) + D / kappa[k], with
// m_k and S_k the state's mean and scale page. centred and weighted have no state axis, so each k
// overwrites them and only quadTerm outlives the call.
void quadraticTerms(const double* x, std::int32_t T, std::int32_t K, std::int32_t D,
                    const double* means, const double* scale, const double* dof,
                    const double* kappa, double* centred, double* weighted, double* quadTerm)
{
    for (std::int32_t k = 0; k < K; ++k)
        for (std::int32_t t = 0; t < T; ++t) {
            for (std::int32_t d = 0; d < D; ++d)
                centred[IX(d, t, D, T)] = x[IX(t, d, T, D)] - means[IX(d, k, D, K)];
            for (std::int32_t j = 0; j < D; ++j) {
                double s = 0.0;
                // Floating-point addition is not associative, so running i upwards from a zero
                // start is part of the result: another order could change the last bits.
                for (std::int32_t i = 0; i < D; ++i)
                    s = s + scale[IX3(i, j, k, D, D, K)] * centred[IX(i, t, D, T)];
                weighted[IX(j, t, D, T)] = s;
            }
            // The elementwise product is taken in place, then summed separately over j. Folding it
            // into the loop over i would round differently.
            for (std::int32_t j = 0; j < D; ++j)
                weighted[IX(j, t, D, T)] = weighted[IX(j, t, D, T)] * centred[IX(j, t, D, T)];
            double q = 0.0;
            for (std::int32_t j = 0; j < D; ++j)
                q = q + weighted[IX(j, t, D, T)];
            quadTerm[IX(t, k, T, K)] = q * dof[k] + static_cast<double>(D) / kappa[k];
        }
}

// Reads quadTerm time-fast but writes logLik state-fast, one step every stride elements. With
// logDet 2, quadTerm 6 and logConstant 1 the entry is (2 - 6) * 0.5 - 1 = -3.
void emissionLogLik(const double* quadTerm, std::int32_t T, std::int32_t K,
                    const double* logDet, double logConstant, double* logLik, Index stride)
{
    for (std::int32_t k = 0; k < K; ++k)
        for (std::int32_t t = 0; t < T; ++t)
            logLik[k + t * stride] = (logDet[k] - quadTerm[IX(t, k, T, K)]) * 0.5 - logConstant;
}

// Subtracting each step's maximum before exp makes the best state's weight exactly 1, so the
// weights of a step cannot all underflow. Log-likelihoods -1000 and -1001 give 1 and about 0.368,
// where exp(-1000) alone would be 0. sequenceLogLikelihood adds the maxima back.
void stepMaximaAndWeights(const double* logLik, Index stride, std::int32_t T, std::int32_t K,
                          double* stepMax, double* emitScaled)
{
    for (std::int32_t t = 0; t < T; ++t) {
        // The search starts from state 0, so K must be at least 1.
        double mu = logLik[t * stride];
        for (std::int32_t k = 1; k < K; ++k)
            if (logLik[k + t * stride] > mu) mu = logLik[k + t * stride];
        stepMax[t] = mu;
        for (std::int32_t k = 0; k < K; ++k)
            emitScaled[IX(t, k, T, K)] = std::exp(logLik[k + t * stride] - mu);
    }
}

// Scaled forward recursion: each step is divided by its own sum, so the forwardScaled entries of a
// step add up to 1 apart from rounding. With pi = (0.5, 0.5) and r = (1, 0.5), raw is (0.5, 0.25),
// c is 0.75 and the scaled values are 2/3 and 1/3.
void forwardPass(const double* r, const double* pi, const double* A, std::int32_t T,
                 std::int32_t K, double* forwardRaw, double* forwardScaled, double* normalisers)
{
    for (std::int32_t t = 0; t < T; ++t) {
        for (std::int32_t j = 0; j < K; ++j) {
            // The first step has no predecessor; the continue also keeps t - 1 from indexing
            // before the buffer.
            if (t == 0) {
                forwardRaw[IX(0, j, T, K)] = pi[j] * r[IX(0, j, T, K)];
                continue;
            }
            double s = 0.0;
            for (std::int32_t i = 0; i < K; ++i)
                s = s + forwardScaled[IX(t - 1, i, T, K)] * A[IX(i, j, K, K)];
            forwardRaw[IX(t, j, T, K)] = s * r[IX(t, j, T, K)];
        }
        double c = 0.0;
        for (std::int32_t j = 0; j < K; ++j)
            c = c + forwardRaw[IX(t, j, T, K)];
        normalisers[t] = c;
        for (std::int32_t j = 0; j < K; ++j)
            forwardScaled[IX(t, j, T, K)] = forwardRaw[IX(t, j, T, K)] / c;
    }
}

// Must follow forwardPass, whose scaled values and normalisers it reuses. T must be at least 1;
// with T = 1 the backward loop is skipped and transSum stays zero.
void backwardPassAndStatistics(const double* r, const double* A, const double* forwardScaled,
                               const double* normalisers, std::int32_t T, std::int32_t K,
                               double* p, double* backwardRaw, double* backwardScaled,
                               double* posteriors, double* transSum)
{
    for (std::int32_t k = 0; k < K; ++k) {
        backwardScaled[IX(T - 1, k, T, K)] = 1.0;
        posteriors[IX(T - 1, k, T, K)] =
            forwardScaled[IX(T - 1, k, T, K)] * backwardScaled[IX(T - 1, k, T, K)];
    }
    for (std::int32_t e = 0; e < K * K; ++e)
        transSum[e] = 0.0;
    for (std::int32_t t = T - 2; t >= 0; --t) {
        // Dividing by the normaliser of step t + 1, not t, makes forwardScaled times
        // backwardScaled sum to 1 over the states, so the posteriors need no further scaling.
        const double c = normalisers[t + 1];
        // p is shared by the recursion and the transition sums below, so it must be complete
        // before either runs.
        for (std::int32_t j = 0; j < K; ++j)
            p[j] = backwardScaled[IX(t + 1, j, T, K)] * r[IX(t + 1, j, T, K)];
        for (std::int32_t i = 0; i < K; ++i) {
            double s = 0.0;
            for (std::int32_t j = 0; j < K; ++j)
                s = s + p[j] * A[IX(i, j, K, K)];
            backwardRaw[IX(t, i, T, K)] = s;
            backwardScaled[IX(t, i, T, K)] = s / c;
            posteriors[IX(t, i, T, K)] = forwardScaled[IX(t, i, T, K)] * backwardScaled[IX(t, i, T, K)];
        }
        // Adds step t's expected i-to-j transitions, from the last step back to the first. The
        // bracketing fixes where each product rounds.
        for (std::int32_t i = 0; i < K; ++i)
            for (std::int32_t j = 0; j < K; ++j)
                transSum[IX(i, j, K, K)] =
                    ((A[IX(i, j, K, K)] * forwardScaled[IX(t, i, T, K)]) * p[j]) / c +
                    transSum[IX(i, j, K, K)];
    }
}

// The log of each normaliser plus the maximum removed at that step, summed over t, restores the
// unscaled log-likelihood.
double sequenceLogLikelihood(const double* normalisers, const double* stepMax, std::int32_t T)
{
    double total = 0.0;
    for (std::int32_t t = 0; t < T; ++t) {
        const double stepTerm = std::log(normalisers[t]) + stepMax[t];
        total = stepTerm + total;
    }
    return total;
}

// Turns the time-fast posteriors into the state-fast strided output; transSum keeps its layout.
// Only the sequence's own T steps are written.
void writeStatistics(const double* posteriors, const double* transSum, std::int32_t T,
                     std::int32_t K, double* statePosteriors, Index stride, double* page)
{
    for (std::int32_t k = 0; k < K; ++k) {
        for (std::int32_t t = 0; t < T; ++t)
            statePosteriors[k + t * stride] = posteriors[IX(t, k, T, K)];
        for (std::int32_t i = 0; i < K; ++i)
            page[IX(i, k, K, K)] = transSum[IX(i, k, K, K)];
    }
}

// One sequence after another through the kernels above, each in buffers of
// its own length; the scratch the gateway offers is not used.
void sweepOneByOne(const Problem& p, const Sequence* sequences, std::int32_t count, double*)
{
    const Model& m = p.model;
    const std::int32_t K = m.K, D = m.D;
    // Sequences are interleaved within a step: state k of sequence n at step t sits at k + n*K +
    // t*K*N. With K = 2 and N = 3, state 1 of sequence 1 at step 2 is element 15. The cast makes
    // the product an Index.
    const Index stride = static_cast<Index>(K) * p.N;
    for (std::int32_t q = 0; q < count; ++q) {
        const Sequence& s = sequences[q];
        const std::size_t kt = static_cast<std::size_t>(K) * s.T, dt = static_cast<std::size_t>(D) * s.T;
        std::vector<double> quad(kt), centred(dt), weighted(dt), alpha(kt), raw(kt), beta(kt),
            braw(kt), c(s.T), r(kt), gamma(kt), xi(static_cast<std::size_t>(K) * K), p1(K), mu(s.T);
        // Output slots follow s.n, not the loop position q, so the sequences may come in any
        // order.
        double* logLik = p.stateLogLik + static_cast<Index>(s.n) * K;
        quadraticTerms(s.x, s.T, K, D, m.means, m.scale, m.dof, m.kappa, centred.data(),
                       weighted.data(), quad.data());
        emissionLogLik(quad.data(), s.T, K, m.logDet, m.logConstant, logLik, stride);
        stepMaximaAndWeights(logLik, stride, s.T, K, mu.data(), r.data());
        forwardPass(r.data(), m.initial, m.transition, s.T, K, raw.data(), alpha.data(), c.data());
        backwardPassAndStatistics(r.data(), m.transition, alpha.data(), c.data(), s.T, K,
                                  p1.data(), braw.data(), beta.data(), gamma.data(), xi.data());
        writeStatistics(gamma.data(), xi.data(), s.T, K,
                        p.statePosteriors + static_cast<Index>(s.n) * K, stride,
                        p.transitionStats + static_cast<Index>(s.n) * K * K);
        p.sequenceLogLik[s.n] = sequenceLogLikelihood(c.data(), mu.data(), s.T);
    }
}

const Path kOneByOne{sweepOneByOne};

}  // namespace

// The reference has no lanes: every call runs one sequence at a time.
std::int32_t widestLanes() { return 1; }
// Ignores the requested width and returns a reference to a namespace-scope constant, which stays
// valid after the call.
const Path& pathWith(std::int32_t) { return kOneByOne; }
}  // namespace seqsweep
