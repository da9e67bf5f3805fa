// The numerical kernels of pairsweep, host-free: plain pointers and 32-bit
// sizes. One pair at a time: first-set HMM with K1 states, second-set HMM
// with K2 states, dimension D, virtual sequence of T steps.
//
// Every floating-point operation runs in a fixed order (running sums from
// 0.0 in increasing index order, products and additions as written), so the
// results are reproducible bit for bit; loops are arranged for speed only
// where every element still sees the same operations in the same order.
//
// Layouts: emitLogLik and stateWeight are K1-by-K2 ((a, b) at a + b*K1);
// the responsibilities are K2-by-K1 ((b, a) at b + a*K2); transPosterior
// has T slots of K2-by-K2-by-K1.
#ifndef PAIRSWEEP_KERNELS_H
#define PAIRSWEEP_KERNELS_H

#include <cstdint>

namespace pairsweep {

// emitLogLik(a, b) = E[ln N(x; m2, S2)] for x ~ N(m1, S1), divided by the
// divisor unless it is exactly 1, with stateWeight, firstMeans and
// firstMoments. Diagonal covariances: s1 and s2 hold D variances per state.
// m1, s1 hold the K1 first-set states, m2, s2 the K2 second-set states.
void expectedEmissionsDiagonal(const double* const* m1, const double* const* s1, std::int32_t K1,
                               const double* const* m2, const double* const* s2, std::int32_t K2,
                               std::int32_t D, double divisor, double* emitLogLik,
                               double* stateWeight, double* firstMeans, double* firstMoments);

// The same with full covariances: S1 is D-by-D per first-set state; the
// second set's enter as logDets (ln det S2, K2 values) and invCovs (S2^-1,
// D-by-D-by-K2); meanDiff holds D values.
void expectedEmissionsFull(const double* const* m1, const double* const* S1, std::int32_t K1,
                           const double* const* m2, const double* logDets,
                           const double* invCovs, std::int32_t K2, std::int32_t D,
                           double divisor, double* emitLogLik, double* stateWeight,
                           double* firstMeans, double* firstMoments, double* meanDiff);

// Backward recursion over steps T-1 .. 1: futureLogLik ends as F_1, slots
// 1 .. T-1 of transPosterior hold the step posteriors.
void backwardRecursion(const double* A1, const double* A2, const double* emitLogLik,
                       std::int32_t K1, std::int32_t K2, std::int32_t T, double* futureLogLik,
                       double* futureLogLikNext, double* logTerms, double* logNorm,
                       double* transPosterior);

// Step 0: the step-0 posterior and stateResp; returns the pair's bound.
double initialStep(const double* prior1, const double* prior2, const double* emitLogLik,
                   const double* futureLogLik, std::int32_t K1, std::int32_t K2,
                   double* logTerms, double* logNorm, double* initPosterior, double* stateResp);

// initialOut(b) = sum_a stateResp(b, a); summedResp starts as stateResp.
void initialSums(const double* stateResp, std::int32_t K1, std::int32_t K2, double* initialOut,
                 double* summedResp);

// Steps 1 .. T-1: responsibilities carried forward, transition sums added to
// transitionsOut (K2-by-K2), summedResp accumulated.
void forwardSteps(const double* A1, const double* transPosterior, std::int32_t K1,
                  std::int32_t K2, std::int32_t T, double* stateResp, double* propagatedResp,
                  double* transResp, double* summedResp, double* transitionsOut);

// Occupancy-weighted sums per second-set state: occupancyOut (K2), meansOut
// (K2-by-D), momentsOut (K2-by-D, or K2-by-D-by-D when full).
void pairStatistics(const double* summedResp, const double* stateWeight,
                    const double* firstMeans, const double* firstMoments, std::int32_t K1,
                    std::int32_t K2, std::int32_t D, bool full, double* occupancyOut,
                    double* meansOut, double* momentsOut);

}  // namespace pairsweep

#endif
