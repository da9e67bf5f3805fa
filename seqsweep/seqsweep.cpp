// seqsweep: forward-backward pass of a variational-Bayes hidden Markov model
// with K states and Gaussian-Wishart emission posteriors, over N sequences.
//
//   [stateLogLik, statePosteriors, transitionStats, sequenceLogLik] =
//       seqsweep(sequences, K, N, D, maxT, means, scaleMatrices,
//                degreesOfFreedom, meanPrecisionScales, logDetTerms,
//                logConstant, initialWeights, transitionWeights)
//
// The gateway: it checks the call, unpacks the inputs, creates the outputs,
// runs the kernels (kernels.h) over the sequences, one at a time or in
// groups it forms, several side by side in the lanes of a register, and
// frees its scratch.
#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "arrays.h"
#include "kernels.h"
#include "simd.h"

namespace {

using seqsweep::Model;
using seqsweep::Problem;
using seqsweep::Sequence;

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

// The four outputs, zero-filled, into the call.
void createOutputs(mxArray* plhs[], Problem& p)
{
    const std::int32_t K = p.model.K, N = p.N;
    plhs[StateLogLik] = create3Dmatrix(K, N, p.maxT);
    plhs[StatePosteriors] = create3Dmatrix(K, N, p.maxT);
    plhs[TransitionStats] = create3Dmatrix(K, K, N);
    plhs[SequenceLogLik] = mxCreateDoubleMatrix(1, static_cast<mwSize>(N), mxREAL);
    p.stateLogLik = mxGetPr(plhs[StateLogLik]);
    p.statePosteriors = mxGetPr(plhs[StatePosteriors]);
    p.transitionStats = mxGetPr(plhs[TransitionStats]);
    p.sequenceLogLik = mxGetPr(plhs[SequenceLogLik]);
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

// The narrowest lane count, up to widest, that takes n sequences at once.
std::int32_t lanesFor(std::int32_t n, std::int32_t widest)
{
    std::int32_t lanes = 1;
    while (lanes < n && lanes < widest) lanes *= 2;
    return lanes;
}

// seqsweep's scratch blocks, in the order a call takes them: where lanes
// may take several sequences (laneCount > 1), the list of the sequences with
// steps (data, length and index each), before any sequence is read; then,
// once they are, the block of one group of `lanes` lanes (kernels.h,
// scratchDoubles: the group layout, counted).
template <class Blocks>
constexpr Sequence* takeSequenceList(Blocks& blocks, std::int32_t laneCount, std::int32_t N)
{
    return laneCount > 1 ? allocateScratch<Sequence>(blocks, N) : nullptr;
}

template <class Blocks>
constexpr double* takeGroupBlock(Blocks& blocks, std::int32_t lanes, std::int32_t K,
                                 std::int32_t D, std::int32_t maxT)
{
    return allocateScratch<double>(blocks, seqsweep::scratchDoubles(lanes, K, D, maxT));
}

template <class Blocks>
constexpr void takeScratch(Blocks& blocks, std::int32_t laneCount, std::int32_t lanes,
                           std::int32_t K, std::int32_t N, std::int32_t D, std::int32_t maxT)
{
    takeSequenceList(blocks, laneCount, N);
    takeGroupBlock(blocks, lanes, K, D, maxT);
}

// The most blocks a call takes: its layout counted with each lane count and
// each narrower one for the groups.
constexpr int mostScratchBlocks()
{
    int most = 0;
    for (std::int32_t laneCount = 1; laneCount <= kMostLanes; ++laneCount)
        for (std::int32_t lanes = 1; lanes <= laneCount; ++lanes) {
            const ScratchCount count = scratchCountOf(
                [&](ScratchCount& blocks) { takeScratch(blocks, laneCount, lanes, 0, 0, 0, 0); });
            most = std::max(most, count.blocks());
        }
    return most;
}

using ScratchBlocks = ScratchSet<mostScratchBlocks()>;

// Bytes of a call's scratch with `lanes` lanes.
std::int64_t scratchBytes(std::int32_t lanes, std::int32_t K, std::int32_t N, std::int32_t D,
                          std::int32_t maxT)
{
    return scratchCountOf([&](ScratchCount& blocks) {
               takeScratch(blocks, lanes, lanes, K, N, D, maxT);
           }).bytes();
}

// How many sequences go side by side: no more than the call has, and within
// the lane budget (numeric/simd.h) beyond the scratch of one at a time; 1
// runs them one at a time.
std::int32_t sequencesSideBySide(std::int32_t K, std::int32_t N, std::int32_t D,
                                 std::int32_t maxT)
{
    const std::int32_t widest = lanesFor(N, seqsweep::widestLanes());
    const std::int64_t oneAtATime = scratchBytes(1, K, N, D, maxT);
    return lanesWithinBudget(widest, [&](int lanes) {
        return scratchBytes(lanes, K, N, D, maxT) - oneAtATime;
    });
}

// One sequence at a time, each checked as it is reached, on the one-lane path.
void runOneByOne(const mxArray* sequences, const Problem& p)
{
    ScratchBlocks blocks;
    double* scratch = takeGroupBlock(blocks, 1, p.model.K, p.model.D, p.maxT);
    const seqsweep::Path& path = seqsweep::pathWith(1);
    for (std::int32_t n = 0; n < p.N; ++n) {
        Sequence s{nullptr, 0, n};
        s.x = parseSequence(sequences, n, p.model.D, p.maxT, s.T);
        if (s.T > 0) path.sweep(p, &s, 1, scratch);
    }
    freeScratch(blocks);
}

// Up to laneCount sequences at a time (2 or 4; fewer where fewer sequences
// have steps): the gateway forms the groups, as pairsweep's does, from the
// sequences longest first (ties by index), so that each group wastes few
// steps on its shorter members, and the path sweeps each group. Every
// sequence is checked first, in input order, so the first failing check is
// the one the one-by-one loop would meet (the outputs are lost on a failure
// either way).
void runInLanes(std::int32_t laneCount, const mxArray* sequences, const Problem& p)
{
    ScratchBlocks blocks;
    Sequence* list = takeSequenceList(blocks, laneCount, p.N);
    std::int32_t count = 0;
    for (std::int32_t n = 0; n < p.N; ++n) {
        Sequence s{nullptr, 0, n};
        s.x = parseSequence(sequences, n, p.model.D, p.maxT, s.T);
        if (s.T > 0) list[count++] = s;
    }
    std::sort(list, list + count, [](const Sequence& a, const Sequence& b) {
        return a.T != b.T ? a.T > b.T : a.n < b.n;
    });
    const std::int32_t lanes = lanesFor(count, laneCount);
    double* scratch = takeGroupBlock(blocks, lanes, p.model.K, p.model.D, p.maxT);
    const seqsweep::Path& path = seqsweep::pathWith(lanes);
    for (std::int32_t first = 0; first < count; first += lanes)
        path.sweep(p, list + first, std::min(lanes, count - first), scratch);
    freeScratch(blocks);
}

}  // namespace

MEX_EXPORT void mexFunction(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[])
{
    hostKeepFreedPages();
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

    Problem p{};
    p.model = model;
    p.N = N;
    p.maxT = maxT;
    createOutputs(plhs, p);
    const std::int32_t laneCount = sequencesSideBySide(K, N, D, maxT);
    if (laneCount > 1)
        runInLanes(laneCount, sequences, p);
    else
        runOneByOne(sequences, p);
}
