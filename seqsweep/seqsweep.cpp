// seqsweep: forward-backward pass of a variational-Bayes hidden Markov model
// with K states and Gaussian-Wishart emission posteriors, over N sequences.
//
//   [stateLogLik, statePosteriors, transitionStats, sequenceLogLik] =
//       seqsweep(sequences, K, N, D, maxT, means, scaleMatrices,
//                degreesOfFreedom, meanPrecisionScales, logDetTerms,
//                logConstant, initialWeights, transitionWeights)
//
// Every sum is a single running total from 0.0 in increasing index order
// (unless a comment says otherwise) and every product or quotient is evaluated
// in the order written, so results reproduce bit for bit on a given libm.
#include <cmath>
#include <cstddef>
#include <cstdint>

#include "arrays.h"

namespace {

using Index = std::ptrdiff_t;  // element offsets into outputs and parameter pages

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

// quadTerm(k, t) = nu_k * (x_t - m_k)' W_k (x_t - m_k) + D/kappa_k, the
// expectation of the quadratic form under the mean's Gaussian posterior.
// The form is summed as stored: column j of W_k against the centred vector,
// then the elementwise product with it, then the sum over j.
void quadraticTerms(const double* x, std::int32_t T, const Model& m, double* centred,
                    double* weighted, double* quadTerm)
{
    const std::int32_t K = m.K, D = m.D;
    const double meanTrace = static_cast<double>(D);
    for (std::int32_t k = 0; k < K; ++k) {
        const double* mean = m.means + static_cast<Index>(k) * D;
        const double* W = m.scale + static_cast<Index>(k) * D * D;
        const double nu = m.dof[k];
        const double trace = meanTrace / m.kappa[k];
        for (std::int32_t t = 0; t < T; ++t) {
            double* c = centred + static_cast<Index>(t) * D;
            double* w = weighted + static_cast<Index>(t) * D;
            for (std::int32_t d = 0; d < D; ++d)
                c[d] = x[t + static_cast<Index>(d) * T] - mean[d];
            double q = 0.0;
            for (std::int32_t j = 0; j < D; ++j) {
                const double* column = W + static_cast<Index>(j) * D;
                double s = 0.0;
                for (std::int32_t i = 0; i < D; ++i)
                    s = s + column[i] * c[i];
                w[j] = s * c[j];
                q = q + w[j];
            }
            quadTerm[k + static_cast<Index>(t) * K] = q * nu + trace;
        }
    }
}

// log rho_t(k) = (lambda_k - quadTerm(k, t)) * 0.5 - g, written to the
// sequence's entries of output 1 (state k at k, step t at t*stride).
void emissionLogLik(const double* quadTerm, std::int32_t T, const Model& m, double* logLik,
                    Index stride)
{
    const std::int32_t K = m.K;
    for (std::int32_t t = 0; t < T; ++t) {
        const double* q = quadTerm + static_cast<Index>(t) * K;
        double* out = logLik + static_cast<Index>(t) * stride;
        for (std::int32_t k = 0; k < K; ++k)
            out[k] = (m.logDet[k] - q[k]) * 0.5 - m.logConstant;
    }
}

// mu_t = the first largest log rho_t(k) (strict comparison: ties keep the
// earlier state, a later NaN is passed over), r_t(k) = exp(log rho_t(k) - mu_t).
void stepMaximaAndWeights(const double* logLik, Index stride, std::int32_t T, std::int32_t K,
                          double* stepMax, double* emitScaled)
{
    for (std::int32_t t = 0; t < T; ++t) {
        const double* v = logLik + static_cast<Index>(t) * stride;
        double mu = v[0];
        for (std::int32_t k = 1; k < K; ++k)
            if (v[k] > mu) mu = v[k];
        stepMax[t] = mu;
        double* r = emitScaled + static_cast<Index>(t) * K;
        for (std::int32_t k = 0; k < K; ++k)
            r[k] = std::exp(v[k] - mu);
    }
}

// Scaled forward recursion:
//   alphaRaw_0(k) = pi_k r_0(k),  alphaRaw_t(j) = (sum_i alpha_{t-1}(i) A(i, j)) r_t(j),
//   c_t = sum_k alphaRaw_t(k),    alpha_t = alphaRaw_t / c_t.
void forwardPass(const double* r, const double* pi, const double* A, std::int32_t T,
                 std::int32_t K, double* forwardRaw, double* forwardScaled, double* normalisers)
{
    for (std::int32_t t = 0; t < T; ++t) {
        const Index at = static_cast<Index>(t) * K;
        double* raw = forwardRaw + at;
        double* scaled = forwardScaled + at;
        const double* rt = r + at;
        if (t == 0) {
            for (std::int32_t k = 0; k < K; ++k)
                raw[k] = pi[k] * rt[k];
        } else {
            const double* previous = forwardScaled + at - K;
            for (std::int32_t j = 0; j < K; ++j) {
                const double* column = A + static_cast<Index>(j) * K;
                double s = 0.0;
                for (std::int32_t i = 0; i < K; ++i)
                    s = s + previous[i] * column[i];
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

// Scaled backward recursion with the posteriors and the transition sums:
//   p_j = beta_{t+1}(j) r_{t+1}(j),  b_t(i) = sum_j p_j A(i, j),
//   beta_t = b_t / c_{t+1},  gamma_t = alpha_t beta_t,
//   Xi(i, j) += ((A(i, j) alpha_t(i)) p_j) / c_{t+1}, for t = T-2 down to 0.
void backwardPassAndStatistics(const double* r, const double* A, const double* forwardScaled,
                               const double* normalisers, std::int32_t T, std::int32_t K,
                               double* p, double* backwardRaw, double* backwardScaled,
                               double* posteriors, double* transSum)
{
    const Index last = static_cast<Index>(T - 1) * K;
    for (std::int32_t k = 0; k < K; ++k) {
        backwardScaled[last + k] = 1.0;
        posteriors[last + k] = forwardScaled[last + k] * backwardScaled[last + k];
    }
    for (Index e = 0; e < static_cast<Index>(K) * K; ++e)
        transSum[e] = 0.0;

    for (std::int32_t t = T - 2; t >= 0; --t) {
        const Index at = static_cast<Index>(t) * K;
        const double* nextBeta = backwardScaled + at + K;
        const double* nextR = r + at + K;
        const double c = normalisers[t + 1];
        for (std::int32_t j = 0; j < K; ++j)
            p[j] = nextBeta[j] * nextR[j];

        // Row sums of A weighted by p, accumulated column by column so that
        // A is read contiguously; each b_t(i) still adds j = 0 .. K-1 in turn.
        double* b = backwardRaw + at;
        for (std::int32_t i = 0; i < K; ++i)
            b[i] = 0.0;
        for (std::int32_t j = 0; j < K; ++j) {
            const double* column = A + static_cast<Index>(j) * K;
            const double pj = p[j];
            for (std::int32_t i = 0; i < K; ++i)
                b[i] = b[i] + pj * column[i];
        }

        const double* alpha = forwardScaled + at;
        double* beta = backwardScaled + at;
        double* gamma = posteriors + at;
        for (std::int32_t i = 0; i < K; ++i)
            beta[i] = b[i] / c;
        for (std::int32_t i = 0; i < K; ++i)
            gamma[i] = alpha[i] * beta[i];

        for (std::int32_t j = 0; j < K; ++j) {
            const double* column = A + static_cast<Index>(j) * K;
            double* xi = transSum + static_cast<Index>(j) * K;
            const double pj = p[j];
            for (std::int32_t i = 0; i < K; ++i)
                xi[i] = ((column[i] * alpha[i]) * pj) / c + xi[i];
        }
    }
}

// log p(x_0 .. x_{T-1}) = sum_t (ln c_t + mu_t): each c_t was taken relative
// to the step maximum mu_t.
double sequenceLogLikelihood(const double* normalisers, const double* stepMax, std::int32_t T)
{
    double s = 0.0;
    for (std::int32_t t = 0; t < T; ++t)
        s = (std::log(normalisers[t]) + stepMax[t]) + s;
    return s;
}

// gamma_t(k) into output 2 (step t at t*stride) and Xi into a K-by-K page.
void writeStatistics(const double* posteriors, const double* transSum, std::int32_t T,
                     std::int32_t K, double* statePosteriors, Index stride, double* page)
{
    for (std::int32_t t = 0; t < T; ++t) {
        const double* gamma = posteriors + static_cast<Index>(t) * K;
        double* out = statePosteriors + static_cast<Index>(t) * stride;
        for (std::int32_t k = 0; k < K; ++k)
            out[k] = gamma[k];
    }
    for (Index e = 0; e < static_cast<Index>(K) * K; ++e)
        page[e] = transSum[e];
}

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
        quadraticTerms(x, T, model, s.centred, s.weighted, s.quadTerm);
        emissionLogLik(s.quadTerm, T, model, logLik, stepStride);
        stepMaximaAndWeights(logLik, stepStride, T, K, s.stepMax, s.emitScaled);

        forwardPass(s.emitScaled, model.initial, model.transition, T, K, s.forwardRaw,
                    s.forwardScaled, s.normalisers);
        backwardPassAndStatistics(s.emitScaled, model.transition, s.forwardScaled, s.normalisers,
                                  T, K, s.backwardTimesEmit, s.backwardRaw, s.backwardScaled,
                                  s.posteriors, s.transSum);
        writeStatistics(s.posteriors, s.transSum, T, K,
                        statePosteriors + static_cast<Index>(n) * K, stepStride,
                        transitionStats + static_cast<Index>(n) * K * K);
        sequenceLogLik[n] = sequenceLogLikelihood(s.normalisers, s.stepMax, T);
    }

    double* blocks[kScratchBuffers] = {
        s.quadTerm,       s.centred,     s.weighted,   s.forwardScaled,     s.forwardRaw,
        s.backwardScaled, s.backwardRaw, s.normalisers, s.emitScaled,       s.posteriors,
        s.transSum,       s.backwardTimesEmit, s.stepMax};
    for (double* block : blocks)
        mxFree(block);
}
