// Reference kernels of pairsweep, for the bit-identity test: the module's
// formulas written as the plainest loop nests of the mathematics (every value one running sum, log A2 taken where it is used),
// in the order the module's kernels must keep. test_bitexact.cpp builds them
// behind the module's own gateway as pairsweep_reference and requires the
// module to return the same bytes. Not optimised and not to be: a change to
// the module's kernels is checked against them.
#include <cmath>

#include "fp_policy.h"
#include "index.h"
#include "kernels.h"

namespace pairsweep {

namespace {

const double kLn2Pi = 1.8378770664093453;  // ln(2*pi), 2*pi rounded first

// For each of `count` groups of `len` consecutive values:
// results[g] = log(sum_x exp(x - m)) + m, with m the group's first largest
// value (strict comparison, so a NaN never replaces m).
void logtrick(const double* values, std::int32_t len, std::int32_t count, double* results)
{
    for (std::int32_t g = 0; g < count; ++g) {
        const double* x = values + static_cast<std::ptrdiff_t>(g) * len;
        double m = len > 0 ? x[0] : 0.0;
        for (std::int32_t e = 1; e < len; ++e)
            if (x[e] > m) m = x[e];
        double s = 0.0;
        for (std::int32_t e = 0; e < len; ++e)
            s = s + std::exp(x[e] - m);
        results[g] = std::log(s) + m;
    }
}

double divided(double value, double divisor) { return divisor != 1.0 ? value / divisor : value; }

}  // namespace

void expectedEmissionsDiagonal(const double* const* m1, const double* const* s1, std::int32_t K1,
                               const double* const* m2, const double* const* s2, std::int32_t K2,
                               std::int32_t D, double divisor, double* emitLogLik,
                               double* stateWeight, double* firstMeans, double* firstMoments)
{
    for (std::int32_t b = 0; b < K2; ++b)
        for (std::int32_t a = 0; a < K1; ++a) {
            double bracket = static_cast<double>(D) * kLn2Pi;
            for (std::int32_t d = 0; d < D; ++d) {
                const double diff = m1[a][d] - m2[b][d];
                bracket = bracket + std::log(s2[b][d]);
                bracket = bracket + s1[a][d] / s2[b][d];
                bracket = bracket + diff * diff / s2[b][d];
            }
            emitLogLik[IX(a, b, K1, K2)] = divided(bracket * -0.5, divisor);
            stateWeight[IX(a, b, K1, K2)] = 1.0;
            for (std::int32_t d = 0; d < D; ++d) {
                firstMeans[IX3(a, d, b, K1, D, K2)] = m1[a][d];
                firstMoments[IX3(a, d, b, K1, D, K2)] = m1[a][d] * m1[a][d] + s1[a][d];
            }
        }
}

void expectedEmissionsFull(const double* const* m1, const double* const* S1, std::int32_t K1,
                           const double* const* m2, const double* logDets,
                           const double* invCovs, std::int32_t K2, std::int32_t D,
                           double divisor, double* emitLogLik, double* stateWeight,
                           double* firstMeans, double* firstMoments, double* /*meanDiff*/)
{
    for (std::int32_t b = 0; b < K2; ++b)
        for (std::int32_t a = 0; a < K1; ++a) {
            double bracket = static_cast<double>(D) * kLn2Pi + logDets[b];
            for (std::int32_t f = 0; f < D; ++f)
                for (std::int32_t e = 0; e < D; ++e)
                    bracket = bracket + invCovs[IX3(e, f, b, D, D, K2)] * S1[a][IX(e, f, D, D)];
            for (std::int32_t f = 0; f < D; ++f) {
                double row = 0.0;
                for (std::int32_t e = 0; e < D; ++e)
                    row = row + (m1[a][e] - m2[b][e]) * invCovs[IX3(e, f, b, D, D, K2)];
                bracket = bracket + row * (m1[a][f] - m2[b][f]);
            }
            emitLogLik[IX(a, b, K1, K2)] = divided(bracket * -0.5, divisor);
            stateWeight[IX(a, b, K1, K2)] = 1.0;
            for (std::int32_t d = 0; d < D; ++d) {
                firstMeans[IX3(a, d, b, K1, D, K2)] = m1[a][d];
                for (std::int32_t e = 0; e < D; ++e)
                    firstMoments[IX4(a, e, d, b, K1, D, D)] = m1[a][d] * m1[a][e] + S1[a][IX(e, d, D, D)];
            }
        }
}

void backwardRecursion(const double* A1, const double* A2, const double* emitLogLik,
                       std::int32_t K1, std::int32_t K2, std::int32_t T, double* futureLogLik,
                       double* futureLogLikNext, double* logTerms, double* logNorm,
                       double* transPosterior)
{
    for (std::int32_t e = 0; e < K1 * K2; ++e)
        futureLogLik[e] = 0.0;
    for (std::int32_t s = T - 1; s >= 1; --s) {
        for (std::int32_t b = 0; b < K2; ++b) {
            for (std::int32_t k = 0; k < K1; ++k)
                for (std::int32_t c = 0; c < K2; ++c)
                    logTerms[IX(c, k, K2, K1)] = (std::log(A2[IX(b, c, K2, K2)]) +
                                                  emitLogLik[IX(k, c, K1, K2)]) +
                                                 futureLogLik[IX(k, c, K1, K2)];
            logtrick(logTerms, K2, K1, logNorm);
            for (std::int32_t a = 0; a < K1; ++a) {
                double sum = 0.0;
                for (std::int32_t k = 0; k < K1; ++k)
                    sum = sum + A1[IX(a, k, K1, K1)] * logNorm[k];
                futureLogLikNext[IX(a, b, K1, K2)] = sum;
            }
            for (std::int32_t k = 0; k < K1; ++k)
                for (std::int32_t c = 0; c < K2; ++c)
                    transPosterior[s * K2 * K2 * K1 + IX3(b, c, k, K2, K2, K1)] =
                        std::exp(logTerms[IX(c, k, K2, K1)] - logNorm[k]);
        }
        for (std::int32_t e = 0; e < K1 * K2; ++e)
            futureLogLik[e] = futureLogLikNext[e];
    }
}

double initialStep(const double* prior1, const double* prior2, const double* emitLogLik,
                   const double* futureLogLik, std::int32_t K1, std::int32_t K2,
                   double* logTerms, double* logNorm, double* initPosterior, double* stateResp)
{
    for (std::int32_t a = 0; a < K1; ++a)
        for (std::int32_t b = 0; b < K2; ++b)
            logTerms[IX(b, a, K2, K1)] =
                (std::log(prior2[b]) + emitLogLik[IX(a, b, K1, K2)]) + futureLogLik[IX(a, b, K1, K2)];
    logtrick(logTerms, K2, K1, logNorm);
    double bound = 0.0;
    for (std::int32_t a = 0; a < K1; ++a) {
        bound = bound + prior1[a] * logNorm[a];
        for (std::int32_t b = 0; b < K2; ++b) {
            initPosterior[IX(b, a, K2, K1)] = std::exp(logTerms[IX(b, a, K2, K1)] - logNorm[a]);
            stateResp[IX(b, a, K2, K1)] = prior1[a] * initPosterior[IX(b, a, K2, K1)];
        }
    }
    return bound;
}

void initialSums(const double* stateResp, std::int32_t K1, std::int32_t K2, double* initialOut,
                 double* summedResp)
{
    for (std::int32_t b = 0; b < K2; ++b) {
        double sum = 0.0;
        for (std::int32_t a = 0; a < K1; ++a) {
            sum = sum + stateResp[IX(b, a, K2, K1)];
            summedResp[IX(b, a, K2, K1)] = stateResp[IX(b, a, K2, K1)];
        }
        initialOut[b] = sum;
    }
}

void forwardSteps(const double* A1, const double* transPosterior, std::int32_t K1,
                  std::int32_t K2, std::int32_t T, double* stateResp, double* propagatedResp,
                  double* transResp, double* summedResp, double* transitionsOut)
{
    for (std::int32_t s = 1; s < T; ++s) {
        for (std::int32_t b = 0; b < K2; ++b)
            for (std::int32_t k = 0; k < K1; ++k) {
                double sum = 0.0;
                for (std::int32_t a = 0; a < K1; ++a)
                    sum = sum + stateResp[IX(b, a, K2, K1)] * A1[IX(a, k, K1, K1)];
                propagatedResp[IX(b, k, K2, K1)] = sum;
            }
        for (std::int32_t c = 0; c < K2; ++c) {
            for (std::int32_t b = 0; b < K2; ++b)
                for (std::int32_t k = 0; k < K1; ++k)
                    transResp[IX(b, k, K2, K1)] =
                        propagatedResp[IX(b, k, K2, K1)] *
                        transPosterior[s * K2 * K2 * K1 + IX3(b, c, k, K2, K2, K1)];
            for (std::int32_t b = 0; b < K2; ++b) {
                double moves = 0.0;
                for (std::int32_t k = 0; k < K1; ++k)
                    moves = moves + transResp[IX(b, k, K2, K1)];
                transitionsOut[IX(b, c, K2, K2)] = moves + transitionsOut[IX(b, c, K2, K2)];
            }
            for (std::int32_t k = 0; k < K1; ++k) {
                double arrivals = 0.0;
                for (std::int32_t b = 0; b < K2; ++b)
                    arrivals = arrivals + transResp[IX(b, k, K2, K1)];
                stateResp[IX(c, k, K2, K1)] = arrivals;
            }
        }
        for (std::int32_t e = 0; e < K1 * K2; ++e)
            summedResp[e] = summedResp[e] + stateResp[e];
    }
}

void pairStatistics(const double* summedResp, const double* stateWeight,
                    const double* firstMeans, const double* firstMoments, std::int32_t K1,
                    std::int32_t K2, std::int32_t D, bool full, double* occupancyOut,
                    double* meansOut, double* momentsOut)
{
    for (std::int32_t b = 0; b < K2; ++b) {
        double occupancy = 0.0;
        for (std::int32_t a = 0; a < K1; ++a)
            occupancy = occupancy + summedResp[IX(b, a, K2, K1)] * stateWeight[IX(a, b, K1, K2)];
        occupancyOut[b] = occupancy;
        for (std::int32_t d = 0; d < D; ++d) {
            double mean = 0.0;
            for (std::int32_t a = 0; a < K1; ++a)
                mean = mean + summedResp[IX(b, a, K2, K1)] * firstMeans[IX3(a, d, b, K1, D, K2)];
            meansOut[IX(b, d, K2, D)] = mean;
        }
        for (std::int32_t f = 0; f < (full ? D : 1); ++f)
            for (std::int32_t d = 0; d < D; ++d) {
                double moment = 0.0;
                for (std::int32_t a = 0; a < K1; ++a) {
                    const double m = full ? firstMoments[IX4(a, d, f, b, K1, D, D)]
                                          : firstMoments[IX3(a, d, b, K1, D, K2)];
                    moment = moment + summedResp[IX(b, a, K2, K1)] * m;
                }
                momentsOut[IX3(b, d, f, K2, D, D)] = moment;
            }
    }
}

// The reference has no lanes: every pair runs on its own through the
// kernels above, so sweepPairGroup is never called.
std::int32_t widestLanes() { return 1; }
std::int64_t groupScratchDoubles(std::int32_t, std::int32_t, std::int32_t, std::int32_t) { return 0; }

void sweepPair(const PairCall& call, std::int32_t K1, std::int32_t K2, const PairModels& m,
               const PairOutputs& out, const PairBuffers& w)
{
    expectedEmissions(call, m, K1, K2, w);
    backwardRecursion(m.A1, m.A2, w.emitLogLik, K1, K2, call.T, w.futureLogLik,
                      w.futureLogLikNext, w.logTerms, w.logNorm, w.transPosterior);
    startForward(m, K1, K2, w, out);
    forwardSteps(m.A1, w.transPosterior, K1, K2, call.T, w.stateResp, w.propagatedResp,
                 w.transResp, w.summedResp, out.transitions);
    finishPair(call, K1, K2, w, out);
}

void sweepPairGroup(std::int32_t, const PairCall&, std::int32_t, std::int32_t, const PairModels*,
                    const PairOutputs*, const PairBuffers*, double*)
{
}

}  // namespace pairsweep
