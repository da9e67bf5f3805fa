// seqsweep's kernels: emission terms, then the scaled forward-backward pass.
#include "kernels.h"

#include <algorithm>
#include <cmath>

#include "arrays.h"
#include "lanes.h"
#include "simd.h"

namespace seqsweep {

namespace {

// Column j of a column-major block whose columns lie `height` elements apart:
// a step of a state-fast buffer, a page of the scale matrices, a step of an
// output. The offset is formed in the pointer's width, since a parameter
// page k*D*D may lie beyond 32 bits.
template <typename T>
T* column(T* base, std::int32_t j, Index height)
{
    return base + static_cast<Index>(j) * height;
}

}  // namespace

// The form is summed as stored: column j of W_k against the centred vector,
// then the elementwise product with it, then the sum over j.
void quadraticTerms(const double* x, std::int32_t T, std::int32_t K, std::int32_t D,
                    const double* means, const double* scale, const double* dof,
                    const double* kappa, double* centred, double* weighted, double* quadTerm)
{
    const double meanTrace = static_cast<double>(D);
    const Index page = static_cast<Index>(D) * D;
    for (std::int32_t k = 0; k < K; ++k) {
        const double* mean = column(means, k, D);
        const double* W = column(scale, k, page);
        const double nu = dof[k];
        const double trace = meanTrace / kappa[k];
        for (std::int32_t t = 0; t < T; ++t) {
            double* c = column(centred, t, D);
            double* w = column(weighted, t, D);
            for (std::int32_t d = 0; d < D; ++d)
                c[d] = column(x, d, T)[t] - mean[d];
            double q = 0.0;
            for (std::int32_t j = 0; j < D; ++j) {
                const double* Wj = column(W, j, D);
                double s = 0.0;
                for (std::int32_t i = 0; i < D; ++i)
                    s = s + Wj[i] * c[i];
                w[j] = s * c[j];
                q = q + w[j];
            }
            column(quadTerm, t, K)[k] = q * nu + trace;
        }
    }
}

void emissionLogLik(const double* quadTerm, std::int32_t T, std::int32_t K,
                    const double* logDet, double logConstant, double* logLik, Index stride)
{
    for (std::int32_t t = 0; t < T; ++t) {
        const double* q = column(quadTerm, t, K);
        double* out = column(logLik, t, stride);
        for (std::int32_t k = 0; k < K; ++k)
            out[k] = (logDet[k] - q[k]) * 0.5 - logConstant;
    }
}

// Strict comparison: ties keep the earlier state, a later NaN is passed over.
void stepMaximaAndWeights(const double* logLik, Index stride, std::int32_t T, std::int32_t K,
                          double* stepMax, double* emitScaled)
{
    for (std::int32_t t = 0; t < T; ++t) {
        const double* v = column(logLik, t, stride);
        double mu = v[0];
        for (std::int32_t k = 1; k < K; ++k)
            if (v[k] > mu) mu = v[k];
        stepMax[t] = mu;
        double* r = column(emitScaled, t, K);
        for (std::int32_t k = 0; k < K; ++k)
            r[k] = std::exp(v[k] - mu);
    }
}

//   alphaRaw_0(k) = pi_k r_0(k),  alphaRaw_t(j) = (sum_i alpha_{t-1}(i) A(i, j)) r_t(j),
//   c_t = sum_k alphaRaw_t(k),    alpha_t = alphaRaw_t / c_t.
void forwardPass(const double* r, const double* pi, const double* A, std::int32_t T,
                 std::int32_t K, double* forwardRaw, double* forwardScaled, double* normalisers)
{
    for (std::int32_t t = 0; t < T; ++t) {
        double* raw = column(forwardRaw, t, K);
        double* scaled = column(forwardScaled, t, K);
        const double* rt = column(r, t, K);
        if (t == 0) {
            for (std::int32_t k = 0; k < K; ++k)
                raw[k] = pi[k] * rt[k];
        } else {
            const double* previous = scaled - K;
            for (std::int32_t j = 0; j < K; ++j) {
                const double* Aj = column(A, j, K);
                double s = 0.0;
                for (std::int32_t i = 0; i < K; ++i)
                    s = s + previous[i] * Aj[i];
                raw[j] = s * rt[j];
            }
        }
        double c = 0.0;
        for (std::int32_t k = 0; k < K; ++k)
            c = c + raw[k];
        normalisers[t] = c;
        for (std::int32_t k = 0; k < K; ++k)
            scaled[k] = raw[k] / c;
    }
}

//   p_j = beta_{t+1}(j) r_{t+1}(j),  b_t(i) = sum_j p_j A(i, j),
//   beta_t = b_t / c_{t+1},  gamma_t = alpha_t beta_t,
//   Xi(i, j) += ((A(i, j) alpha_t(i)) p_j) / c_{t+1}, for t = T-2 down to 0.
void backwardPassAndStatistics(const double* r, const double* A, const double* forwardScaled,
                               const double* normalisers, std::int32_t T, std::int32_t K,
                               double* p, double* backwardRaw, double* backwardScaled,
                               double* posteriors, double* transSum)
{
    const double* lastAlpha = column(forwardScaled, T - 1, K);
    double* lastBeta = column(backwardScaled, T - 1, K);
    double* lastGamma = column(posteriors, T - 1, K);
    for (std::int32_t k = 0; k < K; ++k) {
        lastBeta[k] = 1.0;
        lastGamma[k] = lastAlpha[k] * lastBeta[k];
    }
    for (std::int32_t j = 0; j < K; ++j)
        std::fill_n(column(transSum, j, K), K, 0.0);

    for (std::int32_t t = T - 2; t >= 0; --t) {
        const double* nextBeta = column(backwardScaled, t + 1, K);
        const double* nextR = column(r, t + 1, K);
        const double c = normalisers[t + 1];
        for (std::int32_t j = 0; j < K; ++j)
            p[j] = nextBeta[j] * nextR[j];

        // Row sums of A weighted by p, accumulated column by column so that
        // A is read contiguously; each b_t(i) still adds j = 0 .. K-1 in turn.
        double* b = column(backwardRaw, t, K);
        for (std::int32_t i = 0; i < K; ++i)
            b[i] = 0.0;
        for (std::int32_t j = 0; j < K; ++j) {
            const double* Aj = column(A, j, K);
            const double pj = p[j];
            for (std::int32_t i = 0; i < K; ++i)
                b[i] = b[i] + pj * Aj[i];
        }

        const double* alpha = column(forwardScaled, t, K);
        double* beta = column(backwardScaled, t, K);
        double* gamma = column(posteriors, t, K);
        for (std::int32_t i = 0; i < K; ++i)
            beta[i] = b[i] / c;
        for (std::int32_t i = 0; i < K; ++i)
            gamma[i] = alpha[i] * beta[i];

        for (std::int32_t j = 0; j < K; ++j) {
            const double* Aj = column(A, j, K);
            double* xi = column(transSum, j, K);
            const double pj = p[j];
            for (std::int32_t i = 0; i < K; ++i)
                xi[i] = ((Aj[i] * alpha[i]) * pj) / c + xi[i];
        }
    }
}

// Each c_t was taken relative to the step maximum mu_t, which comes back here.
double sequenceLogLikelihood(const double* normalisers, const double* stepMax, std::int32_t T)
{
    double s = 0.0;
    for (std::int32_t t = 0; t < T; ++t)
        s = (std::log(normalisers[t]) + stepMax[t]) + s;
    return s;
}

void writeStatistics(const double* posteriors, const double* transSum, std::int32_t T,
                     std::int32_t K, double* statePosteriors, Index stride, double* page)
{
    for (std::int32_t t = 0; t < T; ++t)
        std::copy_n(column(posteriors, t, K), K, column(statePosteriors, t, stride));
    for (std::int32_t j = 0; j < K; ++j)
        std::copy_n(column(transSum, j, K), K, column(page, j, K));
}

std::int32_t laneCount()
{
    static const std::int32_t lanes =
        lanesOnPath(simdPathUpTo(static_cast<SimdPath>(HMMSWEEP_SIMD_LIMIT)));
    return lanes;
}

void sweepInLanes(std::int32_t laneCount, const lanes::Problem& p, double* scratch)
{
    const std::int32_t count = lanes::orderByLength(p);
#if defined(__x86_64__) || defined(_M_X64)
    if (laneCount == 4)
        lanes::sweepAvx2(p, count, scratch);
    else
        lanes::sweepSse2(p, count, scratch);
#else
    // laneCount() is 1 here: the lane kernels exist on x86-64 only.
    (void)laneCount;
    (void)count;
    (void)scratch;
#endif
}

}  // namespace seqsweep
