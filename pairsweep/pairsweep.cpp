// pairsweep: for every pair (HMM i of a first set, HMM j of a second set) of
// Gaussian HMMs, a lower bound on the expected log-likelihood of HMM i under
// HMM j over a virtual sequence of T steps, and the statistics from which the
// caller re-estimates the second set.
//
//   [bound, initial, occupancy, means, moments, transitions] =
//       pairsweep(first, second, T, divisor, maxK1, maxK2)            diagonal
//       pairsweep(first, second, T, divisor, maxK1, maxK2, logDets, invCovs)
//                                                                    full
//
// Every floating-point operation runs in a fixed order (running sums from
// 0.0 in increasing index order, products and additions as written), so the
// results are reproducible bit for bit; loops are arranged for speed only
// where every element still sees the same operations in the same order.
#include <algorithm>
#include <cstdint>
#include <initializer_list>

#include "arrays.h"

namespace {

enum Input { FirstSet, SecondSet, SequenceLength, Divisor, MaxStates1, MaxStates2, LogDets, InvCovs };
enum Output { LowerBound, InitialSums, StateSums, MeanSums, MomentSums, TransitionSums, OutputCount };
constexpr int kDiagonalInputs = 6;
constexpr int kFullInputs = 8;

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
// Backward recursion over the virtual sequence, steps s = T-1 .. 1:
//   F_s(a, b) = sum_k A1(a, k) log sum_c A2(b, c) exp(E(k, c) + F_{s+1}(k, c)),
// F_T = 0; futureLogLik ends as F_1 (all zero when T <= 1). Slot s of
// transPosterior keeps, for every (b, k), the weights of the inner sum
// normalised over c: the posterior of c at step s given b at s-1 and k at s.
// A1 is K1-by-K1, A2 K2-by-K2, emitLogLik K1-by-K2; logTerms is K2-by-K1 so
// that each first-set state's K2 terms lie together for logtrick. log A2 is
// the same at every step: it is taken once per pair into slot 0 of
// transPosterior, which no step uses (the posteriors fill slots 1 .. T-1).
void backwardRecursion(const double* A1, const double* A2, const double* emitLogLik,
                       std::int32_t K1, std::int32_t K2, std::int32_t T, double* futureLogLik,
                       double* futureLogLikNext, double* logTerms, double* logNorm,
                       double* transPosterior)
{
    const std::int32_t cells = K1 * K2;
    const std::int32_t slotSize = K2 * K2 * K1;
    std::fill_n(futureLogLik, cells, 0.0);
    if (cells == 0 || T <= 1) return;  // the steps would compute nothing
    double* logA2 = transPosterior;    // K2-by-K2, (b, c) at b + c*K2
    for (std::int32_t bc = 0; bc < K2 * K2; ++bc)
        logA2[bc] = std::log(A2[bc]);
    for (std::int32_t s = T - 1; s >= 1; --s) {
        double* slot = transPosterior + s * slotSize;
        for (std::int32_t b = 0; b < K2; ++b) {
            for (std::int32_t c = 0; c < K2; ++c) {
                const double logTrans = logA2[IX(b, c, K2, K2)];
                const double* emit = emitLogLik + IX(0, c, K1, K2);
                const double* future = futureLogLik + IX(0, c, K1, K2);
                for (std::int32_t k = 0; k < K1; ++k)
                    logTerms[IX(c, k, K2, K1)] = (logTrans + emit[k]) + future[k];
            }
            logtrick(logTerms, K2, K1, logNorm);
            // Column b as K1 running sums over k, each from 0 in increasing k.
            double* next = futureLogLikNext + IX(0, b, K1, K2);
            std::fill_n(next, K1, 0.0);
            for (std::int32_t k = 0; k < K1; ++k) {
                const double* column = A1 + IX(0, k, K1, K1);
                const double norm = logNorm[k];
                for (std::int32_t a = 0; a < K1; ++a)
                    next[a] = next[a] + column[a] * norm;
            }
            for (std::int32_t k = 0; k < K1; ++k) {
                const double* terms = logTerms + IX(0, k, K2, K1);
                const double norm = logNorm[k];
                double* posterior = slot + IX3(b, 0, k, K2, K2, K1);
                for (std::int32_t c = 0; c < K2; ++c)
                    posterior[c * K2] = std::exp(terms[c] - norm);
            }
        }
        // Every from-state of the step has read F_{s+1}; only now replace it.
        std::copy_n(futureLogLikNext, cells, futureLogLik);
    }
}

// ---------------------------------------------------------------------------
// Forward recursion and pair statistics. The K2-by-K1 buffers hold (b, a) at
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
    logtrick(logTerms, K2, K1, logNorm);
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

// Steps s = 1 .. T-1. The joint responsibility of (b, k) one step on is
// carried through A1, propagatedResp(b, k) = sum_a stateResp(b, a) A1(a, k);
// for each target c, transResp(b, k) = propagatedResp(b, k) * posterior(s; b,
// c, k) is the responsibility of the move b -> c with the first set in k. Its
// sum over k adds to transitionsOut(b, c) and its sum over b is the new
// stateResp(c, k). Every target reads only propagatedResp, so overwriting
// stateResp target by target is safe. summedResp accumulates every step.
void forwardSteps(const double* A1, const double* transPosterior, std::int32_t K1,
                  std::int32_t K2, std::int32_t T, double* stateResp, double* propagatedResp,
                  double* transResp, double* summedResp, double* transitionsOut)
{
    const std::int32_t cells = K1 * K2;
    const std::int32_t slotSize = K2 * K2 * K1;
    if (cells == 0) return;  // the steps would compute nothing
    for (std::int32_t s = 1; s < T; ++s) {
        const double* slot = transPosterior + s * slotSize;
        // Column k as K2 running sums over a, each from 0 in increasing a.
        for (std::int32_t k = 0; k < K1; ++k) {
            double* out = propagatedResp + IX(0, k, K2, K1);
            std::fill_n(out, K2, 0.0);
            for (std::int32_t a = 0; a < K1; ++a) {
                const double* resp = stateResp + IX(0, a, K2, K1);
                const double weight = A1[IX(a, k, K1, K1)];
                for (std::int32_t b = 0; b < K2; ++b)
                    out[b] = out[b] + resp[b] * weight;
            }
        }
        // One pass over transResp(b, k) per target, k outer and b inner: its
        // sum over b for fixed k is a single running total (the new
        // stateResp(c, k)), and its sums over k, one per b, are K2 running
        // totals kept in transResp's first column, each adding k = 0, 1, ...
        // in turn; transResp itself need not be stored.
        double* rowSums = transResp;
        for (std::int32_t c = 0; c < K2; ++c) {
            std::fill_n(rowSums, K2, 0.0);
            for (std::int32_t k = 0; k < K1; ++k) {
                const double* posterior = slot + IX3(0, c, k, K2, K2, K1);
                const double* propagated = propagatedResp + IX(0, k, K2, K1);
                double sum = 0.0;
                for (std::int32_t b = 0; b < K2; ++b) {
                    const double resp = propagated[b] * posterior[b];
                    rowSums[b] = rowSums[b] + resp;
                    sum = sum + resp;
                }
                stateResp[IX(c, k, K2, K1)] = sum;
            }
            double* transitions = transitionsOut + IX(0, c, K2, K2);
            for (std::int32_t b = 0; b < K2; ++b)
                transitions[b] = rowSums[b] + transitions[b];
        }
        for (std::int32_t ba = 0; ba < cells; ++ba)
            summedResp[ba] = summedResp[ba] + stateResp[ba];
    }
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

// ---------------------------------------------------------------------------
// Argument checks and unpacking.

constexpr std::int64_t kInt32Max = INT32_MAX;

// Full real double: a sparse array's data holds only its nonzeros.
bool isRealDouble(const mxArray* a)
{
    return a && mxIsDouble(a) && !mxIsComplex(a) && !hostIsSparse(a);
}

// A double that truncates toward zero to a count: finite, not negative,
// below 2^31 (NaN fails every comparison).
bool isCount(double v) { return v >= 0.0 && v < 2147483648.0; }

// The product of non-negative factors is at most 2^31 - 1. Factor by factor,
// so no partial product passes 2^62.
bool productFits(std::initializer_list<std::int64_t> factors)
{
    for (std::int64_t f : factors)
        if (f == 0) return true;
    std::int64_t p = 1;
    for (std::int64_t f : factors) {
        p *= f;
        if (p > kInt32Max) return false;
    }
    return true;
}

// Element 0 of a struct array holds all the named fields.
bool hasFields(const mxArray* s, std::initializer_list<const char*> names)
{
    if (!s || !mxIsStruct(s) || mxGetNumberOfElements(s) == 0) return false;
    for (const char* name : names)
        if (!mxGetField(s, 0, name)) return false;
    return true;
}

// References into one set of HMM records; the per-state entries of HMM n are
// at a + n*maxK.
struct ModelTables {
    std::int32_t* stateCount;
    const double** trans;
    const double** prior;
    const double** centres;
    const double** covars;
};

// The message of each check, for the set in hand.
struct SetMessages {
    const char* record;
    const char* trans;
    const char* tooManyStates;
    const char* prior;
    const char* emit;
    const char* emission;
    const char* nin;
    const char* centres;
    const char* diagonalCovars;
    const char* fullCovars;  // null: in the full form only the field's presence counts
};

constexpr SetMessages kFirstSetMessages{
    "1st arg: each element must be a struct with fields A, prior and emit.",
    "1st arg: field A must be a real double K-by-K matrix.",
    "1st arg: an HMM has more states than maxK1.",
    "1st arg: field prior must be a real double with at least K values.",
    "1st arg: field emit must be a cell with at least K elements.",
    "1st arg: each emit element must be a struct with fields centres, covars and nin.",
    "1st arg: field nin must be a finite, non-negative real double within the 32-bit range.",
    "1st arg: field centres must be a real double with at least D values.",
    "1st arg: field covars must be a real double with at least D values.",
    "1st arg: field covars must be a real double with at least D*D values.",
};

constexpr SetMessages kSecondSetMessages{
    "2nd arg: each element must be a struct with fields A, prior and emit.",
    "2nd arg: field A must be a real double K-by-K matrix.",
    "2nd arg: an HMM has more states than maxK2.",
    "2nd arg: field prior must be a real double with at least K values.",
    "2nd arg: field emit must be a cell with at least K elements.",
    "2nd arg: each emit element must be a struct with fields centres, covars and nin.",
    "2nd arg: field nin must be a finite, non-negative real double within the 32-bit range.",
    "2nd arg: field centres must be a real double with at least D values.",
    "2nd arg: field covars must be a real double with at least D values.",
    nullptr,
};

// The data dimension: the "nin" of every emission record, which must agree.
struct Dimension {
    std::int32_t value = 0;  // 0 while no emission record has been read
    bool seen = false;
};

// Checks the n HMM records of one set and stores references to their data:
// field look-ups happen here once per HMM and state, never in the pair loop.
void unpackSet(const mxArray* set, std::int32_t n, std::int32_t maxK, bool full,
               const SetMessages& msg, const ModelTables& tables, Dimension& dim)
{
    for (std::int32_t h = 0; h < n; ++h) {
        const mxArray* record = mxGetCell(set, h);
        if (!hasFields(record, {"A", "prior", "emit"})) raiseError(kInvalidInput, msg.record);
        const mxArray* trans = mxGetField(record, 0, "A");
        const mxArray* prior = mxGetField(record, 0, "prior");
        const mxArray* emit = mxGetField(record, 0, "emit");

        // K-by-K, with fewer than 2^31 elements so that a + k*K fits 32 bits.
        if (!isRealDouble(trans) || hostNumberOfDimensions(trans) != 2 ||
            mxGetN(trans) != mxGetM(trans) ||
            mxGetNumberOfElements(trans) > static_cast<std::size_t>(kInt32Max))
            raiseError(kInvalidInput, msg.trans);
        const std::size_t rows = mxGetM(trans);
        if (rows > static_cast<std::size_t>(maxK)) raiseError(kInvalidInput, msg.tooManyStates);
        const std::int32_t K = static_cast<std::int32_t>(rows);
        const std::size_t states = static_cast<std::size_t>(K);

        if (!isRealDouble(prior) || mxGetNumberOfElements(prior) < states)
            raiseError(kInvalidInput, msg.prior);
        if (!mxIsCell(emit) || mxGetNumberOfElements(emit) < states)
            raiseError(kInvalidInput, msg.emit);

        tables.stateCount[h] = K;
        tables.trans[h] = mxGetPr(trans);
        tables.prior[h] = mxGetPr(prior);
        for (std::int32_t a = 0; a < K; ++a) {
            const mxArray* emission = mxGetCell(emit, a);
            if (!hasFields(emission, {"centres", "covars", "nin"}))
                raiseError(kInvalidInput, msg.emission);
            const mxArray* centres = mxGetField(emission, 0, "centres");
            const mxArray* covars = mxGetField(emission, 0, "covars");
            const mxArray* nin = mxGetField(emission, 0, "nin");

            if (!isRealDouble(nin) || mxGetNumberOfElements(nin) == 0 || !isCount(mxGetScalar(nin)))
                raiseError(kInvalidInput, msg.nin);
            const std::int32_t D = static_cast<std::int32_t>(mxGetScalar(nin));
            if (dim.seen && D != dim.value)
                raiseError(kInvalidInput, "all emission records must have the same nin.");
            dim.value = D;
            dim.seen = true;

            const std::size_t d = static_cast<std::size_t>(D);
            if (!isRealDouble(centres) || mxGetNumberOfElements(centres) < d)
                raiseError(kInvalidInput, msg.centres);
            if (!full) {
                if (!isRealDouble(covars) || mxGetNumberOfElements(covars) < d)
                    raiseError(kInvalidInput, msg.diagonalCovars);
            } else if (msg.fullCovars) {
                if (!isRealDouble(covars) || mxGetNumberOfElements(covars) < d * d)
                    raiseError(kInvalidInput, msg.fullCovars);
            }

            const std::int32_t slot = IX(a, h, maxK, n);
            tables.centres[slot] = mxGetPr(centres);
            // Second-set covariances of the full form are never read, and
            // may be of any class.
            tables.covars[slot] = mxIsDouble(covars) ? mxGetPr(covars) : nullptr;
        }
    }
}

// Input 7 or 8 of the full form: element j has at least perState values for
// each of the K2(j) states.
void unpackPerState(const mxArray* input, std::int32_t N2, const std::int32_t* stateCount,
                    std::int64_t perState, const char* message, const double** table)
{
    for (std::int32_t j = 0; j < N2; ++j) {
        const mxArray* element = mxGetCell(input, j);
        const std::size_t needed = static_cast<std::size_t>(stateCount[j]) *
                                   static_cast<std::size_t>(perState);
        if (!isRealDouble(element) || mxGetNumberOfElements(element) < needed)
            raiseError(kInvalidInput, message);
        table[j] = mxGetPr(element);
    }
}

template <typename T>
T* allocate(std::int64_t count)
{
    return static_cast<T*>(mxMalloc(static_cast<std::size_t>(count) * sizeof(T)));
}

}  // namespace

MEX_EXPORT void mexFunction(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[])
{
    if (nrhs != kDiagonalInputs && nrhs != kFullInputs)
        raiseError("MyToolbox:arrayProduct:nrhs", "6 or 8 inputs required.");
    if (nlhs != OutputCount) raiseError("MyToolbox:arrayProduct:nlhs", "6 output required.");
    if (!mxIsCell(prhs[FirstSet])) raiseError(kInvalidInput, "1st arg must be cell");
    if (!mxIsCell(prhs[SecondSet])) raiseError(kInvalidInput, "2nd arg must be cell");
    const std::size_t secondCount = mxGetNumberOfElements(prhs[SecondSet]);
    const std::size_t firstCount = mxGetNumberOfElements(prhs[FirstSet]);
    const double lengthValue = parseScalar(prhs[SequenceLength]);
    const double divisor = parseScalar(prhs[Divisor]);
    const double maxK1Value = parseScalar(prhs[MaxStates1]);
    const double maxK2Value = parseScalar(prhs[MaxStates2]);
    const bool full = nrhs == kFullInputs;

    // Everything the 32-bit index arithmetic reaches must fit before any
    // array is made; the buffers are sized from these bounds.
    if (!isCount(lengthValue))
        raiseError(kInvalidInput, "T must be finite, not negative and within the 32-bit range.");
    if (!isCount(maxK1Value))
        raiseError(kInvalidInput, "maxK1 must be finite, not negative and within the 32-bit range.");
    if (!isCount(maxK2Value))
        raiseError(kInvalidInput, "maxK2 must be finite, not negative and within the 32-bit range.");
    const std::int32_t T = static_cast<std::int32_t>(lengthValue);
    const std::int32_t maxK1 = static_cast<std::int32_t>(maxK1Value);
    const std::int32_t maxK2 = static_cast<std::int32_t>(maxK2Value);
    if (firstCount > static_cast<std::size_t>(kInt32Max) ||
        secondCount > static_cast<std::size_t>(kInt32Max) ||
        !productFits({static_cast<std::int64_t>(firstCount), static_cast<std::int64_t>(secondCount)}))
        raiseError(kInvalidInput, "N1*N2 exceeds the 32-bit range.");
    const std::int32_t N1 = static_cast<std::int32_t>(firstCount);
    const std::int32_t N2 = static_cast<std::int32_t>(secondCount);
    if (!productFits({N1, maxK1})) raiseError(kInvalidInput, "N1*maxK1 exceeds the 32-bit range.");
    if (!productFits({N2, maxK2})) raiseError(kInvalidInput, "N2*maxK2 exceeds the 32-bit range.");
    // T = 0 runs as T = 1; a first set without states still meets K2-by-K2
    // matrices.
    if (!productFits({std::max(T, 1), maxK2, maxK2, std::max(maxK1, 1)}))
        raiseError(kInvalidInput, "T*maxK2*maxK2*maxK1 exceeds the 32-bit range.");

    // Per-HMM tables of references into the inputs, second set first.
    std::int32_t* secondStateCount = allocate<std::int32_t>(N2);
    const double** secondTrans = allocate<const double*>(N2);
    const double** secondPrior = allocate<const double*>(N2);
    const double** secondCentres = allocate<const double*>(std::int64_t{N2} * maxK2);
    const double** secondCovars = allocate<const double*>(std::int64_t{N2} * maxK2);
    std::int32_t* firstStateCount = allocate<std::int32_t>(N1);
    const double** firstTrans = allocate<const double*>(N1);
    const double** firstPrior = allocate<const double*>(N1);
    const double** firstCentres = allocate<const double*>(std::int64_t{N1} * maxK1);
    const double** firstCovars = allocate<const double*>(std::int64_t{N1} * maxK1);
    const double** secondInvCovs = full ? allocate<const double*>(N2) : nullptr;
    const double** secondLogDets = full ? allocate<const double*>(N2) : nullptr;

    Dimension dim;
    unpackSet(prhs[SecondSet], N2, maxK2, full, kSecondSetMessages,
              {secondStateCount, secondTrans, secondPrior, secondCentres, secondCovars}, dim);
    unpackSet(prhs[FirstSet], N1, maxK1, full, kFirstSetMessages,
              {firstStateCount, firstTrans, firstPrior, firstCentres, firstCovars}, dim);
    const std::int32_t D = dim.value;
    if (full) {
        if (!productFits({std::max(maxK1, 1), D, D, maxK2}))
            raiseError(kInvalidInput, "maxK1*D*D*maxK2 exceeds the 32-bit range.");
        // Each second moment is D-by-D whether or not any state exists.
        if (!productFits({D, D})) raiseError(kInvalidInput, "D*D exceeds the 32-bit range.");
        if (!mxIsCell(prhs[LogDets]) || mxGetNumberOfElements(prhs[LogDets]) < secondCount)
            raiseError(kInvalidInput, "7th arg must be a cell with at least N2 elements.");
        if (!mxIsCell(prhs[InvCovs]) || mxGetNumberOfElements(prhs[InvCovs]) < secondCount)
            raiseError(kInvalidInput, "8th arg must be a cell with at least N2 elements.");
        unpackPerState(prhs[LogDets], N2, secondStateCount, 1,
                       "7th arg: element j must be a real double with at least K2(j) values.",
                       secondLogDets);
        unpackPerState(prhs[InvCovs], N2, secondStateCount, std::int64_t{D} * D,
                       "8th arg: element j must be a real double with at least K2(j)*D*D values.",
                       secondInvCovs);
    } else if (!productFits({std::max(maxK1, 1), D, maxK2})) {
        raiseError(kInvalidInput, "maxK1*D*maxK2 exceeds the 32-bit range.");
    }

    // From here on nothing fails.
    plhs[LowerBound] = mxCreateDoubleMatrix(N1, N2, mxREAL);
    for (int out = InitialSums; out < OutputCount; ++out) plhs[out] = mxCreateCellMatrix(N1, N2);
    double* lowerBound = mxGetPr(plhs[LowerBound]);

    // Work buffers, sized by the bounds and reused by every pair.
    const std::int64_t cells = std::int64_t{maxK1} * maxK2;
    const std::int64_t momentsPerState = full ? std::int64_t{D} * D : D;
    double* emitLogLik = allocate<double>(cells);
    double* stateWeight = allocate<double>(cells);
    double* firstMeans = allocate<double>(cells * D);
    double* transPosterior = allocate<double>(std::int64_t{T} * maxK2 * maxK2 * maxK1);
    double* futureLogLikNext = allocate<double>(cells);
    double* futureLogLik = allocate<double>(cells);
    double* logTerms = allocate<double>(cells);
    double* logNorm = allocate<double>(maxK1);
    double* initPosterior = allocate<double>(cells);
    double* stateResp = allocate<double>(cells);
    double* propagatedResp = allocate<double>(cells);
    double* transResp = allocate<double>(cells);
    double* summedResp = allocate<double>(cells);
    double* firstMoments = allocate<double>(cells * momentsPerState);
    double* meanDiff = full ? allocate<double>(D) : nullptr;

    for (std::int32_t j = 0; j < N2; ++j) {
        const std::int32_t K2 = secondStateCount[j];
        const double* const* centres2 = secondCentres + IX(0, j, maxK2, N2);
        const double* const* covars2 = secondCovars + IX(0, j, maxK2, N2);
        for (std::int32_t i = 0; i < N1; ++i) {
            const std::int32_t K1 = firstStateCount[i];
            const double* const* centres1 = firstCentres + IX(0, i, maxK1, N1);
            const double* const* covars1 = firstCovars + IX(0, i, maxK1, N1);
            const std::int32_t pair = IX(i, j, N1, N2);

            if (full)
                expectedEmissionsFull(centres1, covars1, K1, centres2, secondLogDets[j],
                                      secondInvCovs[j], K2, D, divisor, emitLogLik, stateWeight,
                                      firstMeans, firstMoments, meanDiff);
            else
                expectedEmissionsDiagonal(centres1, covars1, K1, centres2, covars2, K2, D,
                                          divisor, emitLogLik, stateWeight, firstMeans,
                                          firstMoments);
            backwardRecursion(firstTrans[i], secondTrans[j], emitLogLik, K1, K2, T, futureLogLik,
                              futureLogLikNext, logTerms, logNorm, transPosterior);

            lowerBound[pair] = initialStep(firstPrior[i], secondPrior[j], emitLogLik,
                                           futureLogLik, K1, K2, logTerms, logNorm,
                                           initPosterior, stateResp);
            mxArray* initial = mxCreateDoubleMatrix(1, K2, mxREAL);
            mxSetCell(plhs[InitialSums], pair, initial);
            mxArray* transitions = mxCreateDoubleMatrix(K2, K2, mxREAL);
            mxSetCell(plhs[TransitionSums], pair, transitions);
            initialSums(stateResp, K1, K2, mxGetPr(initial), summedResp);
            forwardSteps(firstTrans[i], transPosterior, K1, K2, T, stateResp, propagatedResp,
                         transResp, summedResp, mxGetPr(transitions));

            mxArray* occupancy = mxCreateDoubleMatrix(K2, 1, mxREAL);
            mxSetCell(plhs[StateSums], pair, occupancy);
            mxArray* means = mxCreateDoubleMatrix(K2, D, mxREAL);
            mxSetCell(plhs[MeanSums], pair, means);
            mxArray* moments = full ? create3Dmatrix(K2, D, D) : mxCreateDoubleMatrix(K2, D, mxREAL);
            mxSetCell(plhs[MomentSums], pair, moments);
            pairStatistics(summedResp, stateWeight, firstMeans, firstMoments, K1, K2, D, full,
                           mxGetPr(occupancy), mxGetPr(means), mxGetPr(moments));
        }
    }

    mxFree(secondStateCount);
    mxFree(secondTrans);
    mxFree(secondPrior);
    mxFree(secondCentres);
    mxFree(secondCovars);
    mxFree(firstStateCount);
    mxFree(firstTrans);
    mxFree(firstPrior);
    mxFree(firstCentres);
    mxFree(firstCovars);
    mxFree(emitLogLik);
    mxFree(stateWeight);
    mxFree(firstMeans);
    mxFree(firstMoments);
    mxFree(transPosterior);
    mxFree(futureLogLikNext);
    mxFree(futureLogLik);
    mxFree(logTerms);
    mxFree(logNorm);
    mxFree(initPosterior);
    mxFree(stateResp);
    mxFree(propagatedResp);
    mxFree(transResp);
    mxFree(summedResp);
    if (full) {
        mxFree(secondLogDets);
        mxFree(secondInvCovs);
        mxFree(meanDiff);
    }
}
