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
// The gateway: it checks the call and both sets of HMMs, creates the
// outputs, unpacks the sets into tables, runs the kernels (kernels.h) over
// every pair and frees its scratch.
#include <algorithm>
#include <cstdint>
#include <initializer_list>

#include "arrays.h"
#include "kernels.h"

namespace {

enum Input { FirstSet, SecondSet, SequenceLength, Divisor, MaxStates1, MaxStates2, LogDets, InvCovs };
enum Output { LowerBound, InitialSums, StateSums, MeanSums, MomentSums, TransitionSums, OutputCount };
constexpr int kDiagonalInputs = 6;
constexpr int kFullInputs = 8;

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
                pairsweep::expectedEmissionsFull(centres1, covars1, K1, centres2, secondLogDets[j],
                                      secondInvCovs[j], K2, D, divisor, emitLogLik, stateWeight,
                                      firstMeans, firstMoments, meanDiff);
            else
                pairsweep::expectedEmissionsDiagonal(centres1, covars1, K1, centres2, covars2, K2, D,
                                          divisor, emitLogLik, stateWeight, firstMeans,
                                          firstMoments);
            pairsweep::backwardRecursion(firstTrans[i], secondTrans[j], emitLogLik, K1, K2, T, futureLogLik,
                              futureLogLikNext, logTerms, logNorm, transPosterior);

            lowerBound[pair] = pairsweep::initialStep(firstPrior[i], secondPrior[j], emitLogLik,
                                           futureLogLik, K1, K2, logTerms, logNorm,
                                           initPosterior, stateResp);
            mxArray* initial = mxCreateDoubleMatrix(1, K2, mxREAL);
            mxSetCell(plhs[InitialSums], pair, initial);
            mxArray* transitions = mxCreateDoubleMatrix(K2, K2, mxREAL);
            mxSetCell(plhs[TransitionSums], pair, transitions);
            pairsweep::initialSums(stateResp, K1, K2, mxGetPr(initial), summedResp);
            pairsweep::forwardSteps(firstTrans[i], transPosterior, K1, K2, T, stateResp, propagatedResp,
                         transResp, summedResp, mxGetPr(transitions));

            mxArray* occupancy = mxCreateDoubleMatrix(K2, 1, mxREAL);
            mxSetCell(plhs[StateSums], pair, occupancy);
            mxArray* means = mxCreateDoubleMatrix(K2, D, mxREAL);
            mxSetCell(plhs[MeanSums], pair, means);
            mxArray* moments = full ? create3Dmatrix(K2, D, D) : mxCreateDoubleMatrix(K2, D, mxREAL);
            mxSetCell(plhs[MomentSums], pair, moments);
            pairsweep::pairStatistics(summedResp, stateWeight, firstMeans, firstMoments, K1, K2, D, full,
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
