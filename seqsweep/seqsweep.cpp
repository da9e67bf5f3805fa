// seqsweep: forward-backward pass of a variational-Bayes hidden Markov model
// with K states and Gaussian-Wishart emission posteriors, over N sequences.
//
//   [stateLogLik, statePosteriors, transitionStats, sequenceLogLik] =
//       seqsweep(sequences, K, N, D, maxT, means, scaleMatrices,
//                degreesOfFreedom, meanPrecisionScales, logDetTerms,
//                logConstant, initialWeights, transitionWeights)
//
// The gateway: it checks the call, unpacks the inputs, creates the outputs,
// runs the kernels (kernels.h) over the sequences and frees its scratch.
#include <cstddef>
#include <cstdint>

#include "arrays.h"
#include "kernels.h"

namespace {

using seqsweep::Index;

enum Input {
    Sequences,
    StateCount,
    SequenceCount,
    Dimension,
    MaxLength,
    Means,
    ScaleMatrices,
    DegreesOfFreedom,
    MeanPrecisionScales,
    LogDetTerms,
    LogConstant,
    InitialWeights,
    TransitionWeights,
    InputCount
};

enum Output { StateLogLik, StatePosteriors, TransitionStats, SequenceLogLik, OutputCount };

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

// The call's scratch blocks, in allocation order. The K-by-T buffers are
// stored state-fast ((k, t) at k + t*K) so every inner loop runs over
// contiguous memory; the order inside each sum does not depend on the layout.
struct Scratch {
    double* quadTerm;           // K*maxT
    double* centred;            // D*maxT, (d, t) at d + t*D
    double* weighted;           // D*maxT, (d, t) at d + t*D
    double* forwardScaled;      // K*maxT
    double* forwardRaw;         // K*maxT
    double* backwardScaled;     // K*maxT
    double* backwardRaw;        // K*maxT
    double* normalisers;        // maxT
    double* emitScaled;         // K*maxT
    double* posteriors;         // K*maxT
    double* transSum;           // K*K, (i, j) at i + j*K
    double* backwardTimesEmit;  // K
    double* stepMax;            // maxT
};
constexpr int kScratchBuffers = 13;

// ---- argument checks beyond the array helpers ----

// A count read with parseScalar, truncated toward zero. The double must lie
// strictly between -2^31 - 1 and 2^31 for the truncation to be defined.
std::int32_t parseCount(const mxArray* a, const char* notRepresentable)
{
    const double v = parseScalar(a);
    if (!(v > -2147483649.0 && v < 2147483648.0))
        raiseError(kInvalidInput, notRepresentable);
    return static_cast<std::int32_t>(v);
}

// Whether a product of non-negative 32-bit counts is itself a 32-bit count.
bool productFits(std::int64_t a, std::int64_t b, std::int64_t c = 1)
{
    if (a == 0 || b == 0 || c == 0) return true;
    const std::int64_t ab = a * b;  // below 2^62
    return ab <= INT32_MAX && ab * c <= INT32_MAX;
}

double* allocateDoubles(std::int32_t count)
{
    return static_cast<double*>(mxMalloc(static_cast<std::size_t>(count) * sizeof(double)));
}

}  // namespace

MEX_EXPORT void mexFunction(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[])
{
    if (nrhs != InputCount)
        raiseError("MyToolbox:arrayProduct:nrhs", "13 inputs required.");
    if (nlhs != OutputCount)
        raiseError("MyToolbox:arrayProduct:nlhs", "4 outputs required.");

    const mxArray* sequences = prhs[Sequences];
    if (!mxIsCell(sequences))
        raiseError(kInvalidInput, "1st arg must be cell");

    const std::int32_t K = parseCount(
        prhs[StateCount], "input 2 (stateCount) must be finite and within the 32-bit integer range.");
    const std::int32_t N = parseCount(
        prhs[SequenceCount],
        "input 3 (sequenceCount) must be finite and within the 32-bit integer range.");
    if (N < 0)
        raiseError(kInvalidInput, "input 3 (sequenceCount) must not be negative.");
    const std::int32_t D = parseCount(
        prhs[Dimension], "input 4 (dimension) must be finite and within the 32-bit integer range.");
    const std::int32_t maxT = parseCount(
        prhs[MaxLength], "input 5 (maxLength) must be finite and within the 32-bit integer range.");
    if (maxT < 0)
        raiseError(kInvalidInput, "input 5 (maxLength) must not be negative.");

    Model model{};
    model.K = K;
    model.D = D;
    model.means = parseMatrix(prhs[Means], D, K);
    model.scale = parseMatrix3(prhs[ScaleMatrices], D, D, K);
    model.dof = parseMatrix(prhs[DegreesOfFreedom], K, 1);
    model.kappa = parseMatrix(prhs[MeanPrecisionScales], K, 1);
    model.logDet = parseMatrix(prhs[LogDetTerms], 1, K);
    model.logConstant = parseScalar(prhs[LogConstant]);
    model.initial = parseMatrix(prhs[InitialWeights], 1, K);
    model.transition = parseMatrix(prhs[TransitionWeights], K, K);

    // Input 7 has passed, so K >= 1 and D >= 0: every product below is of
    // non-negative counts, and all later offsets stay within 32 bits.
    if (!productFits(K, N, maxT))
        raiseError(kInvalidInput,
                   "inputs 2, 3 and 5: stateCount*sequenceCount*maxLength exceeds the 32-bit range.");
    if (!productFits(K, K, N))
        raiseError(kInvalidInput,
                   "inputs 2 and 3: stateCount*stateCount*sequenceCount exceeds the 32-bit range.");
    // The transition sums' scratch page is K-by-K even when there are no
    // sequences, so K*K is bounded on its own.
    if (!productFits(K, K))
        raiseError(kInvalidInput, "input 2: stateCount*stateCount exceeds the 32-bit range.");
    if (!productFits(K, maxT))
        raiseError(kInvalidInput, "inputs 2 and 5: stateCount*maxLength exceeds the 32-bit range.");
    if (!productFits(D, maxT))
        raiseError(kInvalidInput, "inputs 4 and 5: dimension*maxLength exceeds the 32-bit range.");

    plhs[StateLogLik] = create3Dmatrix(K, N, maxT);
    plhs[StatePosteriors] = create3Dmatrix(K, N, maxT);
    plhs[TransitionStats] = create3Dmatrix(K, K, N);
    plhs[SequenceLogLik] = mxCreateDoubleMatrix(1, static_cast<mwSize>(N), mxREAL);
    double* stateLogLik = mxGetPr(plhs[StateLogLik]);
    double* statePosteriors = mxGetPr(plhs[StatePosteriors]);
    double* transitionStats = mxGetPr(plhs[TransitionStats]);
    double* sequenceLogLik = mxGetPr(plhs[SequenceLogLik]);

    const std::int32_t stateSteps = K * maxT;
    const std::int32_t dimSteps = D * maxT;
    Scratch s{};
    s.quadTerm = allocateDoubles(stateSteps);
    s.centred = allocateDoubles(dimSteps);
    s.weighted = allocateDoubles(dimSteps);
    s.forwardScaled = allocateDoubles(stateSteps);
    s.forwardRaw = allocateDoubles(stateSteps);
    s.backwardScaled = allocateDoubles(stateSteps);
    s.backwardRaw = allocateDoubles(stateSteps);
    s.normalisers = allocateDoubles(maxT);
    s.emitScaled = allocateDoubles(stateSteps);
    s.posteriors = allocateDoubles(stateSteps);
    s.transSum = allocateDoubles(K * K);
    s.backwardTimesEmit = allocateDoubles(K);
    s.stepMax = allocateDoubles(maxT);

    // Output 1 and 2 hold (k, n, t) at k + n*K + t*K*N.
    const Index stepStride = static_cast<Index>(K) * N;
    const std::size_t available = mxGetNumberOfElements(sequences);
    for (std::int32_t n = 0; n < N; ++n) {
        if (static_cast<std::size_t>(n) >= available)
            raiseError(kInvalidInput, "input 1 (sequences) has fewer than sequenceCount elements.");
        const mxArray* sequence = mxGetCell(sequences, static_cast<mwIndex>(n));
        if (!sequence)
            raiseError(kInvalidInput, "input 1 (sequences) has an unset element.");
        const double* x = parseMatrix(sequence, 0, D);
        if (static_cast<std::uint64_t>(mxGetM(sequence)) > static_cast<std::uint64_t>(maxT))
            raiseError(kInvalidInput,
                       "input 1 (sequences) has a sequence longer than maxLength (input 5).");
        const std::int32_t T = static_cast<std::int32_t>(mxGetM(sequence));
        if (T == 0) continue;

        double* logLik = stateLogLik + static_cast<Index>(n) * K;
        seqsweep::quadraticTerms(x, T, K, D, model.means, model.scale, model.dof, model.kappa,
                                 s.centred, s.weighted, s.quadTerm);
        seqsweep::emissionLogLik(s.quadTerm, T, K, model.logDet, model.logConstant, logLik,
                                 stepStride);
        seqsweep::stepMaximaAndWeights(logLik, stepStride, T, K, s.stepMax, s.emitScaled);

        seqsweep::forwardPass(s.emitScaled, model.initial, model.transition, T, K, s.forwardRaw,
                              s.forwardScaled, s.normalisers);
        seqsweep::backwardPassAndStatistics(s.emitScaled, model.transition, s.forwardScaled,
                                            s.normalisers, T, K, s.backwardTimesEmit,
                                            s.backwardRaw, s.backwardScaled, s.posteriors,
                                            s.transSum);
        seqsweep::writeStatistics(s.posteriors, s.transSum, T, K,
                                  statePosteriors + static_cast<Index>(n) * K, stepStride,
                                  transitionStats + static_cast<Index>(n) * K * K);
        sequenceLogLik[n] = seqsweep::sequenceLogLikelihood(s.normalisers, s.stepMax, T);
    }

    double* blocks[kScratchBuffers] = {
        s.quadTerm,       s.centred,     s.weighted,   s.forwardScaled,     s.forwardRaw,
        s.backwardScaled, s.backwardRaw, s.normalisers, s.emitScaled,       s.posteriors,
        s.transSum,       s.backwardTimesEmit, s.stepMax};
    for (double* block : blocks)
        mxFree(block);
}
