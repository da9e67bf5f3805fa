// seqsweep: forward-backward pass of a variational-Bayes hidden Markov model
// with K states and Gaussian-Wishart emission posteriors, over N sequences.
//
//   [stateLogLik, statePosteriors, transitionStats, sequenceLogLik] =
//       seqsweep(sequences, K, N, D, maxT, means, scaleMatrices,
//                degreesOfFreedom, meanPrecisionScales, logDetTerms,
//                logConstant, initialWeights, transitionWeights)
//
// The gateway: it checks the call, unpacks the inputs, creates the outputs,
// runs the kernels (kernels.h) over the sequences, one at a time or several
// side by side in the lanes of a register (lanes.h), and frees its scratch.
#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "arrays.h"
#include "kernels.h"
#include "lanes.h"
#include "simd.h"

namespace {

using seqsweep::Index;
using seqsweep::Model;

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

// The data of the four outputs. Outputs 1 and 2 hold (k, n, t) at
// k + n*K + t*K*N, so one step of a sequence is stepStride = K*N further on.
struct Outputs {
    double* stateLogLik;
    double* statePosteriors;
    double* transitionStats;
    double* sequenceLogLik;
    Index stepStride;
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
using ScratchBlocks = ScratchSet<13>;

// Inputs 6 to 13 against K and D, in input order.
Model parseModel(const mxArray* const prhs[], std::int32_t K, std::int32_t D)
{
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
    return model;
}

// Input 7 has passed, so K >= 1 and D >= 0: every product below is of
// non-negative counts, and with them every later offset stays within 32 bits.
void checkSizeProducts(std::int32_t K, std::int32_t N, std::int32_t D, std::int32_t maxT)
{
    if (!productFits({K, N, maxT}))
        raiseError(kInvalidInput,
                   "inputs 2, 3 and 5 (stateCount*sequenceCount*maxLength) must be within the "
                   "32-bit range.");
    if (!productFits({K, K, N}))
        raiseError(kInvalidInput,
                   "inputs 2 and 3 (stateCount*stateCount*sequenceCount) must be within the "
                   "32-bit range.");
    // The transition sums' scratch page is K-by-K even when there are no
    // sequences, so K*K is bounded on its own.
    if (!productFits({K, K}))
        raiseError(kInvalidInput, "input 2 (stateCount*stateCount) must be within the 32-bit range.");
    if (!productFits({K, maxT}))
        raiseError(kInvalidInput,
                   "inputs 2 and 5 (stateCount*maxLength) must be within the 32-bit range.");
    if (!productFits({D, maxT}))
        raiseError(kInvalidInput,
                   "inputs 4 and 5 (dimension*maxLength) must be within the 32-bit range.");
}

Outputs createOutputs(mxArray* plhs[], std::int32_t K, std::int32_t N, std::int32_t maxT)
{
    plhs[StateLogLik] = create3Dmatrix(K, N, maxT);
    plhs[StatePosteriors] = create3Dmatrix(K, N, maxT);
    plhs[TransitionStats] = create3Dmatrix(K, K, N);
    plhs[SequenceLogLik] = mxCreateDoubleMatrix(1, static_cast<mwSize>(N), mxREAL);
    return {mxGetPr(plhs[StateLogLik]), mxGetPr(plhs[StatePosteriors]),
            mxGetPr(plhs[TransitionStats]), mxGetPr(plhs[SequenceLogLik]),
            static_cast<Index>(K) * N};
}

// Doubles of the thirteen blocks below: seven K*maxT, two D*maxT, two maxT,
// one K*K and one K.
std::int64_t scratchDoubles(std::int32_t K, std::int32_t D, std::int32_t maxT)
{
    const std::int64_t k = K, d = D, t = maxT;
    return 7 * k * t + 2 * d * t + 2 * t + k * k + k;
}

Scratch allocateScratchBuffers(ScratchBlocks& blocks, std::int32_t K, std::int32_t D,
                               std::int32_t maxT)
{
    const std::int32_t stateSteps = K * maxT;
    const std::int32_t dimSteps = D * maxT;
    Scratch s{};
    s.quadTerm = allocateScratch<double>(blocks, stateSteps);
    s.centred = allocateScratch<double>(blocks, dimSteps);
    s.weighted = allocateScratch<double>(blocks, dimSteps);
    s.forwardScaled = allocateScratch<double>(blocks, stateSteps);
    s.forwardRaw = allocateScratch<double>(blocks, stateSteps);
    s.backwardScaled = allocateScratch<double>(blocks, stateSteps);
    s.backwardRaw = allocateScratch<double>(blocks, stateSteps);
    s.normalisers = allocateScratch<double>(blocks, maxT);
    s.emitScaled = allocateScratch<double>(blocks, stateSteps);
    s.posteriors = allocateScratch<double>(blocks, stateSteps);
    s.transSum = allocateScratch<double>(blocks, K * K);
    s.backwardTimesEmit = allocateScratch<double>(blocks, K);
    s.stepMax = allocateScratch<double>(blocks, maxT);
    return s;
}

// Element n of input 1, checked: its data, and its length in T.
const double* parseSequence(const mxArray* sequences, std::int32_t n, std::int32_t D,
                            std::int32_t maxT, std::int32_t& T)
{
    if (static_cast<std::size_t>(n) >= mxGetNumberOfElements(sequences))
        raiseError(kInvalidInput, "input 1 (sequences) must have at least sequenceCount elements.");
    const mxArray* sequence = mxGetCell(sequences, static_cast<mwIndex>(n));
    if (!sequence)
        raiseError(kInvalidInput, "input 1 (sequences): each of its first sequenceCount elements "
                                  "must be set.");
    const double* x = parseMatrix(sequence, 0, D);
    if (static_cast<std::uint64_t>(mxGetM(sequence)) > static_cast<std::uint64_t>(maxT))
        raiseError(kInvalidInput, "input 1 (sequences): each sequence must have at most maxLength "
                                  "(input 5) rows.");
    T = static_cast<std::int32_t>(mxGetM(sequence));
    return x;
}

// Sequence n of length T >= 1: its emission terms into output 1, then the
// scaled forward-backward pass into outputs 2, 3 and 4.
void runSequence(const double* x, std::int32_t T, std::int32_t n, const Model& m,
                 const Scratch& s, const Outputs& out)
{
    const std::int32_t K = m.K;
    double* logLik = out.stateLogLik + static_cast<Index>(n) * K;
    seqsweep::quadraticTerms(x, T, K, m.D, m.means, m.scale, m.dof, m.kappa, s.centred,
                             s.weighted, s.quadTerm);
    seqsweep::emissionLogLik(s.quadTerm, T, K, m.logDet, m.logConstant, logLik, out.stepStride);
    seqsweep::stepMaximaAndWeights(logLik, out.stepStride, T, K, s.stepMax, s.emitScaled);

    seqsweep::forwardPass(s.emitScaled, m.initial, m.transition, T, K, s.forwardRaw,
                          s.forwardScaled, s.normalisers);
    seqsweep::backwardPassAndStatistics(s.emitScaled, m.transition, s.forwardScaled,
                                        s.normalisers, T, K, s.backwardTimesEmit, s.backwardRaw,
                                        s.backwardScaled, s.posteriors, s.transSum);
    seqsweep::writeStatistics(s.posteriors, s.transSum, T, K,
                              out.statePosteriors + static_cast<Index>(n) * K, out.stepStride,
                              out.transitionStats + static_cast<Index>(n) * K * K);
    out.sequenceLogLik[n] = seqsweep::sequenceLogLikelihood(s.normalisers, s.stepMax, T);
}

// The narrowest lane count, up to widest, that takes n sequences at once.
std::int32_t lanesFor(std::int32_t n, std::int32_t widest)
{
    std::int32_t lanes = 1;
    while (lanes < n && lanes < widest) lanes *= 2;
    return lanes;
}

// Doubles the lane path needs beyond the one-at-a-time path's scratch: the
// N sequences' data pointers, lengths and grouping order (16 bytes each), and
// the lane kernels' block.
std::int64_t laneExtraDoubles(std::int32_t lanes, std::int32_t K, std::int32_t N,
                              std::int32_t D, std::int32_t maxT)
{
    const std::int64_t tables = std::int64_t{N} * 2;
    return tables + static_cast<std::int64_t>(lanes::scratchDoubles(lanes, K, D, maxT)) -
           scratchDoubles(K, D, maxT);
}

// How many sequences go side by side: no more than the call has, and within
// the lane budget (arrays/simd.h); 1 runs them one at a time.
std::int32_t sequencesSideBySide(std::int32_t K, std::int32_t N, std::int32_t D,
                                 std::int32_t maxT)
{
    const std::int32_t widest = lanesFor(N, seqsweep::laneCount());
    return lanesWithinBudget(widest, [&](int lanes) {
        return laneExtraDoubles(lanes, K, N, D, maxT);
    });
}

// The lane kernels over the whole call, up to laneCount sequences at a time
// (2 or 4; fewer lanes where fewer sequences have steps). Every sequence is
// checked first, in input order, so the first failing check is the one the
// sequence loop would meet (the outputs are lost on a failure either way).
// Scratch: the data pointers, lengths and grouping order of the N
// sequences, then the lane kernels' block.
void runInLanes(std::int32_t laneCount, const mxArray* sequences, const Model& m,
                std::int32_t N, std::int32_t maxT, const Outputs& out)
{
    ScratchSet<4> blocks;
    auto data = allocateScratch<const double*>(blocks, N);
    auto lengths = allocateScratch<std::int32_t>(blocks, N);
    auto order = allocateScratch<std::int32_t>(blocks, N);
    std::int32_t withSteps = 0;
    for (std::int32_t n = 0; n < N; ++n) {
        data[n] = parseSequence(sequences, n, m.D, maxT, lengths[n]);
        if (lengths[n] > 0) ++withSteps;
    }
    const std::int32_t lanes = std::max(2, lanesFor(withSteps, laneCount));
    auto scratch = allocateScratch<double>(
        blocks, static_cast<std::int64_t>(lanes::scratchDoubles(lanes, m.K, m.D, maxT)));

    lanes::Problem p{};
    p.model = m;
    p.N = N;
    p.maxT = maxT;
    p.data = data;
    p.lengths = lengths;
    p.order = order;
    p.stateLogLik = out.stateLogLik;
    p.statePosteriors = out.statePosteriors;
    p.transitionStats = out.transitionStats;
    p.sequenceLogLik = out.sequenceLogLik;
    seqsweep::sweepInLanes(lanes, p, scratch);

    freeScratch(blocks);
}

}  // namespace

MEX_EXPORT void mexFunction(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[])
{
    // MyToolbox:arrayProduct:nrhs and :nlhs are matched by callers' code:
    // these identifiers must never change.
    if (nrhs != InputCount)
        raiseError("MyToolbox:arrayProduct:nrhs", "13 inputs required.");
    if (nlhs != OutputCount)
        raiseError("MyToolbox:arrayProduct:nlhs", "4 outputs required.");
    const mxArray* sequences = prhs[Sequences];
    if (!mxIsCell(sequences))
        raiseError(kInvalidInput, "1st arg must be cell");

    // K and D may come out negative here; input 6 then refuses them.
    const std::int32_t K = parseCount(
        prhs[StateCount], Sign::Any, "input 2 (stateCount) must be finite and within the 32-bit range.");
    const std::int32_t N = parseCount(prhs[SequenceCount], Sign::TruncatedNotNegative,
                                      "input 3 (sequenceCount) must be finite, not negative and "
                                      "within the 32-bit range.");
    const std::int32_t D = parseCount(
        prhs[Dimension], Sign::Any, "input 4 (dimension) must be finite and within the 32-bit range.");
    const std::int32_t maxT = parseCount(prhs[MaxLength], Sign::TruncatedNotNegative,
                                         "input 5 (maxLength) must be finite, not negative and "
                                         "within the 32-bit range.");
    const Model model = parseModel(prhs, K, D);
    checkSizeProducts(K, N, D, maxT);

    const Outputs out = createOutputs(plhs, K, N, maxT);
    const std::int32_t laneCount = sequencesSideBySide(K, N, D, maxT);
    if (laneCount > 1) {
        runInLanes(laneCount, sequences, model, N, maxT, out);
        return;
    }

    ScratchBlocks blocks;
    const Scratch scratch = allocateScratchBuffers(blocks, K, D, maxT);

    for (std::int32_t n = 0; n < N; ++n) {
        std::int32_t T = 0;
        const double* x = parseSequence(sequences, n, D, maxT, T);
        if (T > 0) runSequence(x, T, n, model, scratch, out);
    }

    freeScratch(blocks);
}
