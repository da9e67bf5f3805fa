// pairsweep's one-pair kernels: expected emissions, step 0 and the pair
// statistics (the recursions between them are in lane_kernels.h).
#include "kernels.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "fp_policy.h"
#include "index.h"
#include "lanes_one.h"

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
// Step 0 and the pair statistics. The K2-by-K1 buffers hold (b, a) at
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
    logSumExp<F64x1>({logTerms}, K2, K1, {initPosterior}, {logNorm});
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

}  // namespace pairsweep
