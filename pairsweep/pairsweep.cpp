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
#include "simd.h"

namespace {

enum Input { FirstSet, SecondSet, SequenceLength, Divisor, MaxStates1, MaxStates2, LogDets, InvCovs };
enum Output { LowerBound, InitialSums, StateSums, MeanSums, MomentSums, TransitionSums, OutputCount };
constexpr int kDiagonalInputs = 6;
constexpr int kFullInputs = 8;

// ---------------------------------------------------------------------------
// Argument checks and unpacking.

constexpr std::int64_t kInt32Max = INT32_MAX;

// The scalars and sizes of the call, once checked.
struct Call {
    bool full;  // 8 inputs: full covariances
    std::int32_t N1, N2, T, maxK1, maxK2;
    double divisor;
};

// Inputs 1 to 6 and the bounds that depend on them alone. Everything the
// 32-bit index arithmetic reaches must fit before any array is made; the
// buffers are sized from these bounds.
Call checkCall(int nrhs, const mxArray* const prhs[])
{
    if (!mxIsCell(prhs[FirstSet])) raiseError(kInvalidInput, "1st arg must be cell");
    if (!mxIsCell(prhs[SecondSet])) raiseError(kInvalidInput, "2nd arg must be cell");
    const std::size_t secondCount = mxGetNumberOfElements(prhs[SecondSet]);
    const std::size_t firstCount = mxGetNumberOfElements(prhs[FirstSet]);
    // All four are read before any is judged as a count.
    const double lengthValue = parseScalar(prhs[SequenceLength]);
    const double divisor = parseScalar(prhs[Divisor]);
    const double maxK1Value = parseScalar(prhs[MaxStates1]);
    const double maxK2Value = parseScalar(prhs[MaxStates2]);

    Call c{};
    c.full = nrhs == kFullInputs;
    c.divisor = divisor;
    c.T = countFromDouble(lengthValue, Sign::NotNegative,
                          "input 3 (T) must be finite, not negative and within the 32-bit range.");
    c.maxK1 = countFromDouble(maxK1Value, Sign::NotNegative,
                              "input 5 (maxK1) must be finite, not negative and within the 32-bit range.");
    c.maxK2 = countFromDouble(maxK2Value, Sign::NotNegative,
                              "input 6 (maxK2) must be finite, not negative and within the 32-bit range.");
    if (firstCount > static_cast<std::size_t>(kInt32Max) ||
        secondCount > static_cast<std::size_t>(kInt32Max) ||
        !productFits({static_cast<std::int64_t>(firstCount),
                      static_cast<std::int64_t>(secondCount)}))
        raiseError(kInvalidInput, "inputs 1 and 2 (N1*N2) must be within the 32-bit range.");
    c.N1 = static_cast<std::int32_t>(firstCount);
    c.N2 = static_cast<std::int32_t>(secondCount);
    if (!productFits({c.N1, c.maxK1}))
        raiseError(kInvalidInput, "inputs 1 and 5 (N1*maxK1) must be within the 32-bit range.");
    if (!productFits({c.N2, c.maxK2}))
        raiseError(kInvalidInput, "inputs 2 and 6 (N2*maxK2) must be within the 32-bit range.");
    // T = 0 runs as T = 1; a first set without states still meets K2-by-K2
    // matrices.
    if (!productFits({std::max(c.T, 1), c.maxK2, c.maxK2, std::max(c.maxK1, 1)}))
        raiseError(kInvalidInput,
                   "inputs 3, 5 and 6 (T*maxK2*maxK2*maxK1) must be within the 32-bit range.");
    return c;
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

// The 8-input form's references into inputs 7 and 8, one per second-set HMM.
struct FullFormTables {
    const double** invCovs;
    const double** logDets;
};

// The tables of both sets, second set first, and the full form's: the
// blocks a call takes before any record is read.
struct Tables {
    ModelTables second, first;
    FullFormTables full;
};

template <class Blocks>
constexpr ModelTables takeModelTables(Blocks& blocks, std::int32_t n, std::int32_t maxK)
{
    ModelTables t{};
    t.stateCount = allocateScratch<std::int32_t>(blocks, n);
    t.trans = allocateScratch<const double*>(blocks, n);
    t.prior = allocateScratch<const double*>(blocks, n);
    t.centres = allocateScratch<const double*>(blocks, std::int64_t{n} * maxK);
    t.covars = allocateScratch<const double*>(blocks, std::int64_t{n} * maxK);
    return t;
}

template <class Blocks>
constexpr Tables takeTables(Blocks& blocks, const Call& c)
{
    Tables t{};
    t.second = takeModelTables(blocks, c.N2, c.maxK2);
    t.first = takeModelTables(blocks, c.N1, c.maxK1);
    if (c.full) {
        t.full.invCovs = allocateScratch<const double*>(blocks, c.N2);
        t.full.logDets = allocateScratch<const double*>(blocks, c.N2);
    }
    return t;
}

// The checks of an HMM record, the same for both sets but for their input.
enum SetCheck {
    Record,
    Trans,
    Prior,
    Emit,
    Emission,
    Nin,
    SameNin,
    Centres,
    DiagonalCovars,
    FullCovars,
};

constexpr const char* kSetCheckTexts[] = {
    "each element must be a struct with fields A, prior and emit.",
    "field A must be a real double K-by-K matrix.",
    "field prior must be a real double with at least K values.",
    "field emit must be a cell with at least K elements.",
    "each emit element must be a struct with fields centres, covars and nin.",
    "field nin must be a real double, finite, not negative and within the 32-bit range.",
    "field nin must be the same in every emission record of both sets.",
    "field centres must be a real double with at least D values.",
    "field covars must be a real double with at least D values.",
    "field covars must be a real double with at least D*D values.",
};

// One set as its checks name it.
struct SetNames {
    const char* input;          // the prefix of its messages
    const char* tooManyStates;  // its bound's own message
    bool fullCovars;  // in the full form its covars are read (else only their presence counts)
};

constexpr SetNames kFirstSet{"input 1 (hmms1): ",
                             "input 1 (hmms1): each HMM must have at most maxK1 (input 5) states.",
                             true};
constexpr SetNames kSecondSet{"input 2 (hmms2): ",
                              "input 2 (hmms2): each HMM must have at most maxK2 (input 6) states.",
                              false};

[[noreturn]] void refuse(const SetNames& names, SetCheck check)
{
    raiseErrorAbout(names.input, kSetCheckTexts[check]);
}

// The data dimension: the "nin" of every emission record, which must agree.
struct Dimension {
    std::int32_t value = 0;  // 0 while no emission record has been read
    bool seen = false;
};

// Emission record a of an HMM: its dimension checked against the records
// read so far, its centres and covars stored at slot.
void unpackEmission(const mxArray* emission, bool full, const SetNames& names,
                    const ModelTables& tables, std::int32_t slot, Dimension& dim)
{
    if (!hasFields(emission, {"centres", "covars", "nin"})) refuse(names, Emission);
    const mxArray* centres = mxGetField(emission, 0, "centres");
    const mxArray* covars = mxGetField(emission, 0, "covars");
    const mxArray* nin = mxGetField(emission, 0, "nin");

    if (!isRealDouble(nin) || mxGetNumberOfElements(nin) == 0 ||
        !isCount(mxGetScalar(nin), Sign::NotNegative))
        refuse(names, Nin);
    const std::int32_t D = static_cast<std::int32_t>(mxGetScalar(nin));
    if (dim.seen && D != dim.value) refuse(names, SameNin);
    dim.value = D;
    dim.seen = true;

    const std::size_t d = static_cast<std::size_t>(D);
    if (!isRealDouble(centres) || mxGetNumberOfElements(centres) < d)
        refuse(names, Centres);
    if (!full) {
        if (!isRealDouble(covars) || mxGetNumberOfElements(covars) < d) refuse(names, DiagonalCovars);
    } else if (names.fullCovars) {
        if (!isRealDouble(covars) || mxGetNumberOfElements(covars) < d * d) refuse(names, FullCovars);
    }
    tables.centres[slot] = mxGetPr(centres);
    // Second-set covariances of the full form are never read, and may be of
    // any class.
    tables.covars[slot] = mxIsDouble(covars) ? mxGetPr(covars) : nullptr;
}

// Checks the n HMM records of one set and stores references to their data:
// field look-ups happen here once per HMM and state, never in the pair loop.
void unpackSet(const mxArray* set, std::int32_t n, std::int32_t maxK, bool full,
               const SetNames& names, const ModelTables& tables, Dimension& dim)
{
    for (std::int32_t h = 0; h < n; ++h) {
        const mxArray* record = mxGetCell(set, h);
        if (!hasFields(record, {"A", "prior", "emit"})) refuse(names, Record);
        const mxArray* trans = mxGetField(record, 0, "A");
        const mxArray* prior = mxGetField(record, 0, "prior");
        const mxArray* emit = mxGetField(record, 0, "emit");

        // K-by-K, with fewer than 2^31 elements so that a + k*K fits 32 bits.
        if (!isRealDouble(trans) || hostNumberOfDimensions(trans) != 2 ||
            mxGetN(trans) != mxGetM(trans) ||
            mxGetNumberOfElements(trans) > static_cast<std::size_t>(kInt32Max))
            refuse(names, Trans);
        const std::size_t rows = mxGetM(trans);
        if (rows > static_cast<std::size_t>(maxK)) raiseError(kInvalidInput, names.tooManyStates);
        const std::int32_t K = static_cast<std::int32_t>(rows);
        const std::size_t states = static_cast<std::size_t>(K);

        if (!isRealDouble(prior) || mxGetNumberOfElements(prior) < states)
            refuse(names, Prior);
        if (!mxIsCell(emit) || mxGetNumberOfElements(emit) < states)
            refuse(names, Emit);

        tables.stateCount[h] = K;
        tables.trans[h] = mxGetPr(trans);
        tables.prior[h] = mxGetPr(prior);
        for (std::int32_t a = 0; a < K; ++a)
            unpackEmission(mxGetCell(emit, a), full, names, tables, IX(a, h, maxK, n), dim);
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

// The bounds that D enters, then (8 inputs) inputs 7 and 8.
void checkFullFormAndDimension(const mxArray* const prhs[], const Call& c, std::int32_t D,
                               const std::int32_t* secondStateCount, const FullFormTables& full)
{
    if (!c.full) {
        if (!productFits({std::max(c.maxK1, 1), D, c.maxK2}))
            raiseError(kInvalidInput,
                       "inputs 1, 2, 5 and 6 (maxK1*D*maxK2) must be within the 32-bit range.");
        return;
    }
    if (!productFits({std::max(c.maxK1, 1), D, D, c.maxK2}))
        raiseError(kInvalidInput,
                   "inputs 1, 2, 5 and 6 (maxK1*D*D*maxK2) must be within the 32-bit range.");
    // Each second moment is D-by-D whether or not any state exists.
    if (!productFits({D, D}))
        raiseError(kInvalidInput, "inputs 1 and 2 (D*D) must be within the 32-bit range.");
    const std::size_t N2 = static_cast<std::size_t>(c.N2);
    if (!mxIsCell(prhs[LogDets]) || mxGetNumberOfElements(prhs[LogDets]) < N2)
        raiseError(kInvalidInput, "input 7 (logDets) must be a cell with at least N2 elements.");
    if (!mxIsCell(prhs[InvCovs]) || mxGetNumberOfElements(prhs[InvCovs]) < N2)
        raiseError(kInvalidInput, "input 8 (invCovs) must be a cell with at least N2 elements.");
    unpackPerState(prhs[LogDets], c.N2, secondStateCount, 1,
                   "input 7 (logDets): element j must be a real double with at least K2(j) values.",
                   full.logDets);
    unpackPerState(prhs[InvCovs], c.N2, secondStateCount, std::int64_t{D} * D,
                   "input 8 (invCovs): element j must be a real double with at least K2(j)*D*D "
                   "values.",
                   full.invCovs);
}

// ---------------------------------------------------------------------------
// Outputs, work buffers and the pair loop.

// Output 1 and the five output cell arrays, N1-by-N2.
double* createOutputs(mxArray* plhs[], const Call& c)
{
    plhs[LowerBound] = mxCreateDoubleMatrix(c.N1, c.N2, mxREAL);
    for (int out = InitialSums; out < OutputCount; ++out)
        plhs[out] = mxCreateCellMatrix(c.N1, c.N2);
    return mxGetPr(plhs[LowerBound]);
}

// Stores a pair's new array in cell `pair` of output `out`; returns its data.
double* createPairOutput(mxArray* plhs[], int out, std::int32_t pair, mxArray* matrix)
{
    mxSetCell(plhs[out], pair, matrix);
    return mxGetPr(matrix);
}

// The five statistics arrays of pair (i, j), in cell i + j*N1 of outputs 2
// to 6, zero-filled, and its element of output 1.
pairsweep::PairOutputs createPairOutputs(mxArray* plhs[], const Call& c, std::int32_t D,
                                         std::int32_t pair, std::int32_t K2, double* lowerBound)
{
    pairsweep::PairOutputs out{};
    out.lowerBound = lowerBound + pair;
    out.initial = createPairOutput(plhs, InitialSums, pair, mxCreateDoubleMatrix(1, K2, mxREAL));
    out.transitions =
        createPairOutput(plhs, TransitionSums, pair, mxCreateDoubleMatrix(K2, K2, mxREAL));
    out.occupancy = createPairOutput(plhs, StateSums, pair, mxCreateDoubleMatrix(K2, 1, mxREAL));
    out.means = createPairOutput(plhs, MeanSums, pair, mxCreateDoubleMatrix(K2, D, mxREAL));
    mxArray* momentArray = c.full ? create3Dmatrix(K2, D, D) : mxCreateDoubleMatrix(K2, D, mxREAL);
    out.moments = createPairOutput(plhs, MomentSums, pair, momentArray);
    return out;
}

// The call and both sets as the kernels see them.
struct Sets {
    const Call& c;
    std::int32_t D;
    const ModelTables& first;
    const ModelTables& second;
    const FullFormTables& full;
};

// Pair (i, j)'s model data: references into both sets.
pairsweep::PairModels pairModels(const Sets& s, std::int32_t i, std::int32_t j)
{
    pairsweep::PairModels m{};
    m.A1 = s.first.trans[i];
    m.prior1 = s.first.prior[i];
    m.centres1 = s.first.centres + IX(0, i, s.c.maxK1, s.c.N1);
    m.covars1 = s.first.covars + IX(0, i, s.c.maxK1, s.c.N1);
    m.A2 = s.second.trans[j];
    m.prior2 = s.second.prior[j];
    m.centres2 = s.second.centres + IX(0, j, s.c.maxK2, s.c.N2);
    m.covars2 = s.second.covars + IX(0, j, s.c.maxK2, s.c.N2);
    if (s.c.full) {
        m.logDets = s.full.logDets[j];
        m.invCovs = s.full.invCovs[j];
    }
    return m;
}

pairsweep::PairCall pairCall(const Sets& s) { return {s.c.full, s.D, s.c.T, s.c.divisor}; }

// One pair on its own (kernels.h, sweepPair).
void runPair(const Sets& s, std::int32_t pair, const pairsweep::PairBuffers& w, mxArray* plhs[],
             double* lowerBound)
{
    const std::int32_t i = pair % s.c.N1, j = pair / s.c.N1;
    const std::int32_t K2 = s.second.stateCount[j];
    const pairsweep::PairOutputs out = createPairOutputs(plhs, s.c, s.D, pair, K2, lowerBound);
    pairsweep::sweepPair(pairCall(s), s.first.stateCount[i], K2, pairModels(s, i, j), out, w);
}

// The most states of any HMM of a set: a group's buffers are sized by these
// rather than by the bounds, which may be far larger. K*K < 2^31 for every
// HMM, so the sizes below stay far from the 64-bit range.
std::int32_t mostStates(const ModelTables& set, std::int32_t n)
{
    return n > 0 ? *std::max_element(set.stateCount, set.stateCount + n) : 0;
}

// What the scratch taken once both sets are read depends on: the call, D,
// the most states of each set, the pairs side by side and the doubles of
// their group's block.
struct RunShape {
    Call c;
    std::int32_t D, most1, most2, lanes;
    std::int64_t groupDoubles;
};

RunShape runShape(const Call& c, std::int32_t D, std::int32_t most1, std::int32_t most2,
                  std::int32_t lanes)
{
    return {c, D, most1, most2, lanes,
            lanes > 1 ? pairsweep::groupScratchDoubles(lanes, most1, most2, c.T) : 0};
}

// The blocks taken once both sets are read, in this order. Pairs side by
// side: the group's lane-fast block (kernels.h, groupScratchDoubles), sized
// by the most states of each set (the bounds may be far larger); lane 0's
// buffers, the one-pair buffers, whose posteriors then lie in the group's
// block (a pair on its own and a group never run at once, and a lone pair
// uses at most T*most2*most2*most1 of it); both sets' grouping orders; the
// step-0 and statistics buffers of every other lane. One pair at a time:
// the one-pair buffers alone, posteriors included. Each pair's buffers are
// one block cut by their layout (kernels.h, carvePairBuffers).
struct RunScratch {
    double* group;
    std::int32_t *order1, *order2;
    pairsweep::PairBuffers perLane[kMostLanes];
};

template <class Blocks>
constexpr pairsweep::PairBuffers takePairBuffers(Blocks& blocks, const Call& c, std::int32_t D,
                                                 std::int32_t K1, std::int32_t K2,
                                                 pairsweep::RecursionBuffers held)
{
    ScratchCarver carver(allocateScratch<double>(
        blocks, pairsweep::pairBufferDoubles(c.full, D, c.T, K1, K2, held)));
    return pairsweep::carvePairBuffers(carver, c.full, D, c.T, K1, K2, held);
}

template <class Blocks>
constexpr RunScratch takeRunScratch(Blocks& blocks, const RunShape& s)
{
    using pairsweep::RecursionBuffers;
    const Call& c = s.c;
    RunScratch r{};
    if (s.lanes == 1) {
        r.perLane[0] = takePairBuffers(blocks, c, s.D, c.maxK1, c.maxK2, RecursionBuffers::All);
        return r;
    }
    r.group = allocateScratch<double>(blocks, s.groupDoubles);
    r.perLane[0] =
        takePairBuffers(blocks, c, s.D, c.maxK1, c.maxK2, RecursionBuffers::AllButPosteriors);
    r.perLane[0].transPosterior = r.group;
    r.order1 = allocateScratch<std::int32_t>(blocks, c.N1);
    r.order2 = allocateScratch<std::int32_t>(blocks, c.N2);
    for (std::int32_t l = 1; l < s.lanes; ++l)
        r.perLane[l] = takePairBuffers(blocks, c, s.D, s.most1, s.most2, RecursionBuffers::None);
    return r;
}

// The most blocks a call takes: its tables, then its run scratch, counted in
// each form and with each number of lanes.
constexpr int mostScratchBlocks()
{
    int most = 0;
    for (int form = 0; form < 2; ++form)
        for (std::int32_t lanes = 1; lanes <= kMostLanes; ++lanes) {
            Call c{};
            c.full = form == 1;
            const ScratchCount count = scratchCountOf([&](ScratchCount& blocks) {
                takeTables(blocks, c);
                takeRunScratch(blocks, RunShape{c, 0, 0, 0, lanes, 0});
            });
            most = std::max(most, count.blocks());
        }
    return most;
}

using ScratchBlocks = ScratchSet<mostScratchBlocks()>;

// Bytes of the run scratch for `lanes` pairs side by side.
std::int64_t runScratchBytes(const Call& c, std::int32_t D, std::int32_t most1,
                             std::int32_t most2, std::int32_t lanes)
{
    const RunShape shape = runShape(c, D, most1, most2, lanes);
    return scratchCountOf([&](ScratchCount& blocks) { takeRunScratch(blocks, shape); }).bytes();
}

// How many pairs go side by side: where there are recursion steps to share,
// within the lane budget (numeric/simd.h) beyond the scratch of one pair at
// a time; 1 runs them one at a time.
std::int32_t pairsSideBySide(const Call& c, std::int32_t D, std::int32_t most1,
                             std::int32_t most2)
{
    if (c.T < 2 || static_cast<std::int64_t>(c.N1) * c.N2 < 2) return 1;
    const std::int64_t onePair = runScratchBytes(c, D, most1, most2, 1);
    return lanesWithinBudget(pairsweep::widestLanes(), [&](int lanes) {
        return runScratchBytes(c, D, most1, most2, lanes) - onePair;
    });
}

// Indices 0 .. n-1 of a set in order of their state counts, then of index.
void orderByStates(const std::int32_t* stateCount, std::int32_t n, std::int32_t* order)
{
    for (std::int32_t h = 0; h < n; ++h) order[h] = h;
    std::sort(order, order + n, [stateCount](std::int32_t a, std::int32_t b) {
        return stateCount[a] != stateCount[b] ? stateCount[a] < stateCount[b] : a < b;
    });
}

// End of the run of equal state counts that starts at position `from` of order.
std::int32_t runEnd(const std::int32_t* stateCount, const std::int32_t* order, std::int32_t n,
                    std::int32_t from)
{
    std::int32_t end = from;
    while (end < n && stateCount[order[end]] == stateCount[order[from]]) ++end;
    return end;
}

// Every pair, `lanes` (2 or 4) at a time where that many share their state
// counts, the rest one by one in lane 0's buffers, whose posteriors lie in
// the group's block. The pairs are taken in order of (K1, K2) and then of
// their index: for each run of equal K1 in the first set and of equal K2 in
// the second, j outer and i inner, so each group is one run of equal counts.
void runPairsInLanes(const Sets& s, std::int32_t lanes, const RunScratch& r, mxArray* plhs[],
                     double* lowerBound)
{
    const std::int32_t N1 = s.c.N1, N2 = s.c.N2;
    std::int32_t* order1 = r.order1;
    std::int32_t* order2 = r.order2;
    orderByStates(s.first.stateCount, N1, order1);
    orderByStates(s.second.stateCount, N2, order2);
    const pairsweep::PairBuffers& w = r.perLane[0];

    std::int32_t held[kMostLanes];
    pairsweep::PairModels models[kMostLanes];
    pairsweep::PairOutputs outputs[kMostLanes];
    for (std::int32_t r1 = 0, end1 = 0; r1 < N1; r1 = end1) {
        end1 = runEnd(s.first.stateCount, order1, N1, r1);
        const std::int32_t K1 = s.first.stateCount[order1[r1]];
        for (std::int32_t r2 = 0, end2 = 0; r2 < N2; r2 = end2) {
            end2 = runEnd(s.second.stateCount, order2, N2, r2);
            const std::int32_t K2 = s.second.stateCount[order2[r2]];
            std::int32_t count = 0;
            for (std::int32_t q2 = r2; q2 < end2; ++q2)
                for (std::int32_t q1 = r1; q1 < end1; ++q1) {
                    const std::int32_t pair = order1[q1] + order2[q2] * N1;
                    // Without states the recursions compute nothing: one by one.
                    if (K1 == 0 || K2 == 0) {
                        runPair(s, pair, w, plhs, lowerBound);
                        continue;
                    }
                    held[count++] = pair;
                    if (count < lanes) continue;
                    for (std::int32_t l = 0; l < lanes; ++l) {
                        models[l] = pairModels(s, held[l] % N1, held[l] / N1);
                        outputs[l] = createPairOutputs(plhs, s.c, s.D, held[l], K2, lowerBound);
                    }
                    pairsweep::sweepPairGroup(lanes, pairCall(s), K1, K2, models, outputs,
                                              r.perLane, r.group);
                    count = 0;
                }
            for (std::int32_t l = 0; l < count; ++l) runPair(s, held[l], w, plhs, lowerBound);
        }
    }
}

}  // namespace

MEX_EXPORT void mexFunction(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[])
{
    hostKeepFreedPages();
    // MyToolbox:arrayProduct:nrhs and :nlhs are matched by callers' code:
    // these identifiers must never change.
    if (nrhs != kDiagonalInputs && nrhs != kFullInputs)
        raiseError("MyToolbox:arrayProduct:nrhs", "6 or 8 inputs required.");
    if (nlhs != OutputCount) raiseError("MyToolbox:arrayProduct:nlhs", "6 output required.");
    const Call c = checkCall(nrhs, prhs);

    // Per-HMM tables of references into the inputs, second set first; every
    // record is checked as it is read, before any output exists.
    ScratchBlocks blocks;
    const Tables tables = takeTables(blocks, c);
    const ModelTables &second = tables.second, &first = tables.first;
    Dimension dim;
    unpackSet(prhs[SecondSet], c.N2, c.maxK2, c.full, kSecondSet, second, dim);
    unpackSet(prhs[FirstSet], c.N1, c.maxK1, c.full, kFirstSet, first, dim);
    const std::int32_t D = dim.value;
    checkFullFormAndDimension(prhs, c, D, second.stateCount, tables.full);

    // From here on nothing fails.
    double* lowerBound = createOutputs(plhs, c);
    const std::int32_t most1 = mostStates(first, c.N1), most2 = mostStates(second, c.N2);
    const std::int32_t lanes = pairsSideBySide(c, D, most1, most2);
    const RunScratch run = takeRunScratch(blocks, runShape(c, D, most1, most2, lanes));
    const Sets sets{c, D, first, second, tables.full};
    if (lanes > 1)
        runPairsInLanes(sets, lanes, run, plhs, lowerBound);
    else
        for (std::int32_t pair = 0; pair < c.N1 * c.N2; ++pair)
            runPair(sets, pair, run.perLane[0], plhs, lowerBound);

    freeScratch(blocks);
}
