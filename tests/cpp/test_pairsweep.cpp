// pairsweep through its module file and our host: argument checks, the
// expected-emission examples, the recursion identities, edge shapes, memory,
// and a reference that repeats the module's operation order bit for bit.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "support.h"

using mexhost::Array;

namespace {

const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();
// Every accumulator in referencePair starts from D times this value, and the results are compared
// bit by bit, so a change in its last digit would show up in the tests. As a literal it does not
// depend on any library's log.
const double kLog2Pi = 1.8378770664093453;
// The identifier of argument errors found after the counts. Wrong input or output counts carry
// identifiers of their own.
const char* kInvalid = "seqsweep:invalidinput";

// Positions in the result's outputs, counted from zero. Bound is a numeric matrix and the others
// are cells. Several loops run from Bound or Initial up to Transitions, so the order and the lack
// of gaps matter.
enum Out { Bound, Initial, Occupancy, Means, Moments, Transitions };

// ---- models as the test describes them ----

struct State {
    std::vector<double> mean;  // D values
    std::vector<double> cov;   // D variances, or D*D column-major
    // makeCall sends this and logDet as inputs 8 and 7, and only for the second set. The emission
    // record carries neither, so in the first set they have no effect on a call.
    std::vector<double> inv;   // full form, second set: inverse covariance
    double logDet = 0;         // full form, second set
};

// K is taken from the number of states. Nothing here checks that A holds K*K values and prior K,
// so a test that changes states must change both with it.
struct Model {
    std::vector<double> A;      // K*K column-major, (a, k) from a to k
    std::vector<double> prior;  // K
    std::vector<State> states;
    // Kept apart from the length of the means, so a model can state a dimension that its vectors
    // do not have. It reaches the module only through emission records, so a model without states
    // passes none.
    double nin = 0;
    std::int32_t K() const { return static_cast<std::int32_t>(states.size()); }
};

// An empty vector becomes a 1-by-0 matrix, not a null pointer, so the field that holds it still
// counts as set.
Array row(const std::vector<double>& v) { return mexhost::matrix(1, static_cast<std::int32_t>(v.size()), v); }

Array emissionRecord(const State& s, double nin)
{
    Array e = mexhost::structArray(1, 1, {"centres", "covars", "nin"});
    mexhost::setField(e.get(), 0, "centres", row(s.mean));
    mexhost::setField(e.get(), 0, "covars", row(s.cov));
    mexhost::setField(e.get(), 0, "nin", mexhost::scalar(nin));
    return e;
}

// Builds the nested record from the inside out. Each finished Array is moved into its container,
// so the returned Array owns the whole tree and no separate handle to a part remains.
Array hmmRecord(const Model& m)
{
    Array r = mexhost::structArray(1, 1, {"A", "prior", "emit"});
    mexhost::setField(r.get(), 0, "A", mexhost::matrix(m.K(), m.K(), m.A));
    mexhost::setField(r.get(), 0, "prior", row(m.prior));
    std::vector<Array> emit;
    for (const State& s : m.states) emit.push_back(emissionRecord(s, m.nin));
    Array cell = mexhost::cell(1, m.K());
    for (std::int32_t k = 0; k < m.K(); ++k) mexhost::setCell(cell.get(), k, std::move(emit[k]));
    mexhost::setField(r.get(), 0, "emit", std::move(cell));
    return r;
}

// An empty list gives a 1-by-0 cell, which the module reads as a set without HMMs.
Array modelSet(const std::vector<Model>& ms)
{
    Array c = mexhost::cell(1, static_cast<std::int32_t>(ms.size()));
    for (std::size_t n = 0; n < ms.size(); ++n)
        mexhost::setCell(c.get(), static_cast<std::int32_t>(n), hmmRecord(ms[n]));
    return c;
}

// The eight inputs of a call; the last two only for the full form.
struct Call {
    // Owns the inputs, while args() lends raw pointers to them. Those pointers hold only as long
    // as the Call lives and its slots stay as they are, so call args() again after replacing an
    // input.
    std::vector<Array> in;
    std::vector<const mxArray*> args() const
    {
        std::vector<const mxArray*> a;
        for (const Array& x : in) a.push_back(x.get());
        return a;
    }
};

// Assembles the inputs in the module's order, counted from zero here: slot 2 is input 3, the
// length, and slots 4 and 5 are inputs 5 and 6, the state bounds. Bounds and length are doubles so
// that tests can pass fractions, NaN or values out of range.
Call makeCall(const std::vector<Model>& first, const std::vector<Model>& second, double T,
              double divisor, double maxK1, double maxK2, bool full)
{
    Call c;
    c.in.push_back(modelSet(first));
    c.in.push_back(modelSet(second));
    c.in.push_back(mexhost::scalar(T));
    c.in.push_back(mexhost::scalar(divisor));
    c.in.push_back(mexhost::scalar(maxK1));
    c.in.push_back(mexhost::scalar(maxK2));
    if (full) {
        Array logDets = mexhost::cell(1, static_cast<std::int32_t>(second.size()));
        Array invCovs = mexhost::cell(1, static_cast<std::int32_t>(second.size()));
        for (std::size_t j = 0; j < second.size(); ++j) {
            // One row per HMM, with its states one after another. With two states and D = 2 the
            // inverse row has 8 values, and state 1 begins at index 4. Log-determinants give one
            // value per state.
            std::vector<double> l, w;
            for (const State& s : second[j].states) {
                l.push_back(s.logDet);
                w.insert(w.end(), s.inv.begin(), s.inv.end());
            }
            mexhost::setCell(logDets.get(), static_cast<std::int32_t>(j), row(l));
            mexhost::setCell(invCovs.get(), static_cast<std::int32_t>(j), row(w));
        }
        c.in.push_back(std::move(logDets));
        c.in.push_back(std::move(invCovs));
    }
    return c;
}

// Zero for an empty set or for models without states, which makes the smallest bound that still
// admits them.
std::int32_t maxStates(const std::vector<Model>& ms)
{
    std::int32_t k = 0;
    for (const Model& m : ms) k = std::max(k, m.K());
    return k;
}

const mexhost::Module& pairsweep() { return testing_support::module("pairsweep"); }

// A successful call: every output and every cell is there, and nothing is
// left behind.
mexhost::CallResult run(const Call& c)
{
    // Asks for six outputs because the module accepts no other count.
    mexhost::CallResult r = pairsweep().call(6, c.args());
    EXPECT_TRUE(r.ok) << r.identifier << ": " << r.message;
    // A failed call returns no outputs, so the reads below would run past the end. The failure is
    // already recorded, and callers that index into the result assert r.ok themselves where it
    // matters.
    if (!r.ok) return r;
    EXPECT_EQ(r.leakedBlocks, 0u);
    // Each array the module creates must end up in an output. A helper array left over would be
    // counted here even if the host reclaims it.
    EXPECT_EQ(r.strayArrays, 0u);
    const std::size_t pairs = mxGetNumberOfElements(r.outputs[Bound].get());
    for (int o = Initial; o <= Transitions; ++o) {
        EXPECT_TRUE(mxIsCell(r.outputs[o].get()));
        EXPECT_EQ(mexhost::dims(r.outputs[o].get()), mexhost::dims(r.outputs[Bound].get()));
        for (std::size_t p = 0; p < pairs; ++p)
            EXPECT_NE(mxGetCell(r.outputs[o].get(), static_cast<mwIndex>(p)), nullptr) << o << " " << p;
    }
    return r;
}

// Uses the tightest state bounds the models allow. Tests about loose bounds call makeCall
// themselves.
mexhost::CallResult run(const std::vector<Model>& first, const std::vector<Model>& second, double T,
                        bool full, double divisor = 1.0)
{
    return run(makeCall(first, second, T, divisor, maxStates(first), maxStates(second), full));
}

// The pair number is the column-major index i + j*N1, with the first set running fastest. The
// pointer is borrowed from r and ends with it.
const mxArray* cellAt(const mexhost::CallResult& r, int out, std::int32_t pair)
{
    return mxGetCell(r.outputs[out].get(), pair);
}

std::vector<double> cellValues(const mexhost::CallResult& r, int out, std::int32_t pair = 0)
{
    return mexhost::values(cellAt(r, out, pair));
}

double bound(const mexhost::CallResult& r, std::int32_t pair = 0)
{
    return mexhost::values(r.outputs[Bound].get())[static_cast<std::size_t>(pair)];
}

// Compares representations, not values: 0 and -0 differ, and a NaN equals a NaN with the same
// bits. The test for empty keeps a possibly null data pointer away from memcmp.
bool sameBits(const std::vector<double>& x, const std::vector<double>& y)
{
    return x.size() == y.size() &&
           (x.empty() || std::memcmp(x.data(), y.data(), x.size() * sizeof(double)) == 0);
}

bool sameBits(double x, double y) { return std::memcmp(&x, &y, sizeof x) == 0; }

// Every output of two calls, dimensions and bits.
void expectIdentical(const mexhost::CallResult& x, const mexhost::CallResult& y)
{
    // A failed assertion leaves this helper only; the calling test goes on with its next
    // statement.
    ASSERT_TRUE(x.ok && y.ok);
    for (int o = Bound; o <= Transitions; ++o) {
        // Equal shapes first, so the cell count taken from x below is also right for y.
        ASSERT_EQ(mexhost::dims(x.outputs[o].get()), mexhost::dims(y.outputs[o].get()));
        // The bound is a plain matrix without cells, so it is compared as a whole and skips the
        // loop over cells.
        if (o == Bound) {
            EXPECT_TRUE(sameBits(mexhost::values(x.outputs[o].get()), mexhost::values(y.outputs[o].get())));
            continue;
        }
        const std::size_t n = mxGetNumberOfElements(x.outputs[o].get());
        for (std::size_t p = 0; p < n; ++p) {
            const mxArray* a = mxGetCell(x.outputs[o].get(), static_cast<mwIndex>(p));
            const mxArray* b = mxGetCell(y.outputs[o].get(), static_cast<mwIndex>(p));
            EXPECT_EQ(mexhost::dims(a), mexhost::dims(b)) << "output " << o + 1 << " cell " << p;
            EXPECT_TRUE(sameBits(mexhost::values(a), mexhost::values(b))) << "output " << o + 1 << " cell " << p;
        }
    }
}

// ---- model makers ----

State diagonalState(std::vector<double> mean, std::vector<double> var)
{
    // Leaves inv empty and logDet 0. For a second-set state of the full form the caller has to
    // fill them in.
    State s;
    s.mean = std::move(mean);
    s.cov = std::move(var);
    return s;
}

// With a single state, prior and transition are 1 and their logarithms 0. The chain then adds
// nothing of its own, and the bound shows the emission entry alone.
Model oneState(State s, double nin)
{
    Model m;
    m.A = {1};
    m.prior = {1};
    m.states = {std::move(s)};
    m.nin = nin;
    return m;
}

// Inverse and log-determinant of a small symmetric positive definite matrix
// (Gauss-Jordan without pivoting).
void invert(const std::vector<double>& S, std::int32_t D, std::vector<double>& inv, double& logDet)
{
    // Row operations that turn a into the identity turn b, which starts as the identity, into the
    // inverse.
    std::vector<double> a(S), b(static_cast<std::size_t>(D * D), 0.0);
    for (std::int32_t k = 0; k < D; ++k) b[k + k * D] = 1;
    logDet = 0;
    for (std::int32_t p = 0; p < D; ++p) {
        // Copied before the row is divided, since the division overwrites the pivot itself. The
        // determinant is the product of the pivots, so their logs add up: for {4, 2, 2, 3} the
        // pivots are 4 and 3 - 2 * 0.5 = 2, giving log 8. Positive definiteness keeps them above
        // zero.
        const double pivot = a[p + p * D];
        logDet += std::log(pivot);
        for (std::int32_t c = 0; c < D; ++c) {
            a[p + c * D] /= pivot;
            b[p + c * D] /= pivot;
        }
        for (std::int32_t r = 0; r < D; ++r) {
            if (r == p) continue;
            // Also a copy, because the first subtraction that reaches column p overwrites a[r + p
            // * D] while later columns still need the factor.
            const double f = a[r + p * D];
            for (std::int32_t c = 0; c < D; ++c) {
                a[r + c * D] -= f * a[p + c * D];
                b[r + c * D] -= f * b[p + c * D];
            }
        }
    }
    inv = b;
}

// A random HMM with normalised prior and transition rows and Gaussian states
// of dimension D: variances, or a full SPD covariance with its inverse.
Model randomModel(std::mt19937& rng, std::int32_t K, std::int32_t D, bool full)
{
    // The lower end of 0.1 keeps each prior and transition positive, so their logs are finite.
    // Tests that need a zero probability write it themselves. All draws come from the caller's
    // generator in a fixed order, so an added draw changes every later model of that test.
    std::uniform_real_distribution<double> u(0.1, 1.0), n(-2.0, 2.0);
    Model m;
    m.nin = D;
    m.A.assign(static_cast<std::size_t>(K * K), 0.0);
    for (std::int32_t a = 0; a < K; ++a) {
        double total = 0;
        // Sums the row while filling it. A row is a fixed a with k running, at stride K, because A
        // is column-major; the division that follows makes it sum to 1 up to rounding.
        for (std::int32_t k = 0; k < K; ++k) total += (m.A[a + k * K] = u(rng));
        for (std::int32_t k = 0; k < K; ++k) m.A[a + k * K] /= total;
    }
    double total = 0;
    for (std::int32_t a = 0; a < K; ++a) {
        m.prior.push_back(u(rng));
        total += m.prior.back();
    }
    for (double& p : m.prior) p /= total;
    for (std::int32_t a = 0; a < K; ++a) {
        State s;
        for (std::int32_t d = 0; d < D; ++d) s.mean.push_back(n(rng));
        if (!full) {
            // Variances lie between 0.3 and 1.2, away from zero, so their logs and reciprocals
            // stay moderate.
            for (std::int32_t d = 0; d < D; ++d) s.cov.push_back(u(rng) + 0.2);
        } else {
            std::vector<double> B(static_cast<std::size_t>(D * D));
            for (double& x : B) x = n(rng) * 0.5;
            s.cov.assign(static_cast<std::size_t>(D * D), 0.0);
            for (std::int32_t r = 0; r < D; ++r)
                for (std::int32_t c = 0; c < D; ++c) {
                    // The covariance is B B' plus 0.5 on the diagonal. B B' has no negative
                    // eigenvalue, so those of the sum are at least 0.5 before rounding, which is
                    // what invert needs to work without pivoting.
                    double v = r == c ? 0.5 : 0.0;
                    for (std::int32_t t = 0; t < D; ++t) v += B[r + t * D] * B[c + t * D];
                    s.cov[r + c * D] = v;
                }
            invert(s.cov, D, s.inv, s.logDet);
        }
        m.states.push_back(s);
    }
    return m;
}

// randomModel's chain with D-dimensional states whose covariances are
// diagonal but held as full matrices: quick to make at large D.
Model wideModel(std::mt19937& rng, std::int32_t K, std::int32_t D)
{
    std::uniform_real_distribution<double> u(0.3, 1.5), n(-2.0, 2.0);
    // Borrows the prior and transitions of a one-dimensional model. The states it draws are
    // overwritten below, apart from their number.
    Model m = randomModel(rng, K, 1, false);
    m.nin = D;
    for (State& s : m.states) {
        s.mean.resize(static_cast<std::size_t>(D));
        for (double& x : s.mean) x = n(rng);
        s.cov.assign(static_cast<std::size_t>(D) * D, 0.0);
        s.inv.assign(static_cast<std::size_t>(D) * D, 0.0);
        s.logDet = 0.0;
        for (std::int32_t d = 0; d < D; ++d) {
            const double v = u(rng);
            // Just the diagonal is written, at d + d*D, the rest having been set to zero above.
            // The inverse is then the reciprocal and the log-determinant a sum of logs, which
            // avoids invert's cubic work at D in the hundreds.
            s.cov[d + d * static_cast<std::size_t>(D)] = v;
            s.inv[d + d * static_cast<std::size_t>(D)] = 1.0 / v;
            s.logDet += std::log(v);
        }
    }
    return m;
}

// ---- reference: every step written out plainly, in the module's operation order ----

struct PairResult {
    // The vectors use the column-major layouts of the module's output cells, so they can be
    // compared with those value by value and without reordering.
    double bound = 0;
    std::vector<double> initial, occupancy, means, moments, transitions;
};

double logSumExp(const double* x, std::int32_t len)
{
    // The largest term is subtracted before exp and added back after log. For {-1000, -1000} both
    // exponentials become 1 and the result is -1000 + log 2, where exp(-1000) alone would be 0.
    // With no terms m and s are 0, and log(0) gives -Inf; the bound for K2 = 0 relies on that.
    double m = len > 0 ? x[0] : 0.0;
    for (std::int32_t e = 1; e < len; ++e)
        if (x[e] > m) m = x[e];
    double s = 0.0;
    for (std::int32_t e = 0; e < len; ++e) s = s + std::exp(x[e] - m);
    return std::log(s) + m;
}

// Floating-point sums depend on their order and the results are compared by bits, so the order of
// additions and the grouping in parentheses are part of the expectation. T must already be
// truncated to an integer.
PairResult referencePair(const Model& h1, const Model& h2, std::int32_t T, double divisor, bool full,
                         std::int32_t D)
{
    const std::int32_t K1 = h1.K(), K2 = h2.K();
    const std::size_t cells = static_cast<std::size_t>(K1 * K2);
    // Here a, the first-set state, runs fastest and b slowest, with the dimensions between them.
    // The responsibilities further down are the other way round, with b fastest.
    std::vector<double> E(cells), weight(cells), means(cells * D), moments(cells * D * (full ? D : 1));
    for (std::int32_t b = 0; b < K2; ++b)
        for (std::int32_t a = 0; a < K1; ++a) {
            const State& s1 = h1.states[a];
            const State& s2 = h2.states[b];
            double acc;
            if (!full) {
                // Diagonal form: after D * log(2 pi), each dimension adds its log variance, its
                // variance ratio and its squared mean difference in turn, before the next
                // dimension starts.
                acc = D * kLog2Pi;
                for (std::int32_t d = 0; d < D; ++d) {
                    acc = acc + std::log(s2.cov[d]);
                    acc = acc + s1.cov[d] / s2.cov[d];
                    const double diff = s1.mean[d] - s2.mean[d];
                    acc = acc + (diff * diff) / s2.cov[d];
                }
            } else {
                // Full form: the log-determinant is given and enters once, followed by the trace
                // and then the quadratic form.
                acc = D * kLog2Pi + s2.logDet;
                for (std::int32_t f = 0; f < D; ++f)
                    for (std::int32_t e = 0; e < D; ++e) acc = acc + s2.inv[e + f * D] * s1.cov[e + f * D];
                // The quadratic form goes column by column: t is the dot product of the mean
                // difference with column f of the inverse, then scaled by md[f]. Multiplying in
                // another order could change the last bits.
                std::vector<double> md(static_cast<std::size_t>(D));
                for (std::int32_t e = 0; e < D; ++e) md[e] = s1.mean[e] - s2.mean[e];
                for (std::int32_t f = 0; f < D; ++f) {
                    double t = 0;
                    for (std::int32_t e = 0; e < D; ++e) t = t + md[e] * s2.inv[e + f * D];
                    acc = acc + t * md[f];
                }
            }
            // Turns the accumulated sum into the expected log-likelihood of first-set state a
            // under second-set state b.
            E[a + b * K1] = acc * (-0.5);
            // A weight of exactly 1 leaves the occupancy's bits unchanged when it is multiplied in
            // at the end.
            weight[a + b * K1] = 1.0;
            for (std::int32_t d = 0; d < D; ++d) {
                // The moments are those of the first set's state and do not depend on b; they are
                // repeated for each second-set state.
                means[a + d * K1 + b * K1 * D] = s1.mean[d];
                if (!full)
                    moments[a + d * K1 + b * K1 * D] = s1.mean[d] * s1.mean[d] + s1.cov[d];
                else
                    for (std::int32_t e = 0; e < D; ++e)
                        moments[a + e * K1 + d * K1 * D + b * K1 * D * D] =
                            s1.mean[d] * s1.mean[e] + s1.cov[e + d * D];
            }
        }
    // Written as a negation so that a NaN divisor counts as different from 1. It then divides, and
    // each entry becomes NaN.
    if (!(divisor == 1))
        for (double& e : E) e = e / divisor;

    // Backward recursion.
    std::vector<double> F(cells, 0.0), Fn(cells), terms(cells), norm(static_cast<std::size_t>(K1));
    // Slot s holds the probabilities for step s of moving to c, given the previous second-set
    // state b and the first-set state k. Slot 0 stays empty, and the minimum size of 1 covers T =
    // 0.
    std::vector<std::vector<double>> post(static_cast<std::size_t>(std::max(T, 1)));
    // Runs from the last step back to step 1, starting from F = 0 because nothing follows the last
    // step. For T = 0 or 1 the body does not run and F stays zero.
    for (std::int32_t s = T - 1; s >= 1; --s) {
        post[s].assign(static_cast<std::size_t>(K2 * K2 * K1), 0.0);
        for (std::int32_t b = 0; b < K2; ++b) {
            for (std::int32_t c = 0; c < K2; ++c)
                for (std::int32_t k = 0; k < K1; ++k)
                    terms[c + k * K2] = (std::log(h2.A[b + c * K2]) + E[k + c * K1]) + F[k + c * K1];
            // For each k the K2 candidates lie next to each other in terms, which is why c is the
            // fast index there. A forbidden transition enters as log 0 = -Inf and contributes
            // exp(-Inf) = 0 beside a finite term.
            for (std::int32_t k = 0; k < K1; ++k) norm[k] = logSumExp(terms.data() + k * K2, K2);
            for (std::int32_t a = 0; a < K1; ++a) {
                double sum = 0;
                // The first chain is averaged, not optimised: its transition probabilities weight
                // the log-sums of the step. The result is what the remaining steps contribute from
                // the state pair (a, b).
                for (std::int32_t k = 0; k < K1; ++k) sum = sum + h1.A[a + k * K1] * norm[k];
                Fn[a + b * K1] = sum;
            }
            // Has to happen before the next b, because terms and norm are reused for it. Dividing
            // by the sum in the log domain makes the K2 values for a given b and k add up to 1
            // apart from rounding.
            for (std::int32_t k = 0; k < K1; ++k)
                for (std::int32_t c = 0; c < K2; ++c)
                    post[s][b + c * K2 + k * K2 * K2] = std::exp(terms[c + k * K2] - norm[k]);
        }
        // Replaced only after the whole step, since the terms for each b read all of F from the
        // step that follows.
        F = Fn;
    }

    // Initial step.
    PairResult r;
    std::vector<double> resp(cells), summed(cells), prop(cells), trans(cells);
    for (std::int32_t b = 0; b < K2; ++b)
        for (std::int32_t a = 0; a < K1; ++a)
            terms[b + a * K2] = (std::log(h2.prior[b]) + E[a + b * K1]) + F[a + b * K1];
    for (std::int32_t a = 0; a < K1; ++a) norm[a] = logSumExp(terms.data() + a * K2, K2);
    r.bound = 0;
    // With K1 = 0 there is nothing to add and the bound is 0. With K2 = 0 each norm is -Inf, so
    // positive priors make the bound -Inf.
    for (std::int32_t a = 0; a < K1; ++a) r.bound = r.bound + h1.prior[a] * norm[a];
    for (std::int32_t b = 0; b < K2; ++b)
        for (std::int32_t a = 0; a < K1; ++a)
            resp[b + a * K2] = h1.prior[a] * std::exp(terms[b + a * K2] - norm[a]);
    // Summing the joint weights over the first-set state leaves the distribution of the second-set
    // state at step 0. These weights total 1 when both models are normalised.
    r.initial.assign(static_cast<std::size_t>(K2), 0.0);
    for (std::int32_t b = 0; b < K2; ++b) {
        double sum = 0;
        for (std::int32_t a = 0; a < K1; ++a) sum = sum + resp[b + a * K2];
        r.initial[b] = sum;
    }
    r.transitions.assign(static_cast<std::size_t>(K2 * K2), 0.0);
    // Step 0 counts towards the occupancy, so the running total starts from it and the forward
    // steps add to it.
    summed = resp;

    // Forward steps.
    for (std::int32_t s = 1; s < T; ++s) {
        // Moves the first chain one step ahead while the second stays at b. prop is finished here
        // for all b and k, because the loop over c overwrites resp.
        for (std::int32_t b = 0; b < K2; ++b)
            for (std::int32_t k = 0; k < K1; ++k) {
                double sum = 0;
                for (std::int32_t a = 0; a < K1; ++a) sum = sum + resp[b + a * K2] * h1.A[a + k * K1];
                prop[b + k * K2] = sum;
            }
        for (std::int32_t c = 0; c < K2; ++c) {
            for (std::int32_t b = 0; b < K2; ++b)
                for (std::int32_t k = 0; k < K1; ++k)
                    trans[b + k * K2] = prop[b + k * K2] * post[s][b + c * K2 + k * K2 * K2];
            for (std::int32_t b = 0; b < K2; ++b) {
                double sum = 0;
                for (std::int32_t k = 0; k < K1; ++k) sum = sum + trans[b + k * K2];
                // The new sum is the left operand and the earlier total the right one. Over the
                // steps each (b, c) entry collects its expected transitions; the entries add up to
                // T - 1 for normalised models.
                r.transitions[b + c * K2] = sum + r.transitions[b + c * K2];
            }
            // Fills row c of the next step's weights by summing out the state that was left.
            // Writing into resp is possible at this point because nothing below reads its previous
            // values.
            for (std::int32_t k = 0; k < K1; ++k) {
                double sum = 0;
                for (std::int32_t b = 0; b < K2; ++b) sum = sum + trans[b + k * K2];
                resp[c + k * K2] = sum;
            }
        }
        for (std::size_t q = 0; q < cells; ++q) summed[q] = summed[q] + resp[q];
    }

    // Statistics.
    const std::int32_t per = full ? D * D : D;
    r.occupancy.assign(static_cast<std::size_t>(K2), 0.0);
    r.means.assign(static_cast<std::size_t>(K2 * D), 0.0);
    r.moments.assign(static_cast<std::size_t>(K2 * per), 0.0);
    // Each statistic weights the first set's moments by the time the pair of states is expected to
    // be occupied, summed over the steps. The loop over a is innermost to keep the order of
    // additions.
    for (std::int32_t b = 0; b < K2; ++b) {
        double sum = 0;
        for (std::int32_t a = 0; a < K1; ++a) sum = sum + summed[b + a * K2] * weight[a + b * K1];
        r.occupancy[b] = sum;
        for (std::int32_t d = 0; d < D; ++d) {
            double m = 0;
            for (std::int32_t a = 0; a < K1; ++a) m = m + summed[b + a * K2] * means[a + d * K1 + b * K1 * D];
            r.means[b + d * K2] = m;
        }
        for (std::int32_t q = 0; q < per; ++q) {
            double m = 0;
            // Weighted second moments are not divided by the occupancy, nor are the means. A state
            // occupied for 3 steps with mean 2 reports 6.
            for (std::int32_t a = 0; a < K1; ++a)
                m = m + summed[b + a * K2] * moments[a + q * K1 + b * K1 * per];
            r.moments[b + q * K2] = m;
        }
    }
    return r;
}

// Checks every pair against the plain computation, results by bits and most shapes by their
// extents. The shape of the second moments is not compared here; tests on empty models and on D =
// 0 look at it.
void expectMatchesReference(const mexhost::CallResult& r, const std::vector<Model>& first,
                            const std::vector<Model>& second, std::int32_t T, double divisor, bool full,
                            std::int32_t D)
{
    ASSERT_TRUE(r.ok);
    const std::int32_t N1 = static_cast<std::int32_t>(first.size());
    for (std::size_t j = 0; j < second.size(); ++j)
        for (std::size_t i = 0; i < first.size(); ++i) {
            const std::int32_t pair = static_cast<std::int32_t>(i) + static_cast<std::int32_t>(j) * N1;
            const PairResult ref = referencePair(first[i], second[j], T, divisor, full, D);
            const std::int32_t K2 = second[j].K();
            // Adds the pair's indices to the message of a failure, since the loop repeats the same
            // expectations for each pair.
            SCOPED_TRACE("pair " + std::to_string(i) + "," + std::to_string(j));
            EXPECT_TRUE(sameBits(bound(r, pair), ref.bound)) << bound(r, pair) << " vs " << ref.bound;
            EXPECT_TRUE(sameBits(cellValues(r, Initial, pair), ref.initial));
            EXPECT_TRUE(sameBits(cellValues(r, Occupancy, pair), ref.occupancy));
            EXPECT_TRUE(sameBits(cellValues(r, Means, pair), ref.means));
            EXPECT_TRUE(sameBits(cellValues(r, Moments, pair), ref.moments));
            EXPECT_TRUE(sameBits(cellValues(r, Transitions, pair), ref.transitions));
            EXPECT_EQ(mexhost::dims(cellAt(r, Initial, pair)), (std::vector<std::int32_t>{1, K2}));
            EXPECT_EQ(mexhost::dims(cellAt(r, Occupancy, pair)), (std::vector<std::int32_t>{K2, 1}));
            EXPECT_EQ(mexhost::dims(cellAt(r, Means, pair)), (std::vector<std::int32_t>{K2, D}));
            EXPECT_EQ(mexhost::dims(cellAt(r, Transitions, pair)), (std::vector<std::int32_t>{K2, K2}));
        }
}

double sum(const std::vector<double>& v)
{
    double s = 0;
    for (double x : v) s += x;
    return s;
}

}  // namespace

// ---------------------------------------------------------------------------
// Counts, cells and scalars, checked in this order.

TEST(PairsweepChecks, CountsThenCellsThenScalarsInOrder)
{
    Model h = oneState(diagonalState({0}, {1}), 1);
    // Valid in all eight inputs, so each prefix or replacement below introduces just the errors it
    // means to.
    Call c = makeCall({h}, {h}, 2, 1, 1, 1, true);
    const auto args = c.args();
    auto with = [&](std::size_t n) { return std::vector<const mxArray*>(args.begin(), args.begin() + n); };

    // Both counts are wrong here, one output and seven inputs. The identifier shows that the input
    // count is examined first.
    auto seven = pairsweep().call(1, with(7));
    EXPECT_EQ(seven.identifier, "MyToolbox:arrayProduct:nrhs");
    EXPECT_EQ(seven.message, "6 or 8 inputs required.");
    for (std::size_t n : {0u, 5u, 7u}) EXPECT_EQ(pairsweep().call(6, with(n)).identifier, "MyToolbox:arrayProduct:nrhs");
    // With six valid inputs, any output count other than 6 is refused, whether too low or too
    // high.
    for (int nlhs : {0, 1, 5, 7}) {
        auto r = pairsweep().call(nlhs, with(6));
        EXPECT_EQ(r.identifier, "MyToolbox:arrayProduct:nlhs");
        EXPECT_EQ(r.message, "6 output required.");
    }

    Array notCell = mexhost::scalar(1), int32Scalar = mexhost::numeric(mxINT32_CLASS, {1, 1});
    // The complex array has an imaginary part of zero and must be refused all the same: what
    // counts is how it is stored, not its value.
    Array single = mexhost::numeric(mxSINGLE_CLASS, {1, 1}), complex = mexhost::complexArray({1, 1}, {1}, {0});
    Array chars = mexhost::text("x");
    struct Case {
        // Slots and the arrays put into them. Where two slots are bad, the message tells which
        // check runs first: with slots 0 and 1 both wrong, the first argument is the one reported.
        std::vector<std::pair<std::size_t, const mxArray*>> replace;
        const char* message;
    };
    const std::vector<Case> cases = {
        {{{0, notCell.get()}, {1, notCell.get()}}, "1st arg must be cell"},
        {{{1, notCell.get()}, {2, int32Scalar.get()}}, "2nd arg must be cell"},
        {{{2, int32Scalar.get()}, {3, single.get()}}, "arg must be scalar."},
        {{{3, single.get()}}, "arg must be scalar."},
        {{{4, complex.get()}}, "arg must be scalar."},
        {{{5, int32Scalar.get()}}, "arg must be scalar."},
        {{{4, chars.get()}}, "arg must be scalar."},
    };
    for (const Case& k : cases) {
        auto in = with(6);
        for (const auto& [slot, value] : k.replace) in[slot] = value;
        auto r = pairsweep().call(6, in);
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(r.identifier, kInvalid);
        EXPECT_EQ(r.message, k.message);
        // The refusal must come before the module creates any array, so nothing has to be
        // reclaimed.
        EXPECT_EQ(r.arraysCreated, 0u);
    }
}

namespace {

// A valid full-form call to mutate: first set one 2-state HMM, second set a
// 2-state and a 1-state HMM, D = 2.
Call baseCall(bool full)
{
    // The fixed seed makes the models repeat from run to run. T is 3 and both bounds are 2,
    // matching the largest models, so lowering a bound to 1 is enough to break it.
    std::mt19937 rng(7);
    std::vector<Model> first = {randomModel(rng, 2, 2, full)};
    std::vector<Model> second = {randomModel(rng, 2, 2, full), randomModel(rng, 1, 2, full)};
    return makeCall(first, second, 3, 1, 2, 2, full);
}

// Returns a pointer borrowed from the Call. The set number is also the input slot, 0 or 1.
mxArray* recordOf(Call& c, int set, std::int32_t h) { return mxGetCell(c.in[set].get(), h); }

mxArray* emissionOf(Call& c, int set, std::int32_t h, std::int32_t state)
{
    return mxGetCell(mxGetField(recordOf(c, set, h), 0, "emit"), state);
}

// A copy of a struct without one of its fields.
Array without(const mxArray* s, std::vector<std::string> names, const std::string& drop)
{
    // Builds a new struct from the fields that remain. The values are duplicated because the new
    // struct takes ownership of what it is given while the original still owns its own. The list
    // must name the fields to keep as well as the one to drop.
    std::vector<std::string> kept;
    for (const auto& n : names)
        if (n != drop) kept.push_back(n);
    Array r = mexhost::structArray(1, 1, kept);
    for (const auto& n : kept) mexhost::setField(r.get(), 0, n.c_str(), mexhost::duplicate(mxGetField(s, 0, n.c_str())));
    return r;
}

void dropRecordField(Call& c, int set, std::int32_t h, const char* field)
{
    // The copy is complete before the cell element is replaced, so it does not refer to the old
    // record. Pointers obtained from that record earlier should not be used afterwards.
    mexhost::setCell(c.in[set].get(), h, without(recordOf(c, set, h), {"A", "prior", "emit"}, field));
}

void dropEmissionField(Call& c, int set, std::int32_t h, std::int32_t state, const char* field)
{
    // emit is borrowed from inside the record, so replacing its element changes the call's input
    // in place.
    mxArray* emit = mxGetField(recordOf(c, set, h), 0, "emit");
    mexhost::setCell(emit, state, without(mxGetCell(emit, state), {"centres", "covars", "nin"}, field));
}

void setRecordField(Call& c, int set, std::int32_t h, const char* field, Array v)
{
    mexhost::setField(recordOf(c, set, h), 0, field, std::move(v));
}

void setEmissionField(Call& c, int set, std::int32_t h, std::int32_t state, const char* field, Array v)
{
    mexhost::setField(emissionOf(c, set, h, state), 0, field, std::move(v));
}

struct CheckCase {
    // Turned into the test name by checkName, so two texts that differ only in punctuation would
    // collide.
    const char* what;
    bool full;
    // Applied to a fresh baseCall for each test, so a change never reaches another row.
    std::function<void(Call&)> mutate;
    const char* message;  // nullptr: the call succeeds
};

// GoogleTest finds this by argument-dependent lookup, which is why it stands in the namespace of
// CheckCase.
void PrintTo(const CheckCase& c, std::ostream* os) { *os << c.what; }

std::string checkName(const ::testing::TestParamInfo<CheckCase>& info)
{
    std::string name;
    // Replaces whatever is not a letter or digit, so "T 2^31" becomes T_2_31. The cast matters
    // because isalnum is undefined for negative char values.
    for (const char* c = info.param.what; *c; ++c) name += std::isalnum(static_cast<unsigned char>(*c)) ? *c : '_';
    return name;
}

class PairsweepInputChecks : public ::testing::TestWithParam<CheckCase> {};

const int First = 0, Second = 1;

// Slots count from zero while the messages count inputs from one: slot 4 is input 5, maxK1.
void setScalar(Call& c, int slot, double v) { c.in[static_cast<std::size_t>(slot)] = mexhost::scalar(v); }

const char* kT = "input 3 (T) must be finite, not negative and within the 32-bit range.";
const char* kMaxK1 = "input 5 (maxK1) must be finite, not negative and within the 32-bit range.";
const char* kMaxK2 = "input 6 (maxK2) must be finite, not negative and within the 32-bit range.";

}  // namespace

TEST_P(PairsweepInputChecks, RejectsBeforeCreatingAnything)
{
    const CheckCase& k = GetParam();
    Call c = baseCall(k.full);
    k.mutate(c);
    auto r = pairsweep().call(6, c.args());
    // Rows without a message are accepted inputs. They guard against checks that are too strict,
    // such as one that insists on a row for prior.
    if (!k.message) {
        EXPECT_TRUE(r.ok) << r.message;
        EXPECT_EQ(r.leakedBlocks, 0u);
        return;
    }
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.identifier, kInvalid);
    EXPECT_EQ(r.message, k.message);
    // A large count must be refused before it is used to size anything, and a bad record before
    // the outputs exist.
    EXPECT_EQ(r.arraysCreated, 0u);
    EXPECT_TRUE(r.outputs.empty());
}

INSTANTIATE_TEST_SUITE_P(
    Table, PairsweepInputChecks,
    ::testing::Values(
        CheckCase{"valid diagonal", false, [](Call&) {}, nullptr},
        CheckCase{"valid full", true, [](Call&) {}, nullptr},
        // Scalars that carry counts.
        CheckCase{"T negative", false, [](Call& c) { setScalar(c, 2, -1); }, kT},
        CheckCase{"T just below zero", false, [](Call& c) { setScalar(c, 2, -0.5); }, kT},
        CheckCase{"T NaN", false, [](Call& c) { setScalar(c, 2, kNaN); }, kT},
        CheckCase{"T infinite", false, [](Call& c) { setScalar(c, 2, kInf); }, kT},
        CheckCase{"T 2^31", false, [](Call& c) { setScalar(c, 2, 2147483648.0); }, kT},
        CheckCase{"T before maxK1", false, [](Call& c) { setScalar(c, 2, kNaN); setScalar(c, 4, -1); }, kT},
        CheckCase{"maxK1 negative", false, [](Call& c) { setScalar(c, 4, -3); }, kMaxK1},
        CheckCase{"maxK1 NaN", false, [](Call& c) { setScalar(c, 4, kNaN); }, kMaxK1},
        CheckCase{"maxK2 infinite", false, [](Call& c) { setScalar(c, 5, kInf); }, kMaxK2},
        CheckCase{"maxK2 2^31", false, [](Call& c) { setScalar(c, 5, 2147483648.0); }, kMaxK2},
        CheckCase{"divisor is not checked", false, [](Call& c) { setScalar(c, 3, -kInf); }, nullptr},
        // Empty and sparse scalars have no first element as mxGetScalar reads it.
        CheckCase{"T empty", false, [](Call& c) { c.in[2] = mexhost::matrix(0, 0); }, "arg must not be empty."},
        CheckCase{"divisor 0x1", false, [](Call& c) { c.in[3] = mexhost::matrix(0, 1); }, "arg must not be empty."},
        CheckCase{"maxK1 sparse [0 2]", false, [](Call& c) { c.in[4] = mexhost::sparseMatrix(1, 2, {2}); },
                  "arg must not be sparse."},
        CheckCase{"maxK2 empty sparse", true, [](Call& c) { c.in[5] = mexhost::sparseMatrix(0, 0, {}); },
                  "arg must not be sparse."},
        // Sizes the index arithmetic reaches.
        CheckCase{"N1*N2 beyond 32 bits", false,
                  [](Call& c) { c.in[0] = mexhost::cell(1, 50000); c.in[1] = mexhost::cell(1, 50000); },
                  "inputs 1 and 2 (N1*N2) must be within the 32-bit range."},
        CheckCase{"N1*maxK1 beyond 32 bits", false,
                  [](Call& c) { c.in[0] = mexhost::cell(1, 2); setScalar(c, 4, 1.5e9); },
                  "inputs 1 and 5 (N1*maxK1) must be within the 32-bit range."},
        CheckCase{"N2*maxK2 beyond 32 bits", false, [](Call& c) { setScalar(c, 5, 1.5e9); },
                  "inputs 2 and 6 (N2*maxK2) must be within the 32-bit range."},
        CheckCase{"T*maxK2*maxK2*maxK1 beyond 32 bits", false,
                  [](Call& c) { setScalar(c, 2, 1e6); setScalar(c, 4, 100); setScalar(c, 5, 100); },
                  "inputs 3, 5 and 6 (T*maxK2*maxK2*maxK1) must be within the 32-bit range."},
        CheckCase{"T = 0 sized as T = 1", false,
                  [](Call& c) { setScalar(c, 2, 0); setScalar(c, 4, 2000); setScalar(c, 5, 2000); },
                  "inputs 3, 5 and 6 (T*maxK2*maxK2*maxK1) must be within the 32-bit range."},
        CheckCase{"maxK1*D*maxK2 beyond 32 bits", false,
                  [](Call& c) {
                      // One second-set HMM of one state with D = 3000 and no first-set state.
                      Model h = oneState(diagonalState(std::vector<double>(3000, 0.0), std::vector<double>(3000, 1.0)), 3000);
                      // No states and so no emission record: D comes from the second set alone.
                      Model empty;
                      c.in[0] = modelSet({empty});
                      c.in[1] = modelSet({h});
                      // 1e6 * 3000 * 1 = 3e9 exceeds 2^31 - 1, while N1*maxK1 = 1e6 and
                      // T*maxK2*maxK2*maxK1 = 3e6 stay below it. This product is therefore the
                      // first to fail.
                      setScalar(c, 4, 1e6);
                      setScalar(c, 5, 1);
                  },
                  "inputs 1, 2, 5 and 6 (maxK1*D*maxK2) must be within the 32-bit range."},
        CheckCase{"maxK1*D*D*maxK2 beyond 32 bits", true,
                  [](Call& c) {
                      // D = 15000 from the second set alone: its covariances are never read.
                      State s = diagonalState(std::vector<double>(15000, 0.0), {});
                      // Its mean has 15000 values and its covariance none, which the full form
                      // accepts in the second set.
                      Model h = oneState(s, 15000);
                      c.in[0] = mexhost::cell(1, 0);
                      c.in[1] = modelSet({h});
                      // 10 * 15000 * 15000 * 10 = 2.25e10 is out of range. Inputs 7 and 8 still
                      // come from the base call with D = 2, so the expected message also shows
                      // that sizes are checked before the elements of invCovs.
                      setScalar(c, 4, 10);
                      setScalar(c, 5, 10);
                  },
                  "inputs 1, 2, 5 and 6 (maxK1*D*D*maxK2) must be within the 32-bit range."},
        // HMM records, second set first.
        CheckCase{"record not a struct", false, [](Call& c) { mexhost::setCell(c.in[0].get(), 0, mexhost::scalar(1)); },
                  "input 1 (hmms1): each element must be a struct with fields A, prior and emit."},
        CheckCase{"record unset", false, [](Call& c) { c.in[1] = mexhost::cell(1, 1); },
                  "input 2 (hmms2): each element must be a struct with fields A, prior and emit."},
        CheckCase{"record empty struct", false,
                  [](Call& c) { mexhost::setCell(c.in[0].get(), 0, mexhost::structArray(0, 0, {"A", "prior", "emit"})); },
                  "input 1 (hmms1): each element must be a struct with fields A, prior and emit."},
        CheckCase{"record without emit", false, [](Call& c) { dropRecordField(c, Second, 1, "emit"); },
                  "input 2 (hmms2): each element must be a struct with fields A, prior and emit."},
        CheckCase{"second set read before first", false,
                  [](Call& c) { dropRecordField(c, First, 0, "A"); dropRecordField(c, Second, 1, "prior"); },
                  "input 2 (hmms2): each element must be a struct with fields A, prior and emit."},
        CheckCase{"A int32", false, [](Call& c) { setRecordField(c, First, 0, "A", mexhost::numeric(mxINT32_CLASS, {2, 2})); },
                  "input 1 (hmms1): field A must be a real double K-by-K matrix."},
        CheckCase{"A complex", false,
                  [](Call& c) { setRecordField(c, Second, 0, "A", mexhost::complexArray({2, 2}, {1, 0, 0, 1}, {})); },
                  "input 2 (hmms2): field A must be a real double K-by-K matrix."},
        CheckCase{"A not square", false, [](Call& c) { setRecordField(c, First, 0, "A", mexhost::matrix(2, 3)); },
                  "input 1 (hmms1): field A must be a real double K-by-K matrix."},
        CheckCase{"A three-dimensional", false, [](Call& c) { setRecordField(c, First, 0, "A", mexhost::array({2, 1, 2})); },
                  "input 1 (hmms1): field A must be a real double K-by-K matrix."},
        CheckCase{"more states than maxK1", false, [](Call& c) { setScalar(c, 4, 1.9); },
                  "input 1 (hmms1): each HMM must have at most maxK1 (input 5) states."},
        CheckCase{"more states than maxK2", true, [](Call& c) { setScalar(c, 5, 1); },
                  "input 2 (hmms2): each HMM must have at most maxK2 (input 6) states."},
        CheckCase{"prior short", false, [](Call& c) { setRecordField(c, Second, 0, "prior", mexhost::scalar(1)); },
                  "input 2 (hmms2): field prior must be a real double with at least K values."},
        CheckCase{"prior logical", false,
                  [](Call& c) { setRecordField(c, First, 0, "prior", mexhost::numeric(mxLOGICAL_CLASS, {1, 2})); },
                  "input 1 (hmms1): field prior must be a real double with at least K values."},
        CheckCase{"prior as a column", false, [](Call& c) { setRecordField(c, First, 0, "prior", mexhost::matrix(2, 1, {0.5, 0.5})); },
                  nullptr},
        CheckCase{"emit not a cell", false, [](Call& c) { setRecordField(c, First, 0, "emit", mexhost::matrix(1, 2)); },
                  "input 1 (hmms1): field emit must be a cell with at least K elements."},
        CheckCase{"emit short", false, [](Call& c) { setRecordField(c, Second, 0, "emit", mexhost::cell(1, 1)); },
                  "input 2 (hmms2): field emit must be a cell with at least K elements."},
        CheckCase{"emission unset", false, [](Call& c) { setRecordField(c, First, 0, "emit", mexhost::cell(2, 1)); },
                  "input 1 (hmms1): each emit element must be a struct with fields centres, covars and nin."},
        CheckCase{"emission not a struct", false,
                  [](Call& c) { mexhost::setCell(mxGetField(recordOf(c, Second, 0), 0, "emit"), 1, mexhost::scalar(0)); },
                  "input 2 (hmms2): each emit element must be a struct with fields centres, covars and nin."},
        CheckCase{"emission without nin", false, [](Call& c) { dropEmissionField(c, First, 0, 1, "nin"); },
                  "input 1 (hmms1): each emit element must be a struct with fields centres, covars and nin."},
        CheckCase{"emission without covars", true, [](Call& c) { dropEmissionField(c, Second, 1, 0, "covars"); },
                  "input 2 (hmms2): each emit element must be a struct with fields centres, covars and nin."},
        CheckCase{"nin int32", false,
                  [](Call& c) { setEmissionField(c, First, 0, 0, "nin", mexhost::numeric(mxINT32_CLASS, {1, 1})); },
                  "input 1 (hmms1): field nin must be a real double, finite, not negative and within the 32-bit range."},
        CheckCase{"nin empty", false, [](Call& c) { setEmissionField(c, Second, 0, 1, "nin", mexhost::matrix(0, 0)); },
                  "input 2 (hmms2): field nin must be a real double, finite, not negative and within the 32-bit range."},
        CheckCase{"nin NaN", false, [](Call& c) { setEmissionField(c, Second, 0, 0, "nin", mexhost::scalar(kNaN)); },
                  "input 2 (hmms2): field nin must be a real double, finite, not negative and within the 32-bit range."},
        CheckCase{"nin negative", false, [](Call& c) { setEmissionField(c, First, 0, 0, "nin", mexhost::scalar(-2)); },
                  "input 1 (hmms1): field nin must be a real double, finite, not negative and within the 32-bit range."},
        CheckCase{"nin 2^31", false, [](Call& c) { setEmissionField(c, First, 0, 0, "nin", mexhost::scalar(2147483648.0)); },
                  "input 1 (hmms1): field nin must be a real double, finite, not negative and within the 32-bit range."},
        CheckCase{"nin differs between the sets", false,
                  [](Call& c) { setEmissionField(c, First, 0, 1, "nin", mexhost::scalar(1)); },
                  "input 1 (hmms1): field nin must be the same in every emission record of both sets."},
        CheckCase{"nin differs within the second set", false,
                  [](Call& c) { setEmissionField(c, Second, 1, 0, "nin", mexhost::scalar(3)); },
                  "input 2 (hmms2): field nin must be the same in every emission record of both sets."},
        CheckCase{"nin values truncating to the same D", false,
                  [](Call& c) {
                      // 2.9 and 2.2 both truncate to 2, the D of the other records, so they agree.
                      // In the second value the 7 is ignored because only the first element is
                      // read.
                      setEmissionField(c, First, 0, 1, "nin", mexhost::scalar(2.9));
                      setEmissionField(c, Second, 0, 0, "nin", mexhost::matrix(1, 2, {2.2, 7}));
                  },
                  nullptr},
        CheckCase{"centres short", false, [](Call& c) { setEmissionField(c, Second, 1, 0, "centres", mexhost::scalar(0)); },
                  "input 2 (hmms2): field centres must be a real double with at least D values."},
        CheckCase{"centres single", false,
                  [](Call& c) { setEmissionField(c, First, 0, 0, "centres", mexhost::numeric(mxSINGLE_CLASS, {1, 2})); },
                  "input 1 (hmms1): field centres must be a real double with at least D values."},
        CheckCase{"diagonal covars short", false,
                  [](Call& c) { setEmissionField(c, Second, 0, 1, "covars", mexhost::scalar(1)); },
                  "input 2 (hmms2): field covars must be a real double with at least D values."},
        CheckCase{"diagonal covars of first set short", false,
                  [](Call& c) { setEmissionField(c, First, 0, 1, "covars", mexhost::scalar(1)); },
                  "input 1 (hmms1): field covars must be a real double with at least D values."},
        CheckCase{"full covars of first set hold only D values", true,
                  [](Call& c) { setEmissionField(c, First, 0, 0, "covars", mexhost::matrix(1, 2, {1, 1})); },
                  "input 1 (hmms1): field covars must be a real double with at least D*D values."},
        CheckCase{"full covars of second set of any class", true,
                  [](Call& c) { setEmissionField(c, Second, 0, 0, "covars", mexhost::text("unused")); }, nullptr},
        // Inputs 7 and 8 of the full form.
        CheckCase{"logDets not a cell", true, [](Call& c) { c.in[6] = mexhost::matrix(1, 2); },
                  "input 7 (logDets) must be a cell with at least N2 elements."},
        CheckCase{"logDets short", true, [](Call& c) { c.in[6] = mexhost::cell(1, 1); },
                  "input 7 (logDets) must be a cell with at least N2 elements."},
        CheckCase{"invCovs short", true, [](Call& c) { c.in[7] = mexhost::cell(1, 1); },
                  "input 8 (invCovs) must be a cell with at least N2 elements."},
        CheckCase{"logDets element short", true, [](Call& c) { mexhost::setCell(c.in[6].get(), 0, mexhost::scalar(0)); },
                  "input 7 (logDets): element j must be a real double with at least K2(j) values."},
        CheckCase{"logDets element unset", true,
                  [](Call& c) {
                      Array l = mexhost::cell(1, 2);
                      // Duplicated because the original element still belongs to the cell in slot
                      // 6, which is replaced next. Element 1 of the new cell stays unset and must
                      // be reported as bad.
                      mexhost::setCell(l.get(), 0, mexhost::duplicate(mxGetCell(c.in[6].get(), 0)));
                      c.in[6] = std::move(l);
                  },
                  "input 7 (logDets): element j must be a real double with at least K2(j) values."},
        CheckCase{"invCovs element short", true,
                  [](Call& c) { mexhost::setCell(c.in[7].get(), 1, mexhost::matrix(1, 3)); },
                  "input 8 (invCovs): element j must be a real double with at least K2(j)*D*D values."},
        CheckCase{"invCovs element int32", true,
                  [](Call& c) { mexhost::setCell(c.in[7].get(), 0, mexhost::numeric(mxINT32_CLASS, {2, 2, 2})); },
                  "input 8 (invCovs): element j must be a real double with at least K2(j)*D*D values."},
        CheckCase{"logDets checked before invCovs", true,
                  [](Call& c) { mexhost::setCell(c.in[7].get(), 0, mexhost::scalar(0)); c.in[6] = mexhost::cell(1, 1); },
                  "input 7 (logDets) must be a cell with at least N2 elements."}),
    checkName);

// ---------------------------------------------------------------------------
// Expected emission log-likelihoods, seen through one-state HMMs where the
// bound is T * emitLogLik(0, 0) and the statistics are T times the first
// set's moments.

namespace {

// The worked D = 2 example: m1 = (1, 2), s1 = (0.5, 2), m2 = 0, s2 = (1, 4).
std::pair<Model, Model> workedExample(bool full)
{
    State s1 = diagonalState({1, 2}, {0.5, 2});
    State s2 = diagonalState({0, 0}, {1, 4});
    if (full) {
        s1.cov = {0.5, 0, 0, 2};
        // Left empty on purpose of the case: the full form takes the second set's covariance
        // through its inverse and log-determinant alone.
        s2.cov = {};
        // The inverse of diag(1, 4), whose determinant is 4.
        s2.inv = {1, 0, 0, 0.25};
        s2.logDet = std::log(4.0);
    }
    return {oneState(s1, 2), oneState(s2, 2)};
}

}  // namespace

TEST(PairsweepEmissions, WorkedExampleInBothFormsGivesTheSameEntry)
{
    const double c = kLog2Pi;
    // The accumulator in each form's own order.
    double diag = 2 * c;
    diag = diag + std::log(1.0);
    diag = diag + 0.5 / 1;
    diag = diag + 1.0 / 1;
    diag = diag + std::log(4.0);
    diag = diag + 2.0 / 4;
    diag = diag + 4.0 / 4;
    double full = 2 * c + std::log(4.0);
    // The four products of the inverse with the first covariance, in column order: 0.5, 0, 0 and
    // 0.5, a trace of 1. The two lines after it add the quadratic form, 1 * 1 and 0.5 * 2.
    for (double t : {1 * 0.5, 0 * 0.0, 0 * 0.0, 0.25 * 2}) full = full + t;
    full = full + (0 + 1 * 1.0 + 2 * 0.0) * 1;
    full = full + (0 + 1 * 0.0 + 2 * 0.25) * 2;
    // The trace is 0.5 + 0.5 = 1 and the quadratic form 1 + 1 = 2, which together give the 3.
    const double closed = -0.5 * (2 * c + 3 + std::log(4.0));

    for (bool isFull : {false, true}) {
        SCOPED_TRACE(isFull ? "full" : "diagonal");
        auto [h1, h2] = workedExample(isFull);
        const double entry = (isFull ? full : diag) * -0.5;
        EXPECT_NEAR(entry, closed, 1e-14);
        // T = 1: the bound is the entry itself, exactly.
        auto one = run({h1}, {h2}, 1, isFull);
        // Spelled out as the module computes it, from log prior plus entry plus an empty future,
        // weighted by the first prior. The log-sum-exp of a single term returns that term.
        EXPECT_TRUE(sameBits(bound(one), 0 + 1 * ((std::log(1.0) + entry) + 0)));
        // Divisor 2 halves the entry and leaves the moments (1.5, 6) alone.
        auto halved = run({h1}, {h2}, 1, isFull, 2.0);
        // Halving changes only the exponent of the number, so exact equality can be asked for. The
        // divisor acts on the emission entry alone, as the moments below show.
        EXPECT_TRUE(sameBits(bound(halved), entry / 2));
        EXPECT_EQ(cellValues(halved, Means), (std::vector<double>{1, 2}));
        if (isFull)
            EXPECT_EQ(cellValues(halved, Moments), (std::vector<double>{1.5, 2, 2, 6}));
        else
            EXPECT_EQ(cellValues(halved, Moments), (std::vector<double>{1.5, 6}));
        // T = 3: three copies of the entry.
        auto three = run({h1}, {h2}, 3, isFull);
        // A tolerance is needed here, since the three entries are added one by one and closed is
        // calculated in another order.
        EXPECT_NEAR(bound(three), 3 * closed, 1e-13);
    }
}

TEST(PairsweepEmissions, OneDimensionStandardNormals)
{
    Model h = oneState(diagonalState({0}, {1}), 1);
    auto r = run({h}, {h}, 1, false);
    // The log variance and the mean difference are 0 and the variance ratio is 1, so the
    // accumulator is log(2 pi) + 1.
    EXPECT_TRUE(sameBits(bound(r), (kLog2Pi + 1) * -0.5));
    EXPECT_EQ(cellValues(r, Means), std::vector<double>{0});
    EXPECT_EQ(cellValues(r, Moments), std::vector<double>{1});
}

TEST(PairsweepEmissions, DivisorOfOneOrNaN)
{
    std::mt19937 rng(3);
    for (bool full : {false, true}) {
        std::vector<Model> first = {randomModel(rng, 2, 2, full)}, second = {randomModel(rng, 3, 2, full)};
        auto plain = run(first, second, 4, full, 1.0);
        expectMatchesReference(plain, first, second, 4, 1.0, full, 2);
        // 1 + 2^-52 is not 1: the entries are divided, and change.
        auto nearOne = run(first, second, 4, full, 1.0 + 0x1p-52);
        // This divisor is the double next after 1, so a comparison with a tolerance would treat it
        // as 1 and miss the division.
        expectMatchesReference(nearOne, first, second, 4, 1.0 + 0x1p-52, full, 2);
        EXPECT_FALSE(sameBits(bound(plain), bound(nearOne)));
        auto nan = run(first, second, 4, full, kNaN);
        ASSERT_TRUE(nan.ok);
        // NaN entries run through the recursion into each output, statistics included, instead of
        // being replaced or skipped.
        EXPECT_TRUE(std::isnan(bound(nan)));
        for (int o : {Initial, Occupancy, Means, Moments, Transitions})
            for (double v : cellValues(nan, o)) EXPECT_TRUE(std::isnan(v)) << "output " << o + 1;
    }
}

TEST(PairsweepEmissions, DimensionZero)
{
    State s1 = diagonalState({}, {}), s2 = diagonalState({}, {});
    auto diag = run({oneState(s1, 0)}, {oneState(s2, 0)}, 3, false);
    // Every entry is -0 (0 * c * -0.5), so the bound adds zeros.
    EXPECT_EQ(bound(diag), 0.0);
    // A D of 0 keeps its extent in the shape, giving 1-by-0 and not an empty 0-by-0.
    EXPECT_EQ(mexhost::dims(cellAt(diag, Means, 0)), (std::vector<std::int32_t>{1, 0}));
    EXPECT_EQ(mexhost::dims(cellAt(diag, Moments, 0)), (std::vector<std::int32_t>{1, 0}));
    // The statistics of the chain do not need a dimension: with one state and T = 3 the occupancy
    // is still 3.
    EXPECT_EQ(cellValues(diag, Occupancy), std::vector<double>{3});

    // In the full form the log-determinant is an input and enters the entry even for D = 0, giving
    // -0.375.
    s2.logDet = 0.75;
    auto full = run({oneState(s1, 0)}, {oneState(s2, 0)}, 1, true);
    EXPECT_TRUE(sameBits(bound(full), -0.5 * 0.75));
    EXPECT_EQ(mexhost::dims(cellAt(full, Moments, 0)), (std::vector<std::int32_t>{1, 0, 0}));

    // No emission record at all: D is 0.
    Model none;
    auto empty = run({none}, {none}, 2, true);
    // Without any state K2 and D are both 0, and the three-dimensional shape is kept because only
    // trailing extents of 1 are dropped.
    EXPECT_EQ(mexhost::dims(cellAt(empty, Means, 0)), (std::vector<std::int32_t>{0, 0}));
    EXPECT_EQ(mexhost::dims(cellAt(empty, Moments, 0)), (std::vector<std::int32_t>{0, 0, 0}));
}

TEST(PairsweepEmissions, FirstSetMomentsAreTheSameForEverySecondSetState)
{
    std::mt19937 rng(11);
    for (bool full : {false, true}) {
        // One first-set state means each weighted sum has a single product, so occupancy times
        // moment must match bit for bit.
        Model h1 = randomModel(rng, 1, 3, full);
        Model h2 = randomModel(rng, 4, 3, full);
        auto r = run({h1}, {h2}, 5, full);
        const auto occ = cellValues(r, Occupancy), means = cellValues(r, Means), mom = cellValues(r, Moments);
        const std::vector<double>& m = h1.states[0].mean;
        const std::vector<double>& S = h1.states[0].cov;
        for (std::int32_t b = 0; b < 4; ++b)
            for (std::int32_t d = 0; d < 3; ++d) {
                EXPECT_TRUE(sameBits(means[b + d * 4], occ[b] * m[d]));
                if (!full) {
                    EXPECT_TRUE(sameBits(mom[b + d * 4], occ[b] * (m[d] * m[d] + S[d])));
                } else {
                    // With K2 = 4 and D = 3, e advances by 4 and d by 4 * 3 = 12 in the output,
                    // while the covariance uses e + d*3.
                    for (std::int32_t e = 0; e < 3; ++e)
                        EXPECT_TRUE(sameBits(mom[b + e * 4 + d * 12], occ[b] * (m[d] * m[e] + S[e + d * 3])));
                }
            }
    }
}

// ---------------------------------------------------------------------------
// Recursions and statistics.

TEST(PairsweepStatistics, OneStateClosedForms)
{
    for (bool full : {false, true})
        for (std::int32_t T : {1, 2, 5, 40}) {
            SCOPED_TRACE(std::string(full ? "full T=" : "diagonal T=") + std::to_string(T));
            auto [h1, h2] = workedExample(full);
            auto one = run({h1}, {h2}, 1, full);
            auto r = run({h1}, {h2}, T, full);
            // The bound is a sum of T rounded additions, so its tolerance grows with T. The
            // statistics below are small exact numbers and are compared without one.
            EXPECT_NEAR(bound(r), T * bound(one), 1e-12 * T);
            EXPECT_EQ(cellValues(r, Initial), std::vector<double>{1});
            EXPECT_EQ(cellValues(r, Occupancy), std::vector<double>{double(T)});
            // A sequence of T steps has T - 1 transitions, none for T = 1.
            EXPECT_EQ(cellValues(r, Transitions), std::vector<double>{double(T - 1)});
            EXPECT_EQ(cellValues(r, Means), (std::vector<double>{1.0 * T, 2.0 * T}));
            if (full)
                EXPECT_EQ(cellValues(r, Moments), (std::vector<double>{1.5 * T, 2.0 * T, 2.0 * T, 6.0 * T}));
            else
                EXPECT_EQ(cellValues(r, Moments), (std::vector<double>{1.5 * T, 6.0 * T}));
        }
}

TEST(PairsweepStatistics, SumsOfNormalisedModels)
{
    std::mt19937 rng(5);
    for (bool full : {false, true})
        for (std::int32_t T : {1, 2, 7}) {
            std::vector<Model> first = {randomModel(rng, 3, 2, full), randomModel(rng, 1, 2, full)};
            std::vector<Model> second = {randomModel(rng, 2, 2, full), randomModel(rng, 4, 2, full)};
            auto r = run(first, second, T, full);
            ASSERT_TRUE(r.ok);
            // Two models in each set give four pairs. Normalised priors and rows make the initial
            // distribution sum to 1, the occupancy to T and the transitions to T - 1, whatever the
            // state counts are.
            for (std::int32_t p = 0; p < 4; ++p) {
                EXPECT_NEAR(sum(cellValues(r, Initial, p)), 1, 1e-12);
                EXPECT_NEAR(sum(cellValues(r, Occupancy, p)), T, 1e-11);
                EXPECT_NEAR(sum(cellValues(r, Transitions, p)), T - 1, 1e-11);
                EXPECT_TRUE(std::isfinite(bound(r, p)));
            }
        }
}

TEST(PairsweepStatistics, LengthZeroRunsAsLengthOne)
{
    std::mt19937 rng(9);
    for (bool full : {false, true}) {
        std::vector<Model> first = {randomModel(rng, 3, 2, full)}, second = {randomModel(rng, 2, 2, full)};
        auto zero = run(first, second, 0, full);
        auto one = run(first, second, 1, full);
        // A length of 0 is accepted and treated as a single step, so both calls must agree in each
        // output and shape.
        expectIdentical(zero, one);
        // No forward step: no transitions, and the state sums are the initial ones.
        EXPECT_EQ(cellValues(one, Transitions), std::vector<double>(4, 0.0));
        EXPECT_TRUE(sameBits(cellValues(one, Occupancy), cellValues(one, Initial)));
        // A length of 2.9 is 2, and a length given as a matrix is its first element.
        Call c = makeCall(first, second, 2.9, 1, 3, 2, full);
        Call m = makeCall(first, second, 2, 1, 3, 2, full);
        // Only the first element, 2, is read; the others are present to show that they have no
        // influence.
        m.in[2] = mexhost::matrix(2, 2, {2, 8, 9, 10});
        expectIdentical(run(c), run(m));
        expectMatchesReference(run(c), first, second, 2, 1, full, 2);
    }
}

TEST(PairsweepStatistics, EmptyModelsAndEmptySets)
{
    std::mt19937 rng(13);
    Model none;
    // Has no effect on the call, because nin travels in emission records and this model has none.
    // D = 2 comes from the other set.
    none.nin = 2;
    for (bool full : {false, true}) {
        Model h = randomModel(rng, 3, 2, full);
        // K1 = 0: bound 0 and zero statistics of the second set's shapes.
        auto k1 = run({none, h}, {h}, 4, full);
        EXPECT_EQ(bound(k1, 0), 0.0);
        EXPECT_EQ(cellValues(k1, Initial, 0), std::vector<double>(3, 0.0));
        EXPECT_EQ(cellValues(k1, Occupancy, 0), std::vector<double>(3, 0.0));
        EXPECT_EQ(cellValues(k1, Means, 0), std::vector<double>(6, 0.0));
        EXPECT_EQ(cellValues(k1, Moments, 0), std::vector<double>(full ? 12 : 6, 0.0));
        EXPECT_EQ(cellValues(k1, Transitions, 0), std::vector<double>(9, 0.0));
        EXPECT_EQ(mexhost::dims(cellAt(k1, Moments, 0)), (full ? std::vector<std::int32_t>{3, 2, 2} : std::vector<std::int32_t>{3, 2}));
        expectMatchesReference(k1, {none, h}, {h}, 4, 1, full, 2);

        // K2 = 0: empty statistics, and a bound of -Inf for positive priors.
        auto k2 = run({h}, {none, h}, 4, full);
        // The log-sum over no states is log 0, and a positive prior times -Inf stays -Inf.
        EXPECT_EQ(bound(k2, 0), -kInf);
        EXPECT_EQ(mexhost::dims(cellAt(k2, Initial, 0)), (std::vector<std::int32_t>{1, 0}));
        EXPECT_EQ(mexhost::dims(cellAt(k2, Occupancy, 0)), (std::vector<std::int32_t>{0, 1}));
        EXPECT_EQ(mexhost::dims(cellAt(k2, Means, 0)), (std::vector<std::int32_t>{0, 2}));
        EXPECT_EQ(mexhost::dims(cellAt(k2, Moments, 0)), (full ? std::vector<std::int32_t>{0, 2, 2} : std::vector<std::int32_t>{0, 2}));
        EXPECT_EQ(mexhost::dims(cellAt(k2, Transitions, 0)), (std::vector<std::int32_t>{0, 0}));
        expectMatchesReference(k2, {h}, {none, h}, 4, 1, full, 2);

        // Empty sets: the other set is still checked, and no pair is visited.
        auto n1 = run(makeCall({}, {h, h}, 3, 1, 0, 3, full));
        // The outputs still have the N1-by-N2 shape, here 0 by 2, although they hold no elements.
        EXPECT_EQ(mexhost::dims(n1.outputs[Bound].get()), (std::vector<std::int32_t>{0, 2}));
        EXPECT_EQ(mexhost::dims(n1.outputs[Moments].get()), (std::vector<std::int32_t>{0, 2}));
        auto n2 = run(makeCall({h}, {}, 3, 1, 3, 0, full));
        EXPECT_EQ(mexhost::dims(n2.outputs[Transitions].get()), (std::vector<std::int32_t>{1, 0}));
        Call bad = makeCall({}, {h}, 3, 1, 0, 3, full);
        // The bad record is in the last state of an HMM that no pair would visit, so the error
        // proves that checking does not depend on pairs.
        mexhost::setField(emissionOf(bad, Second, 0, 2), 0, "nin", mexhost::scalar(-1));
        EXPECT_EQ(pairsweep().call(6, bad.args()).message,
                  "input 2 (hmms2): field nin must be a real double, finite, not negative and within the 32-bit range.");
    }
}

TEST(PairsweepStatistics, UnreachableStateAddsExactZeros)
{
    // State 1 of the second set has prior 0 and no transition into it; the
    // results are those of the model without it, with zeros in its place.
    std::mt19937 rng(17);
    for (bool full : {false, true}) {
        std::vector<Model> first = {randomModel(rng, 2, 2, full), randomModel(rng, 3, 2, full)};
        Model small = randomModel(rng, 2, 2, full);
        Model big = small;
        const State extra = randomModel(rng, 1, 2, full).states[0];
        // Placed in the middle, not at the end, so that an index mistake would shift the results
        // of the last state.
        big.states = {small.states[0], extra, small.states[1]};
        big.prior = {small.prior[0], 0.0, small.prior[1]};
        const auto& a = small.A;  // 2-by-2: (0,0) (1,0) (0,1) (1,1)
        // Column-major, so the middle three values are the transitions into state 1, all zero. Its
        // own row, 0.3, 0 and 0.7, is normalised, yet it is never used with any weight.
        big.A = {a[0], 0.3, a[1], 0.0, 0.0, 0.0, a[2], 0.7, a[3]};
        auto rs = run(first, {small}, 6, full);
        auto rb = run(first, {big}, 6, full);
        ASSERT_TRUE(rs.ok && rb.ok);
        expectMatchesReference(rb, first, {big}, 6, 1, full, 2);
        // Maps the state numbers of small to those of big: 0 stays 0 and 1 becomes 2.
        const std::vector<std::int32_t> keep = {0, 2};
        for (std::int32_t p = 0; p < 2; ++p) {
            // Equal to the last bit because the extra state adds exp(-Inf) = 0 to each sum and
            // does not alter the largest term.
            EXPECT_TRUE(sameBits(bound(rs, p), bound(rb, p)));
            const auto ini = cellValues(rb, Initial, p), occ = cellValues(rb, Occupancy, p),
                       tr = cellValues(rb, Transitions, p), mu = cellValues(rb, Means, p);
            EXPECT_EQ(ini[1], 0.0);
            EXPECT_EQ(occ[1], 0.0);
            for (std::int32_t b = 0; b < 2; ++b) {
                EXPECT_TRUE(sameBits(ini[keep[b]], cellValues(rs, Initial, p)[b]));
                EXPECT_TRUE(sameBits(occ[keep[b]], cellValues(rs, Occupancy, p)[b]));
                for (std::int32_t d = 0; d < 2; ++d)
                    EXPECT_TRUE(sameBits(mu[keep[b] + d * 3], cellValues(rs, Means, p)[b + d * 2]));
                for (std::int32_t c = 0; c < 2; ++c)
                    EXPECT_TRUE(sameBits(tr[keep[b] + keep[c] * 3], cellValues(rs, Transitions, p)[b + c * 2]));
                // Column 1 holds transitions into the extra state, so it must be exactly zero for
                // each of the reachable states.
                EXPECT_EQ(tr[keep[b] + 1 * 3], 0.0);
            }
        }
    }
}

TEST(PairsweepStatistics, LargerBoundsChangeNothing)
{
    std::mt19937 rng(19);
    for (bool full : {false, true}) {
        std::vector<Model> first = {randomModel(rng, 3, 2, full), randomModel(rng, 1, 2, full),
                                    randomModel(rng, 2, 2, full)};
        std::vector<Model> second = {randomModel(rng, 2, 2, full), randomModel(rng, 3, 2, full)};
        auto tight = run(makeCall(first, second, 5, 0.5, 3, 3, full));
        // 10.7 is truncated to 10. The bounds size the scratch memory and must not enter the
        // results, so all outputs have to match while the peak grows.
        auto loose = run(makeCall(first, second, 5, 0.5, 10.7, 10, full));
        expectIdentical(tight, loose);
        expectMatchesReference(tight, first, second, 5, 0.5, full, 2);
        EXPECT_GT(loose.peakScratchBytes, tight.peakScratchBytes);
    }
    // The largest first-set bound the checks let through, with an empty
    // first set and maxK2 = 0 keeping every product in range: the buffers
    // that follow the bound (16 GB) are beyond the host's limit, and the
    // call ends in its out-of-memory error; nothing is sized from the
    // bound's square.
    Model none;
    none.nin = 2;
    mexhost::setMemoryLimit(std::size_t{1} << 30);
    // N1 = 0 and maxK2 = 0 make each checked product zero, which lets maxK1 = 2^31 - 1 through. At
    // 8 bytes a double, one buffer of that length is about 16 GB, against a limit of 1 GiB.
    Call hugeCall = makeCall({}, {none}, 5, 1, 2147483647, 0, false);
    auto huge = pairsweep().call(6, hugeCall.args());
    // Reset before the checks, so that a failing one cannot leave the limit in force for later
    // tests.
    mexhost::setMemoryLimit(0);
    EXPECT_FALSE(huge.ok);
    EXPECT_EQ(huge.identifier, "MATLAB:nomem");
}

TEST(PairsweepStatistics, ScratchIsSizedByTheBoundsOnly)
{
    // Tables and work buffers, all live at once: their total is the peak, the
    // same whatever models fill the bounds and however many pairs there are
    // beyond the tables.
    std::mt19937 rng(23);
    for (SimdPath path : testing_support::kSimdPaths)
      for (bool full : {false, true}) {
        // Holds the chosen path for this pass of the loop. The expectations below use taken(), the
        // path in effect, not the one asked for.
        testing_support::ForcedSimdPath forced(path);
        SCOPED_TRACE(testing_support::pathName(forced.taken()));
        const std::size_t N1 = 2, N2 = 3, maxK1 = 4, maxK2 = 3, T = 6, D = 2;
        std::vector<Model> first, second;
        // Model i has 1 + i states, so the largest first-set model has N1 = 2 and the largest
        // second-set model N2 = 3, the values K1 and K2 take below. maxK1 = 4 is larger, which
        // separates buffers sized by the bound from those sized by the models.
        for (std::size_t i = 0; i < N1; ++i) first.push_back(randomModel(rng, 1 + i, D, full));
        for (std::size_t j = 0; j < N2; ++j) second.push_back(randomModel(rng, 1 + j, D, full));
        auto r = run(makeCall(first, second, T, 1, maxK1, maxK2, full));
        const std::size_t p = sizeof(double*), cells = maxK1 * maxK2;
        const std::size_t moments = cells * (full ? D * D : D) + (full ? D : 0);
        // With 8-byte pointers the second set takes 3 * (4 + 16 + 48) = 204 bytes and the first 2
        // * (4 + 16 + 64) = 168, so 372 in the diagonal form. The full form adds two pointers per
        // second-set HMM, 48 bytes.
        std::size_t tables = N2 * (4 + 2 * p + 2 * maxK2 * p) + N1 * (4 + 2 * p + 2 * maxK1 * p);
        if (full) tables += 2 * N2 * p;
        const std::size_t posteriors = T * maxK2 * maxK2 * maxK1;
        // For the diagonal form cells is 12 and moments 24, so this is 8 * (120 + 24 + 4 + 24) =
        // 1376 bytes.
        std::size_t buffers = 8 * (10 * cells + cells * D + maxK1 + moments);
        // Pairs side by side: both sets' orders; for every lane but the
        // first (which shares the one-pair buffers) step-0 and statistics
        // buffers, and one group's lane-fast block, all sized by the most
        // states of each set (K1 <= 2, K2 <= 3); the block also holds the
        // posteriors of a pair on its own.
        const std::size_t lanes = static_cast<std::size_t>(lanesOnPath(forced.taken()));
        // One lane needs the posteriors in full size, 6 * 3 * 3 * 4 = 216 doubles or 1728 bytes.
        // The diagonal total is then 372 + 1376 + 1728 = 3476.
        if (lanes == 1) {
            buffers += 8 * posteriors;
        } else {
            // Continuing the diagonal example with two lanes: 20 bytes for the orders, 8 * 68 =
            // 544 for the second lane's buffers and 2 * 8 * 183 = 2928 for the block, 5240 bytes
            // in total with tables and one-pair buffers.
            const std::size_t K1 = N1, K2 = N2, groupCells = K1 * K2;
            const std::size_t laneMoments = groupCells * (full ? D * D : D) + (full ? D : 0);
            buffers += 4 * (N1 + N2);
            buffers += (lanes - 1) * 8 * (7 * groupCells + groupCells * D + K1 + laneMoments);
            buffers += lanes * 8 *
                       (K1 * K1 + 2 * K2 * K2 + K1 + K2 + 8 * groupCells + T * K2 * groupCells);
        }
        EXPECT_EQ(r.peakScratchBytes, tables + buffers);
    }
}

TEST(PairsweepStatistics, LanesWithinTheOnePairScratchAndTheirBudget)
{
    // Pairs side by side may need at most 64 MiB of scratch beyond what one
    // pair at a time needs, and take fewer lanes where more would need more:
    // each lane's second moments (K1*D*D*K2 doubles, full form) are 4 M
    // doubles at D = 200 (two lanes fit, four do not) and 9 M at D = 300 (one
    // at a time). Small models always fit.
    const std::size_t budget = std::size_t{64} << 20;
    struct Case {
        std::int32_t K, D;
        bool full;
    };
    std::mt19937 rng(31);
    for (const Case& c : {Case{10, 200, true}, Case{10, 300, true}, Case{3, 2, false},
                          Case{4, 3, true}}) {
        SCOPED_TRACE("K " + std::to_string(c.K) + " D " + std::to_string(c.D));
        // The two large cases take the quick maker, which fills the full form whatever c.full
        // says; both have full set.
        auto model = [&] { return c.D > 10 ? wideModel(rng, c.K, c.D) : randomModel(rng, c.K, c.D, c.full); };
        std::vector<Model> first, second = {model()};
        // Four first-set models of the same size against one second-set model give four alike
        // pairs, enough to fill up to four lanes.
        for (int i = 0; i < 4; ++i) first.push_back(model());
        const Call call = makeCall(first, second, 10, 1, c.K, c.K, c.full);
        testing_support::ForcedSimdPath scalar(SimdPath::Scalar);
        // The scalar run is the reference for memory as well as for results, so it comes before
        // the wider paths are forced.
        auto one = run(call);
        for (SimdPath path : {SimdPath::Sse2, SimdPath::Avx2}) {
            testing_support::ForcedSimdPath forced(path);
            SCOPED_TRACE(testing_support::pathName(forced.taken()));
            auto r = run(call);
            EXPECT_LE(r.peakScratchBytes, one.peakScratchBytes + budget);
            // The number of lanes may change the memory used but not a single bit of the outputs.
            expectIdentical(r, one);
        }
    }
}

TEST(PairsweepStatistics, BitForBitInTheOperationOrder)
{
    std::mt19937 rng(29);
    for (bool full : {false, true})
        for (std::int32_t T : {2, 3, 8}) {
            const std::int32_t D = 3;
            std::vector<Model> first = {randomModel(rng, 3, D, full), randomModel(rng, 2, D, full),
                                        randomModel(rng, 4, D, full)};
            std::vector<Model> second = {randomModel(rng, 3, D, full), randomModel(rng, 1, D, full)};
            if (full) {
                // The inverse need not be symmetric: W enters as tr(W' S1) and
                // (m1 - m2)' W (m1 - m2).
                second[0].states[1].inv[1] += 0.125;
            }
            // A divisor of 1 skips the division and 1.75 performs it, so both branches are
            // compared with the reference in each form.
            const double divisor = T == 3 ? 1 : 1.75;
            auto r = run(makeCall(first, second, T, divisor, 4, 3, full));
            expectMatchesReference(r, first, second, T, divisor, full, D);
        }
}

TEST(PairsweepStatistics, TwoStepsAgainstTheMathematics)
{
    // For T = 2 the bound and the statistics have short closed forms; they
    // are computed here directly, in long double and without any shift.
    using L = long double;
    std::mt19937 rng(31);
    const std::int32_t D = 2;
    for (bool full : {false, true}) {
        Model h1 = randomModel(rng, 3, D, full), h2 = randomModel(rng, 2, D, full);
        const double divisor = 1.5;
        auto r = run({h1}, {h2}, 2, full, divisor);
        const std::int32_t K1 = 3, K2 = 2;
        // The entry for first-set state a and second-set state b, computed from the covariance
        // itself, so it does not rely on the inverse and log-determinant that randomModel supplies
        // to the module.
        auto E = [&](std::int32_t a, std::int32_t b) {
            const State &s1 = h1.states[a], &s2 = h2.states[b];
            // S2 and its inverse from the covariance itself.
            L S2[4], W[4], S1[4];
            for (int q = 0; q < 4; ++q) {
                // In the diagonal form the two variances go to positions 0 and 3 of the 2-by-2
                // matrix, and the others are zero.
                S2[q] = full ? s2.cov[q] : (q == 0 ? s2.cov[0] : q == 3 ? s2.cov[1] : 0);
                S1[q] = full ? s1.cov[q] : (q == 0 ? s1.cov[0] : q == 3 ? s1.cov[1] : 0);
            }
            const L det = S2[0] * S2[3] - S2[1] * S2[2];
            // The closed inverse of a 2-by-2 matrix: the diagonal elements change places, the
            // others change sign, and everything is divided by the determinant.
            W[0] = S2[3] / det, W[3] = S2[0] / det, W[1] = -S2[1] / det, W[2] = -S2[2] / det;
            L tr = 0, quad = 0;
            for (int e = 0; e < 2; ++e)
                for (int f = 0; f < 2; ++f) {
                    tr += W[e + 2 * f] * S1[f + 2 * e];
                    quad += (L(s1.mean[e]) - s2.mean[e]) * W[e + 2 * f] * (L(s1.mean[f]) - s2.mean[f]);
                }
            return -0.5L * (D * std::log(2 * 3.14159265358979323846L) + std::log(det) + tr + quad) / divisor;
        };
        auto A1 = [&](int a, int k) { return L(h1.A[a + k * K1]); };
        auto A2 = [&](int b, int c) { return L(h2.A[b + c * K2]); };
        // Posterior of c given b and first-set state k at step 1.
        auto post1 = [&](int b, int c, int k) {
            // The normaliser runs over the second-set states that b can move to, so the result is
            // a distribution over c.
            L z = 0;
            for (int q = 0; q < K2; ++q) z += A2(b, q) * std::exp(E(k, q));
            return A2(b, c) * std::exp(E(k, c)) / z;
        };
        // The expected contribution of step 1 from the pair (a, b): the first chain's transitions
        // weight the log of the second chain's evidence. This is the backward recursion for a
        // single step.
        auto F1 = [&](int a, int b) {
            L f = 0;
            for (int k = 0; k < K1; ++k) {
                L z = 0;
                for (int c = 0; c < K2; ++c) z += A2(b, c) * std::exp(E(k, c));
                f += A1(a, k) * std::log(z);
            }
            return f;
        };
        L lb = 0;
        std::vector<L> post0(K1 * K2);
        for (int a = 0; a < K1; ++a) {
            L z = 0;
            // The future term F1 belongs inside the exponent, since the choice of b at step 0 also
            // decides what step 1 can contribute.
            for (int b = 0; b < K2; ++b) z += h2.prior[b] * std::exp(E(a, b) + F1(a, b));
            lb += h1.prior[a] * std::log(z);
            for (int b = 0; b < K2; ++b) post0[b + a * K2] = h2.prior[b] * std::exp(E(a, b) + F1(a, b)) / z;
        }
        EXPECT_NEAR(bound(r), double(lb), 1e-12);
        const auto ini = cellValues(r, Initial), occ = cellValues(r, Occupancy), tr = cellValues(r, Transitions),
                   mu = cellValues(r, Means);
        for (int b = 0; b < K2; ++b) {
            L i0 = 0;
            for (int a = 0; a < K1; ++a) i0 += h1.prior[a] * post0[b + a * K2];
            EXPECT_NEAR(ini[b], double(i0), 1e-13);
            for (int c = 0; c < K2; ++c) {
                L t = 0;
                for (int a = 0; a < K1; ++a)
                    for (int k = 0; k < K1; ++k) t += h1.prior[a] * post0[b + a * K2] * A1(a, k) * post1(b, c, k);
                EXPECT_NEAR(tr[b + c * K2], double(t), 1e-13);
            }
            // Occupancy of (b, a) at step 0 plus that of (b, k) at step 1.
            L o = 0, m0 = 0;
            for (int a = 0; a < K1; ++a) {
                // The weight that reaches (b, a) at step 1, over all pairs of states at step 0.
                // The first chain moves from a0 to a, and the second follows with its posterior
                // given a.
                L step1 = 0;
                for (int a0 = 0; a0 < K1; ++a0)
                    for (int b0 = 0; b0 < K2; ++b0)
                        step1 += h1.prior[a0] * post0[b0 + a0 * K2] * A1(a0, a) * post1(b0, b, a);
                const L w = h1.prior[a] * post0[b + a * K2] + step1;
                o += w;
                // Only the first component of the mean is followed, which is why the comparison
                // reads mu[b] without a column offset.
                m0 += w * h1.states[a].mean[0];
            }
            EXPECT_NEAR(occ[b], double(o), 1e-13);
            EXPECT_NEAR(mu[b], double(m0), 1e-12);
        }
    }
}
