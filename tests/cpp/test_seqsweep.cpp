// The seqsweep module, called through its built file and our host.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <algorithm>
#include <functional>
#include <limits>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "support.h"

using mexhost::Array;
using testing_support::module;

namespace {

const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();
// Identifier shared by the checks on the inputs themselves; wrong argument counts are reported
// under kNrhs and kNlhs instead.
const char* kInvalid = "seqsweep:invalidinput";
const double kTwoPi = 2.0 * std::acos(-1.0);

// One call's worth of inputs in plain vectors (column-major, as the module
// reads them). Sequence n is T[n]-by-D.
struct Problem {
    std::int32_t K = 0, N = 0, D = 0, maxT = 0;
    std::vector<std::int32_t> T;
    std::vector<std::vector<double>> x;
    // A[i + j * K] is the weight of going from state i to state j; neither A nor pi has to sum to
    // one.
    std::vector<double> means, W, nu, kappa, lambda, pi, A;
    double g = 0.0;
};

// logLik and posteriors are K-by-N-by-maxT, read as at3(k, n, t, K, N); transitions is K-by-K-by-N
// and seqLogLik has one value per sequence. Steps past the end of a sequence are part of the
// arrays and hold zero.
struct Outputs {
    std::vector<double> logLik, posteriors, transitions, seqLogLik;
};

// Column-major offset of (i, j, k); the last dimension is not needed. at3(1, 0, 2, 3, 3) is 1 + 0
// * 3 + 2 * 9 = 19. Each product starts from a size_t, so it is formed in that width and not in 32
// bits.
std::size_t at3(std::int32_t i, std::int32_t j, std::int32_t k, std::int32_t d0, std::int32_t d1)
{
    return static_cast<std::size_t>(i) + static_cast<std::size_t>(j) * d0 +
           static_cast<std::size_t>(k) * d0 * d1;
}

// Inputs 1..13 as arrays. Input 7 is D-by-D-by-K (the host stores K = 1 as
// a plain D-by-D matrix, as MATLAB does).
std::vector<Array> build(const Problem& p)
{
    std::vector<Array> in;
    Array cells = mexhost::cell(1, static_cast<std::int32_t>(p.x.size()));
    for (std::size_t n = 0; n < p.x.size(); ++n)
        mexhost::setCell(cells.get(), static_cast<std::int32_t>(n), mexhost::matrix(p.T[n], p.D, p.x[n]));
    in.push_back(std::move(cells));
    in.push_back(mexhost::scalar(p.K));
    in.push_back(mexhost::scalar(p.N));
    in.push_back(mexhost::scalar(p.D));
    in.push_back(mexhost::scalar(p.maxT));
    in.push_back(mexhost::matrix(p.D, p.K, p.means));
    in.push_back(mexhost::array({p.D, p.D, p.K}, p.W));
    in.push_back(mexhost::matrix(p.K, 1, p.nu));
    in.push_back(mexhost::matrix(p.K, 1, p.kappa));
    in.push_back(mexhost::matrix(1, p.K, p.lambda));
    in.push_back(mexhost::scalar(p.g));
    in.push_back(mexhost::matrix(1, p.K, p.pi));
    in.push_back(mexhost::matrix(p.K, p.K, p.A));
    return in;
}

// The pointers borrow from in, which must outlive the call.
std::vector<const mxArray*> pointers(const std::vector<Array>& in)
{
    std::vector<const mxArray*> ptrs;
    for (const auto& a : in) ptrs.push_back(a.get());
    return ptrs;
}

mexhost::CallResult call(const std::vector<Array>& in, int nlhs = 4)
{
    return module("seqsweep").call(nlhs, pointers(in));
}

// Only for a successful call: a failed one has no outputs to index.
Outputs outputsOf(const mexhost::CallResult& r)
{
    Outputs o;
    o.logLik = mexhost::values(r.outputs[0].get());
    o.posteriors = mexhost::values(r.outputs[1].get());
    o.transitions = mexhost::values(r.outputs[2].get());
    o.seqLogLik = mexhost::values(r.outputs[3].get());
    return o;
}

// EXPECT is used because an ASSERT cannot stand in a function that returns a value. After a
// failure the empty Outputs makes the size checks in the compare functions fail as well, instead
// of letting them index into nothing.
Outputs run(const Problem& p)
{
    auto in = build(p);
    auto r = call(in);
    EXPECT_TRUE(r.ok) << r.identifier << ": " << r.message;
    if (!r.ok) return {};
    return outputsOf(r);
}

// A random problem with positive, unnormalised weights. With `spd` each W_k
// is B B' + I/2 (a valid Wishart scale); otherwise its entries are arbitrary.
Problem randomProblem(unsigned seed, std::int32_t K, std::int32_t D, std::vector<std::int32_t> T,
                      std::int32_t maxT, bool spd = true)
{
    std::mt19937 rng(seed);
    auto u = [&](double lo, double hi) { return std::uniform_real_distribution<double>(lo, hi)(rng); };
    Problem p;
    p.K = K;
    p.D = D;
    p.N = static_cast<std::int32_t>(T.size());
    p.maxT = maxT;
    p.T = T;
    for (auto t : T) {
        // A length of 0, or D = 0, gives an empty x that still has its place in the list.
        std::vector<double> x(static_cast<std::size_t>(t) * D);
        for (auto& v : x) v = u(-2, 2);
        p.x.push_back(x);
    }
    for (std::int32_t e = 0; e < D * K; ++e) p.means.push_back(u(-1, 1));
    p.W.assign(static_cast<std::size_t>(D) * D * K, 0.0);
    for (std::int32_t k = 0; k < K; ++k) {
        std::vector<double> B(static_cast<std::size_t>(D) * D);
        for (auto& v : B) v = u(-0.7, 0.7);
        for (std::int32_t i = 0; i < D; ++i)
            for (std::int32_t j = 0; j < D; ++j) {
                double w = 0.0;
                if (spd) {
                    for (std::int32_t l = 0; l < D; ++l) w += B[i + l * D] * B[j + l * D];
                    // Adding 0.5 to the diagonal of B B' keeps the smallest eigenvalue at about
                    // 0.5 or more, so the matrix is positive definite whatever B holds.
                    if (i == j) w += 0.5;
                } else {
                    // Entries between -1.4 and 1.4 with no symmetry. Exact arithmetic gives the
                    // same quadratic form for W and its transpose, but rounding may not, so the
                    // bit comparison can notice when the two are swapped.
                    w = B[i + j * D] * 2.0;
                }
                p.W[at3(i, j, k, D, D)] = w;
            }
    }
    for (std::int32_t k = 0; k < K; ++k) {
        p.nu.push_back(u(2, 5));
        p.kappa.push_back(u(0.5, 3));
        p.lambda.push_back(u(-1, 1));
        // The weights drawn here and for A are above zero, so the logs in enumerated are finite
        // and the sums c[t] positive unless a test overwrites the weights.
        p.pi.push_back(u(0.1, 2));
    }
    for (std::int32_t e = 0; e < K * K; ++e) p.A.push_back(u(0.05, 1.5));
    p.g = 1.3;
    return p;
}

// The four outputs as the module creates them: zero-filled.
Outputs zeroOutputs(const Problem& p)
{
    Outputs o;
    o.logLik.assign(static_cast<std::size_t>(p.K) * p.N * p.maxT, 0.0);
    o.posteriors = o.logLik;
    o.transitions.assign(static_cast<std::size_t>(p.K) * p.K * p.N, 0.0);
    o.seqLogLik.assign(static_cast<std::size_t>(p.N), 0.0);
    return o;
}

// ---------------------------------------------------------------------------
// The computation in the order the module promises, written out stage by
// stage with time-fast buffers: every sum from 0.0 in increasing index, every
// product and quotient in the written order.
Outputs statedOrder(const Problem& p)
{
    const std::int32_t K = p.K, N = p.N, D = p.D;
    Outputs o = zeroOutputs(p);
    for (std::int32_t n = 0; n < N; ++n) {
        const std::int32_t T = p.T[n];
        const std::vector<double>& x = p.x[n];
        // An empty sequence keeps its zero outputs; the code below indexes step 0 and step T - 1
        // and so needs at least one step.
        if (T == 0) continue;
        std::vector<double> quad(static_cast<std::size_t>(K) * T), centred(static_cast<std::size_t>(D) * T),
            weighted(static_cast<std::size_t>(D) * T);
        for (std::int32_t k = 0; k < K; ++k) {
            // x has time running fastest and centred has dimension fastest, hence the two index
            // forms: with T = 5 and D = 2, step 2 of dimension 1 is read at offset 7 and written
            // at offset 5.
            for (std::int32_t t = 0; t < T; ++t)
                for (std::int32_t d = 0; d < D; ++d)
                    centred[d + t * D] = x[t + d * T] - p.means[d + k * D];
            // Multiplies by column j of W, that is by its transpose. The next two stages multiply
            // by centred again and add up over j, which completes the quadratic form.
            for (std::int32_t t = 0; t < T; ++t)
                for (std::int32_t j = 0; j < D; ++j) {
                    double s = 0.0;
                    for (std::int32_t i = 0; i < D; ++i) s = s + p.W[at3(i, j, k, D, D)] * centred[i + t * D];
                    weighted[j + t * D] = s;
                }
            for (std::int32_t t = 0; t < T; ++t)
                for (std::int32_t j = 0; j < D; ++j) weighted[j + t * D] = weighted[j + t * D] * centred[j + t * D];
            for (std::int32_t t = 0; t < T; ++t) {
                double q = 0.0;
                for (std::int32_t j = 0; j < D; ++j) q = q + weighted[j + t * D];
                // A kappa of 0 makes the quotient +Inf for D above 0, and the state's log term
                // becomes -Inf; a kappa of Inf makes it 0. With D = 0 and a positive kappa both
                // parts are 0.
                quad[k + t * K] = q * p.nu[k] + static_cast<double>(D) / p.kappa[k];
            }
        }
        // For example, lambda 1, quad 3 and g 0.5 give (1 - 3) * 0.5 - 0.5 = -1.5.
        for (std::int32_t t = 0; t < T; ++t)
            for (std::int32_t k = 0; k < K; ++k)
                o.logLik[at3(k, n, t, K, N)] = (p.lambda[k] - quad[k + t * K]) * 0.5 - p.g;

        std::vector<double> r(static_cast<std::size_t>(T) * K), mu(T);
        for (std::int32_t t = 0; t < T; ++t) {
            // The strict comparison decides what a NaN does: one in state 0 stays the maximum,
            // since no comparison with it is true, while one in a later state is passed over.
            // Another way of taking the maximum could change those results.
            double m = o.logLik[at3(0, n, t, K, N)];
            for (std::int32_t k = 1; k < K; ++k)
                if (o.logLik[at3(k, n, t, K, N)] > m) m = o.logLik[at3(k, n, t, K, N)];
            mu[t] = m;
            // Taking out the step's maximum puts the largest r at 1, so a step does not underflow
            // as a whole: log terms -1000 and -1001 become 1 and about 0.368, where exp(-1000)
            // itself is 0. mu[t] is put back in the sequence log-likelihood.
            for (std::int32_t k = 0; k < K; ++k) r[t + k * T] = std::exp(o.logLik[at3(k, n, t, K, N)] - m);
        }

        // raw, alpha, beta, b and gamma are indexed t + k * T, one column per state. xi must begin
        // at zero because the backward loop adds to it.
        std::vector<double> raw(static_cast<std::size_t>(T) * K), alpha(raw), beta(raw), b(raw),
            gamma(raw), c(T), pj(K), xi(static_cast<std::size_t>(K) * K, 0.0);
        // Step 0 has no predecessor, so pi takes the place of the transition sum. Dividing by c[0]
        // makes alpha sum to one; if pi is zero throughout, c[0] is 0 and the quotient 0 / 0 is
        // NaN.
        for (std::int32_t k = 0; k < K; ++k) raw[0 + k * T] = p.pi[k] * r[0 + k * T];
        c[0] = 0.0;
        for (std::int32_t k = 0; k < K; ++k) c[0] = c[0] + raw[0 + k * T];
        for (std::int32_t k = 0; k < K; ++k) alpha[0 + k * T] = raw[0 + k * T] / c[0];
        // Each step carries the previous alpha through column j of A, weights it by r and divides
        // by the new sum c[t]. The rescaling keeps alpha from shrinking with the length, and the
        // factors c[t] hold the likelihood that was divided out.
        for (std::int32_t t = 1; t < T; ++t) {
            for (std::int32_t j = 0; j < K; ++j) {
                double s = 0.0;
                for (std::int32_t i = 0; i < K; ++i) s = s + alpha[(t - 1) + i * T] * p.A[i + j * K];
                raw[t + j * T] = s * r[t + j * T];
            }
            c[t] = 0.0;
            for (std::int32_t j = 0; j < K; ++j) c[t] = c[t] + raw[t + j * T];
            for (std::int32_t j = 0; j < K; ++j) alpha[t + j * T] = raw[t + j * T] / c[t];
        }
        // Nothing follows the last step, so beta is 1 and the posterior is alpha itself.
        for (std::int32_t k = 0; k < K; ++k) {
            beta[(T - 1) + k * T] = 1.0;
            gamma[(T - 1) + k * T] = alpha[(T - 1) + k * T] * beta[(T - 1) + k * T];
        }
        // Runs backwards, since beta at t needs beta and r at t + 1. A sequence of one step does
        // not enter the loop, and its xi stays zero.
        for (std::int32_t t = T - 2; t >= 0; --t) {
            // Shared by the sum for beta and by the transition term, so both start from the same
            // rounded product.
            for (std::int32_t j = 0; j < K; ++j) pj[j] = beta[(t + 1) + j * T] * r[(t + 1) + j * T];
            for (std::int32_t i = 0; i < K; ++i) {
                double s = 0.0;
                for (std::int32_t j = 0; j < K; ++j) s = s + pj[j] * p.A[i + j * K];
                b[t + i * T] = s;
            }
            // c[t + 1] is the factor the forward pass took out at the following step. With the
            // same factors in both passes, alpha times beta sums to one over the states without a
            // further division.
            for (std::int32_t i = 0; i < K; ++i) beta[t + i * T] = b[t + i * T] / c[t + 1];
            for (std::int32_t i = 0; i < K; ++i) gamma[t + i * T] = alpha[t + i * T] * beta[t + i * T];
            // The share of each state pair at steps t and t + 1, added to what later steps gave.
            // The total builds up from the last pair of steps to the first, and another order
            // could round differently.
            for (std::int32_t i = 0; i < K; ++i)
                for (std::int32_t j = 0; j < K; ++j)
                    xi[i + j * K] = ((p.A[i + j * K] * alpha[t + i * T]) * pj[j]) / c[t + 1] + xi[i + j * K];
        }
        // Only steps below T are copied, from offset t + k * T to the output's k + n * K + t * K *
        // N.
        for (std::int32_t t = 0; t < T; ++t)
            for (std::int32_t k = 0; k < K; ++k) o.posteriors[at3(k, n, t, K, N)] = gamma[t + k * T];
        for (std::int32_t i = 0; i < K; ++i)
            for (std::int32_t j = 0; j < K; ++j) o.transitions[at3(i, j, n, K, K)] = xi[i + j * K];
        double s = 0.0;
        // log c[t] undoes the forward rescaling and mu[t] restores the maximum taken out of the
        // emissions, so the sum is the log of the total path weight.
        for (std::int32_t t = 0; t < T; ++t) s = (std::log(c[t]) + mu[t]) + s;
        o.seqLogLik[n] = s;
    }
    return o;
}

// The exact-arithmetic definition, by summing over every state path in long
// double: log rho from the quadratic form sum_ij c_i W_ij c_j, the path weight
// pi_s0 * prod A(s_{t-1}, s_t) * prod exp(log rho_t(s_t)).
Outputs enumerated(const Problem& p)
{
    const std::int32_t K = p.K, N = p.N, D = p.D;
    Outputs o = zeroOutputs(p);
    for (std::int32_t n = 0; n < N; ++n) {
        const std::int32_t T = p.T[n];
        if (T == 0) continue;
        std::vector<long double> rho(static_cast<std::size_t>(T) * K);
        for (std::int32_t t = 0; t < T; ++t)
            for (std::int32_t k = 0; k < K; ++k) {
                long double quad = 0;
                for (std::int32_t i = 0; i < D; ++i)
                    for (std::int32_t j = 0; j < D; ++j)
                        quad += static_cast<long double>(p.x[n][t + i * T] - p.means[i + k * D]) *
                                p.W[at3(i, j, k, D, D)] * (p.x[n][t + j * T] - p.means[j + k * D]);
                const long double v = 0.5L * (p.lambda[k] - D / static_cast<long double>(p.kappa[k]) -
                                              p.nu[k] * quad) - p.g;
                // State runs fastest here, unlike in the time-fast buffers of statedOrder.
                rho[t * K + k] = v;
                o.logLik[at3(k, n, t, K, N)] = static_cast<double>(v);
            }
        std::vector<long double> gamma(static_cast<std::size_t>(T) * K, 0), xi(static_cast<std::size_t>(K) * K, 0);
        long double total = 0;
        std::vector<std::int32_t> s(T, 0);
        for (;;) {
            // Factors are added as logs along the path and exponentiated once, so the product does
            // not underflow part of the way.
            long double logw = std::log(static_cast<long double>(p.pi[s[0]])) + rho[s[0]];
            for (std::int32_t t = 1; t < T; ++t)
                logw += std::log(static_cast<long double>(p.A[s[t - 1] + s[t] * K])) + rho[t * K + s[t]];
            const long double w = std::exp(logw);
            total += w;
            // The path's weight goes to the state it visits at each step and to the pair it
            // crosses between steps; dividing by total after the loop turns these sums into
            // probabilities.
            for (std::int32_t t = 0; t < T; ++t) gamma[t * K + s[t]] += w;
            for (std::int32_t t = 0; t + 1 < T; ++t) xi[s[t] + s[t + 1] * K] += w;
            // Moves s to the next path like a counter in base K with step 0 as its lowest digit: a
            // digit that reaches K returns to 0 and carries. For K = 2 and T = 2 the order is
            // (0,0), (1,0), (0,1), (1,1); then the carry runs off the end, t equals T and the loop
            // stops.
            std::int32_t t = 0;
            while (t < T && ++s[t] == K) s[t++] = 0;
            if (t == T) break;
        }
        for (std::int32_t t = 0; t < T; ++t)
            for (std::int32_t k = 0; k < K; ++k)
                o.posteriors[at3(k, n, t, K, N)] = static_cast<double>(gamma[t * K + k] / total);
        // e stands for i + j * K, so the flat offset equals at3(i, j, n, K, K).
        for (std::int32_t e = 0; e < K * K; ++e)
            o.transitions[static_cast<std::size_t>(n) * K * K + e] = static_cast<double>(xi[e] / total);
        o.seqLogLik[n] = static_cast<double>(std::log(total));
    }
    return o;
}

// Two NaNs count as equal whatever their sign or payload. Otherwise the bytes decide, so 0.0 and
// -0.0 are different.
bool sameBits(double a, double b)
{
    if (std::isnan(a) && std::isnan(b)) return true;
    return std::memcmp(&a, &b, sizeof a) == 0;
}

// The size check must be fatal, since the loop indexes want by the size of got.
void expectBitIdentical(const std::vector<double>& got, const std::vector<double>& want, const char* what)
{
    ASSERT_EQ(got.size(), want.size()) << what;
    for (std::size_t e = 0; e < got.size(); ++e)
        EXPECT_TRUE(sameBits(got[e], want[e])) << what << "[" << e << "]: " << got[e] << " vs " << want[e];
}

// The tolerance is relative for values beyond 1 in size and absolute below: with rel 1e-12 it is
// 2e-10 at -200 but 1e-12 at 0.01. A NaN on either side fails.
void expectNear(const std::vector<double>& got, const std::vector<double>& want, double rel, const char* what)
{
    ASSERT_EQ(got.size(), want.size()) << what;
    for (std::size_t e = 0; e < got.size(); ++e)
        EXPECT_NEAR(got[e], want[e], rel * std::max(1.0, std::fabs(want[e]))) << what << "[" << e << "]";
}

// Three states, two dimensions and lengths 5, 3 and 1; the last sequence has no transition.
Problem smallProblem() { return randomProblem(7, 3, 2, {5, 3, 1}, 5); }

}  // namespace

// ---------------------------------------------------------------------------
// Argument checks: the first failing check decides, in this order.

namespace {

using Make = std::function<Array()>;
// Replaces one input of the valid set. The array is made when the test runs, so the table itself
// holds no host arrays.
struct Change {
    int input;  // 1-based, as in the MATLAB call
    Make make;
};

struct ErrorCase {
    const char* what;
    // Applied in order on top of the valid inputs. Some cases break two rules at once, to pin down
    // which one is reported.
    std::vector<Change> changes;
    int nrhs;  // inputs passed (the first ones of the valid set, then extras)
    int nlhs;
    const char* identifier;
    const char* message;
    // Decides how many created arrays the test expects: 4 if true, 0 if not.
    bool afterOutputs;  // found in the loop over sequences
};

// googletest finds this by name when it prints a parameter; without it the struct would be shown
// as raw bytes.
void PrintTo(const ErrorCase& c, std::ostream* os) { *os << c.what; }

// Test names may hold only letters, digits and underscores, so other characters are replaced:
// "sequenceCount sparse [0 2]" becomes sequenceCount_sparse__0_2_. Two texts that differ only in
// punctuation would collide. The cast is needed because isalnum is undefined for a negative char
// other than EOF.
std::string errorCaseName(const ::testing::TestParamInfo<ErrorCase>& info)
{
    std::string name;
    for (const char* c = info.param.what; *c; ++c)
        name += std::isalnum(static_cast<unsigned char>(*c)) ? *c : '_';
    return name;
}

// K = 2, N = 2, D = 2, maxT = 3, sequences of 3 and 2 steps.
Problem baseProblem() { return randomProblem(3, 2, 2, {3, 2}, 3); }

// The makers capture by value, because they run long after the arguments are gone. Several pass a
// shape without contents, which is enough where a check looks at class or size.
Make scalarOf(double v) { return [v] { return mexhost::scalar(v); }; }
Make matrixOf(std::int32_t r, std::int32_t c) { return [r, c] { return mexhost::matrix(r, c); }; }
Make arrayOf(std::vector<std::int32_t> d) { return [d] { return mexhost::array(d); }; }
Make classOf(mxClassID id, std::vector<std::int32_t> d) { return [id, d] { return mexhost::numeric(id, d); }; }
Make complexOf(std::vector<std::int32_t> d) { return [d] { return mexhost::complexArray(d, {}, {}); }; }
Make textOf(const char* s) { return [s] { return mexhost::text(s); }; }
Make sparseOf(std::int32_t r, std::int32_t c, std::vector<double> nonzeros)
{
    return [r, c, nonzeros] { return mexhost::sparseMatrix(r, c, nonzeros); };
}
// Sequences: a 1-by-count cell whose element n is built by parts[n]
// (an empty function leaves the element unset).
Make sequencesOf(std::vector<Make> parts)
{
    return [parts] {
        Array c = mexhost::cell(1, static_cast<std::int32_t>(parts.size()));
        for (std::size_t n = 0; n < parts.size(); ++n)
            if (parts[n]) mexhost::setCell(c.get(), static_cast<std::int32_t>(n), parts[n]());
        return c;
    };
}

// Texts and identifiers are compared whole, so a change of wording in the module has to be
// repeated here. The parseMatrix texts do not name an input; a case expecting one of them shows
// the kind of check, not which array failed.
const char* kNrhs = "MyToolbox:arrayProduct:nrhs";
const char* kNlhs = "MyToolbox:arrayProduct:nlhs";
const char* kMatSize = "parseMatrix: invalid size.";
const char* kMatDims = "parseMatrix: invalid num dimensions.";
const char* kMat3Size = "parseMatrix3: invalid size.";
const char* kMat3Dims = "parseMatrix3: invalid num dimensions.";
const char* kNotDouble = "arg must be double.";
const char* kNotScalar = "arg must be scalar.";
const char* kEmptyScalar = "arg must not be empty.";
const char* kSparse = "arg must not be sparse.";
const char* kRange2 = "input 2 (stateCount) must be finite and within the 32-bit range.";
const char* kRange3 = "input 3 (sequenceCount) must be finite, not negative and within the 32-bit range.";
// Same text as kRange3: a negative count and one that is not finite are reported alike.
const char* kNegative3 = "input 3 (sequenceCount) must be finite, not negative and within the 32-bit range.";
const char* kRange4 = "input 4 (dimension) must be finite and within the 32-bit range.";
const char* kRange5 = "input 5 (maxLength) must be finite, not negative and within the 32-bit range.";
const char* kNegative5 = "input 5 (maxLength) must be finite, not negative and within the 32-bit range.";
const char* kProductKNT = "inputs 2, 3 and 5 (stateCount*sequenceCount*maxLength) must be within the 32-bit range.";
const char* kProductKKN = "inputs 2 and 3 (stateCount*stateCount*sequenceCount) must be within the 32-bit range.";
const char* kProductKT = "inputs 2 and 5 (stateCount*maxLength) must be within the 32-bit range.";
const char* kProductDT = "inputs 4 and 5 (dimension*maxLength) must be within the 32-bit range.";
const char* kTooFew = "input 1 (sequences) must have at least sequenceCount elements.";
const char* kUnset = "input 1 (sequences): each of its first sequenceCount elements must be set.";
const char* kTooLong = "input 1 (sequences): each sequence must have at most maxLength (input 5) rows.";

// With K = 2 a count of 2^30 gives 2^31, one more than a signed 32-bit integer holds.
const double k2to30 = 1073741824.0;

}  // namespace

class SeqsweepChecks : public ::testing::TestWithParam<ErrorCase> {};

// Starts from inputs that pass and swaps in the case's changes, so the difference from the valid
// call is the only cause of the error.
TEST_P(SeqsweepChecks, FirstFailingCheckDecidesTheError)
{
    const ErrorCase& c = GetParam();
    auto in = build(baseProblem());
    for (const auto& ch : c.changes) in[static_cast<std::size_t>(ch.input - 1)] = ch.make();
    while (static_cast<int>(in.size()) < c.nrhs) in.push_back(mexhost::scalar(0));
    // Extras were appended above for 14 inputs; the resize cuts the list for 12 or 0.
    in.resize(static_cast<std::size_t>(c.nrhs));
    auto r = call(in, c.nlhs);
    ASSERT_FALSE(r.ok) << c.what;
    EXPECT_EQ(r.identifier, c.identifier) << c.what;
    EXPECT_EQ(r.message, c.message) << c.what;
    EXPECT_TRUE(r.outputs.empty()) << c.what;
    // Argument checks run before any output exists; sequence checks after
    // the four outputs were made (and reclaimed by the host).
    EXPECT_EQ(r.arraysCreated, c.afterOutputs ? 4u : 0u) << c.what;
}

// The size products, traced with K = 2: N = 2^30 and maxT = 2 make K*N*maxT 2^32. N = 2^29 and
// maxT = 1 pass that check at 2^30 but make K*K*N 2^31. N = 0 clears both, and maxT = 2^30 makes
// K*maxT 2^31. With D = 3 and maxT = 1e9, K*maxT is 2e9 and fits, while D*maxT is 3e9 and does
// not; inputs 6 and 7 are resized there, or their shape checks would fail first.
INSTANTIATE_TEST_SUITE_P(
    Table, SeqsweepChecks,
    ::testing::Values(
        // counts of inputs and outputs, before anything else
        ErrorCase{"12 inputs and 3 outputs", {}, 12, 3, kNrhs, "13 inputs required.", false},
        ErrorCase{"14 inputs", {}, 14, 4, kNrhs, "13 inputs required.", false},
        ErrorCase{"no inputs", {}, 0, 0, kNrhs, "13 inputs required.", false},
        ErrorCase{"3 outputs", {}, 13, 3, kNlhs, "4 outputs required.", false},
        ErrorCase{"5 outputs and input 1 not a cell", {{1, matrixOf(2, 2)}}, 13, 5, kNlhs,
                  "4 outputs required.", false},
        // input 1 and the scalars 2-5
        ErrorCase{"input 1 a matrix and input 2 text", {{1, matrixOf(1, 2)}, {2, textOf("2")}}, 13, 4,
                  kInvalid, "1st arg must be cell", false},
        ErrorCase{"input 1 a struct", {{1, [] { return mexhost::structArray(1, 1, {"a"}); }}}, 13, 4,
                  kInvalid, "1st arg must be cell", false},
        ErrorCase{"stateCount int32", {{2, classOf(mxINT32_CLASS, {1, 1})}}, 13, 4, kInvalid, kNotScalar, false},
        ErrorCase{"stateCount NaN before sequenceCount text", {{2, scalarOf(kNaN)}, {3, textOf("x")}}, 13, 4,
                  kInvalid, kRange2, false},
        ErrorCase{"stateCount Inf", {{2, scalarOf(kInf)}}, 13, 4, kInvalid, kRange2, false},
        ErrorCase{"stateCount 2 to the 31", {{2, scalarOf(2147483648.0)}}, 13, 4, kInvalid, kRange2, false},
        ErrorCase{"stateCount below int32", {{2, scalarOf(-2147483649.0)}}, 13, 4, kInvalid, kRange2, false},
        ErrorCase{"stateCount truncates to int32 min", {{2, scalarOf(-2147483648.5)}}, 13, 4, kInvalid,
                  kMatSize, false},
        ErrorCase{"stateCount 0 fails at input 7", {{2, scalarOf(0)}}, 13, 4, kInvalid, kMat3Dims, false},
        ErrorCase{"stateCount negative fails at input 6", {{2, scalarOf(-1)}}, 13, 4, kInvalid, kMatSize, false},
        ErrorCase{"sequenceCount logical", {{3, classOf(mxLOGICAL_CLASS, {1, 1})}}, 13, 4, kInvalid, kNotScalar,
                  false},
        ErrorCase{"sequenceCount -Inf", {{3, scalarOf(-kInf)}}, 13, 4, kInvalid, kRange3, false},
        ErrorCase{"sequenceCount negative before dimension NaN", {{3, scalarOf(-1)}, {4, scalarOf(kNaN)}}, 13,
                  4, kInvalid, kNegative3, false},
        ErrorCase{"dimension NaN", {{4, scalarOf(kNaN)}}, 13, 4, kInvalid, kRange4, false},
        ErrorCase{"dimension negative fails at input 6", {{4, scalarOf(-1)}}, 13, 4, kInvalid, kMatSize, false},
        ErrorCase{"maxLength complex", {{5, complexOf({1, 1})}}, 13, 4, kInvalid, kNotScalar, false},
        ErrorCase{"maxLength 1e10", {{5, scalarOf(1e10)}}, 13, 4, kInvalid, kRange5, false},
        ErrorCase{"maxLength negative", {{5, scalarOf(-1)}}, 13, 4, kInvalid, kNegative5, false},
        // empty and sparse scalars: no first element to read, or not the one
        // the host would give (a sparse array's first stored nonzero)
        ErrorCase{"stateCount empty", {{2, matrixOf(0, 0)}}, 13, 4, kInvalid, kEmptyScalar, false},
        ErrorCase{"sequenceCount sparse [0 2]", {{3, sparseOf(1, 2, {2})}}, 13, 4, kInvalid, kSparse, false},
        ErrorCase{"dimension 1x0", {{4, matrixOf(1, 0)}}, 13, 4, kInvalid, kEmptyScalar, false},
        ErrorCase{"maxLength empty sparse", {{5, sparseOf(1, 0, {})}}, 13, 4, kInvalid, kSparse, false},
        ErrorCase{"log constant 0x1", {{11, matrixOf(0, 1)}}, 13, 4, kInvalid, kEmptyScalar, false},
        ErrorCase{"log constant sparse", {{11, sparseOf(1, 1, {1.5})}}, 13, 4, kInvalid, kSparse, false},
        // the parameter arrays, in order
        ErrorCase{"means 3 rows before bad transitions", {{6, matrixOf(3, 2)}, {13, matrixOf(1, 1)}}, 13, 4,
                  kInvalid, kMatSize, false},
        ErrorCase{"means 3-D", {{6, arrayOf({2, 2, 2})}}, 13, 4, kInvalid, kMatDims, false},
        ErrorCase{"means single", {{6, classOf(mxSINGLE_CLASS, {2, 2})}}, 13, 4, kInvalid, kNotDouble, false},
        ErrorCase{"scale matrices one page for two states", {{7, matrixOf(2, 2)}}, 13, 4, kInvalid, kMat3Dims,
                  false},
        ErrorCase{"scale matrices 2x3x2", {{7, arrayOf({2, 3, 2})}}, 13, 4, kInvalid, kMat3Size, false},
        ErrorCase{"degrees of freedom a row", {{8, matrixOf(1, 2)}}, 13, 4, kInvalid, kMatSize, false},
        ErrorCase{"mean precision scales complex", {{9, complexOf({2, 1})}}, 13, 4, kInvalid, kNotDouble, false},
        ErrorCase{"log det terms a column", {{10, matrixOf(2, 1)}}, 13, 4, kInvalid, kMatSize, false},
        ErrorCase{"log constant text", {{11, textOf("c")}}, 13, 4, kInvalid, kNotScalar, false},
        ErrorCase{"initial weights a column", {{12, matrixOf(2, 1)}}, 13, 4, kInvalid, kMatSize, false},
        ErrorCase{"transition weights 2x3", {{13, matrixOf(2, 3)}}, 13, 4, kInvalid, kMatSize, false},
        // sizes the outputs and scratch buffers would need
        ErrorCase{"K N maxT beyond 32 bits", {{3, scalarOf(k2to30)}, {5, scalarOf(2)}}, 13, 4, kInvalid,
                  kProductKNT, false},
        ErrorCase{"K K N beyond 32 bits", {{3, scalarOf(k2to30 / 2)}, {5, scalarOf(1)}}, 13, 4, kInvalid,
                  kProductKKN, false},
        ErrorCase{"K maxT beyond 32 bits", {{3, scalarOf(0)}, {5, scalarOf(k2to30)}}, 13, 4, kInvalid,
                  kProductKT, false},
        ErrorCase{"D maxT beyond 32 bits",
                  {{3, scalarOf(0)}, {4, scalarOf(3)}, {5, scalarOf(1e9)}, {6, matrixOf(3, 2)},
                   {7, arrayOf({3, 3, 2})}},
                  13, 4, kInvalid, kProductDT, false},
        // each sequence when the loop reaches it
        ErrorCase{"fewer sequences than sequenceCount", {{1, sequencesOf({matrixOf(3, 2)})}}, 13, 4, kInvalid,
                  kTooFew, true},
        ErrorCase{"second sequence unset", {{1, sequencesOf({matrixOf(3, 2), Make()})}}, 13, 4, kInvalid, kUnset,
                  true},
        ErrorCase{"second sequence 3 columns", {{1, sequencesOf({matrixOf(3, 2), matrixOf(2, 3)})}}, 13, 4,
                  kInvalid, kMatSize, true},
        ErrorCase{"second sequence single", {{1, sequencesOf({matrixOf(3, 2), classOf(mxSINGLE_CLASS, {2, 2})})}},
                  13, 4, kInvalid, kNotDouble, true},
        ErrorCase{"second sequence 3-D", {{1, sequencesOf({matrixOf(3, 2), arrayOf({2, 2, 2})})}}, 13, 4,
                  kInvalid, kMatDims, true},
        ErrorCase{"second sequence longer than maxLength", {{1, sequencesOf({matrixOf(3, 2), matrixOf(4, 2)})}},
                  13, 4, kInvalid, kTooLong, true},
        ErrorCase{"second sequence too long and 3 columns",
                  {{1, sequencesOf({matrixOf(3, 2), matrixOf(4, 3)})}}, 13, 4, kInvalid, kMatSize, true}),
    errorCaseName);

TEST(SeqsweepChecksBoundary, ProductsOfExactly2To31Minus1PassTheChecks)
{
    // K = 1, D = 1, N = 0, maxT = 2^31 - 1: every product fits, so the call
    // gets as far as the scratch buffers, which the memory limit refuses.
    Problem p = randomProblem(5, 1, 1, {}, 1);
    auto in = build(p);
    // Only the bound grows, so the other inputs keep their shapes. With N = 0 the two products
    // that contain N are 0, and K*maxT and D*maxT are each 2^31 - 1.
    in[4] = mexhost::scalar(2147483647.0);
    // 1 MiB, far below what buffers of 2^31 - 1 doubles need. The limit is lifted again before the
    // checks, so it does not reach other tests.
    mexhost::setMemoryLimit(1 << 20);
    auto r = call(in);
    mexhost::setMemoryLimit(0);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.identifier, "MATLAB:nomem") << r.message;
    // The outputs exist by then: with N = 0 they hold no elements, so the limit does not stop
    // them.
    EXPECT_EQ(r.arraysCreated, 4u);
}

TEST(SeqsweepChecksBoundary, WhatTheChecksLeaveAlone)
{
    Problem p = baseProblem();
    // Extra elements of input 1 are never read.
    {
        auto in = build(p);
        // One element more than N = 2, and text, which would be no valid sequence if it were read.
        Array cells = mexhost::cell(1, 3);
        mexhost::setCell(cells.get(), 0, mexhost::matrix(3, 2, p.x[0]));
        mexhost::setCell(cells.get(), 1, mexhost::matrix(2, 2, p.x[1]));
        mexhost::setCell(cells.get(), 2, mexhost::text("not a sequence"));
        in[0] = std::move(cells);
        auto r = call(in);
        ASSERT_TRUE(r.ok) << r.message;
        expectBitIdentical(outputsOf(r).seqLogLik, statedOrder(p).seqLogLik, "extra cell");
    }
    // Scalars given as matrices use their first element; counts truncate
    // toward zero (2.9 states are 2, -0.7 sequences are none).
    {
        auto in = build(p);
        // The state count becomes 2 and the bound below 3, so the output is again 2-by-2-by-3 and
        // must equal the values of the plain problem.
        in[1] = mexhost::matrix(1, 3, {2.9, 7, 9});
        in[4] = mexhost::matrix(2, 2, {3.99, 0, 0, 1});
        auto r = call(in);
        ASSERT_TRUE(r.ok) << r.message;
        EXPECT_EQ(mexhost::dims(r.outputs[0].get()), (std::vector<std::int32_t>{2, 2, 3}));
        expectBitIdentical(outputsOf(r).posteriors, statedOrder(p).posteriors, "truncated counts");
        // -0.7 counts as 0 and passes, where the table of errors expects -1 to be refused. The
        // zero then shows in the output shapes.
        in[2] = mexhost::scalar(-0.7);
        auto none = call(in);
        ASSERT_TRUE(none.ok) << none.message;
        EXPECT_EQ(mexhost::dims(none.outputs[0].get()), (std::vector<std::int32_t>{2, 0, 3}));
        EXPECT_EQ(mexhost::dims(none.outputs[2].get()), (std::vector<std::int32_t>{2, 2, 0}));
        EXPECT_EQ(mexhost::dims(none.outputs[3].get()), (std::vector<std::int32_t>{1, 0}));
    }
    // No sequence is read when N = 0, whatever input 1 holds.
    {
        auto in = build(p);
        // Zero elements satisfy the rule of at least sequenceCount elements.
        in[0] = mexhost::cell(0, 0);
        in[2] = mexhost::scalar(0);
        auto r = call(in);
        ASSERT_TRUE(r.ok) << r.message;
        EXPECT_EQ(mexhost::dims(r.outputs[1].get()), (std::vector<std::int32_t>{2, 0, 3}));
    }
}

// ---------------------------------------------------------------------------
// Values.

namespace {

// Problems whose every output must match the stated operation order bit for
// bit, including the IEEE paths of degenerate contents.
std::vector<std::pair<const char*, Problem>> bitProblems()
{
    std::vector<std::pair<const char*, Problem>> v;
    v.emplace_back("three states", smallProblem());
    // Length 6 comes before 0, 2 and 4, so later sequences meet used buffers, and maxT = 7 leaves
    // a step that no sequence reaches.
    v.emplace_back("non-symmetric scale, stale scratch, empty sequence",
                   randomProblem(11, 3, 3, {6, 0, 2, 4}, 7, false));
    v.emplace_back("one state", randomProblem(12, 1, 2, {4, 1}, 4));
    // D = 0 leaves means, W and the sequences empty and the quadratic form at 0.
    v.emplace_back("no dimensions", randomProblem(13, 2, 0, {3, 2}, 3));
    v.emplace_back("many states", randomProblem(14, 9, 4, {12, 7}, 12));
    Problem zeroKappa = smallProblem();
    // D / kappa is 2 / 0, which is +Inf, so the state's r is 0 at each step and the other two
    // share the posterior.
    zeroKappa.kappa[1] = 0.0;  // state 1 at -Inf throughout
    v.emplace_back("state at -Inf", zeroKappa);
    Problem nanStep = smallProblem();
    // Offset 2 is step 2 of dimension 0, as sequence 0 is 5-by-2.
    nanStep.x[0][2] = kNaN;  // step 2 of sequence 0 NaN for every state
    // State 2's log term is +Inf at the steps without a NaN. It is then the maximum, so its own r
    // is exp(Inf - Inf), a NaN, while the others get exp(-Inf), which is 0.
    nanStep.lambda[2] = kInf;
    v.emplace_back("NaN observation, infinite log det", nanStep);
    Problem zeroPi = smallProblem();
    // c[0] is 0 and alpha NaN from the first step on; the one-step sequence still has the
    // log-likelihood log 0 + mu, which is -Inf.
    std::fill(zeroPi.pi.begin(), zeroPi.pi.end(), 0.0);
    v.emplace_back("zero initial weights", zeroPi);
    return v;
}

}  // namespace

TEST(SeqsweepValues, EveryOutputMatchesTheStatedOperationOrderBitForBit)
{
    // Special values are part of the comparison: an infinity must have the right sign, and a NaN
    // must stand just where the reference has one.
    for (const auto& [what, p] : bitProblems()) {
        SCOPED_TRACE(what);
        Outputs got = run(p), want = statedOrder(p);
        expectBitIdentical(got.logLik, want.logLik, "stateLogLik");
        expectBitIdentical(got.posteriors, want.posteriors, "statePosteriors");
        expectBitIdentical(got.transitions, want.transitions, "transitionStats");
        expectBitIdentical(got.seqLogLik, want.seqLogLik, "sequenceLogLik");
    }
}

TEST(SeqsweepValues, AgreesWithASumOverEveryStatePath)
{
    // The longest sequences have 243, 128 and 1024 paths. The sum over paths rounds differently
    // from the recursion, so the match is asked within small bounds and not to the bit.
    for (const Problem& p : {smallProblem(), randomProblem(21, 2, 3, {7, 2}, 8, false),
                             randomProblem(22, 4, 1, {5}, 5)}) {
        Outputs got = run(p), want = enumerated(p);
        expectNear(got.logLik, want.logLik, 1e-13, "stateLogLik");
        expectNear(got.posteriors, want.posteriors, 1e-12, "statePosteriors");
        expectNear(got.transitions, want.transitions, 1e-12, "transitionStats");
        expectNear(got.seqLogLik, want.seqLogLik, 1e-12, "sequenceLogLik");
    }
}

TEST(SeqsweepValues, PosteriorsSumToOneAndTransitionsToTheStepCount)
{
    // maxT = 32 exceeds the longest length, and the one-step sequence covers a transition sum of
    // zero.
    Problem p = randomProblem(31, 4, 3, {30, 1, 9}, 32);
    Outputs o = run(p);
    for (std::int32_t n = 0; n < p.N; ++n) {
        for (std::int32_t t = 0; t < p.T[n]; ++t) {
            double s = 0.0;
            for (std::int32_t k = 0; k < p.K; ++k) s += o.posteriors[at3(k, n, t, p.K, p.N)];
            EXPECT_NEAR(s, 1.0, 1e-13) << "n " << n << " t " << t;
        }
        double xi = 0.0;
        for (std::int32_t e = 0; e < p.K * p.K; ++e) xi += o.transitions[static_cast<std::size_t>(n) * p.K * p.K + e];
        // Each of the T - 1 pairs of neighbouring steps contributes 1: 29 for 30 steps, 0 for a
        // single step.
        EXPECT_NEAR(xi, p.T[n] - 1, 1e-12 * p.T[n]) << "n " << n;
        // Row i of Xi sums the posteriors of state i over steps 0 .. T-2.
        for (std::int32_t i = 0; i < p.K; ++i) {
            double row = 0.0, gamma = 0.0;
            for (std::int32_t j = 0; j < p.K; ++j) row += o.transitions[at3(i, j, n, p.K, p.K)];
            for (std::int32_t t = 0; t + 1 < p.T[n]; ++t) gamma += o.posteriors[at3(i, n, t, p.K, p.N)];
            EXPECT_NEAR(row, gamma, 1e-12 * p.T[n]);
        }
    }
}

TEST(SeqsweepValues, ScalingTheWeightsShiftsOnlyTheLogLikelihood)
{
    const double a = 3.7, b = 0.21;
    Problem p = randomProblem(41, 3, 2, {8, 1, 5}, 8);
    // A factor a on pi goes into c[0] and a factor b on A into each later c[t], where the division
    // takes it out again, so alpha and beta keep their values up to rounding. For 8 steps the
    // log-likelihood moves by log a + 7 log b, about -9.62.
    Problem scaled = p;
    for (auto& v : scaled.pi) v *= a;
    for (auto& v : scaled.A) v *= b;
    Outputs o = run(p), s = run(scaled);
    expectNear(s.posteriors, o.posteriors, 1e-13, "statePosteriors");
    expectNear(s.transitions, o.transitions, 1e-12, "transitionStats");
    // pi and A do not enter the emission terms, so equality to the bit can be asked here.
    expectBitIdentical(s.logLik, o.logLik, "stateLogLik");
    for (std::int32_t n = 0; n < p.N; ++n)
        EXPECT_NEAR(s.seqLogLik[n], o.seqLogLik[n] + std::log(a) + (p.T[n] - 1) * std::log(b),
                    1e-12 * std::fabs(o.seqLogLik[n]));
}

TEST(SeqsweepValues, OneStateHasItsClosedForm)
{
    // K = 1 with input 7 a plain D-by-D matrix.
    Problem p = randomProblem(51, 1, 3, {6, 1}, 6);
    p.pi = {0.6};
    p.A = {0.8};
    auto in = build(p);
    in[6] = mexhost::matrix(3, 3, p.W);
    auto r = call(in);
    ASSERT_TRUE(r.ok) << r.message;
    // The emission terms of the closed form come from enumerated, not from the module's own
    // output.
    Outputs o = outputsOf(r), exact = enumerated(p);
    for (std::int32_t n = 0; n < p.N; ++n) {
        const std::int32_t T = p.T[n];
        double emission = 0.0;
        for (std::int32_t t = 0; t < T; ++t) {
            // Exact equality holds: with one state r is exp(0) = 1 and alpha is a number divided
            // by itself. beta and the pair terms likewise come out as exactly 1, so the transition
            // count below is exact too.
            EXPECT_EQ(o.posteriors[at3(0, n, t, 1, p.N)], 1.0);
            emission += exact.logLik[at3(0, n, t, 1, p.N)];
        }
        EXPECT_EQ(o.transitions[n], T - 1.0);
        // The single path has T - 1 transitions: six steps give log 0.6 + 5 log 0.8 plus the
        // emission terms.
        const double closed = std::log(0.6) + (T - 1) * std::log(0.8) + emission;
        EXPECT_NEAR(o.seqLogLik[n], closed, 1e-13 * std::fabs(closed));
    }
}

TEST(SeqsweepValues, ZeroInitialWeightsGiveNaNAndMinusInfinity)
{
    Problem p = randomProblem(61, 2, 2, {1, 3}, 3);
    p.pi = {0.0, 0.0};
    Outputs o = run(p);
    for (std::int32_t n = 0; n < p.N; ++n)
        for (std::int32_t t = 0; t < p.maxT; ++t)
            for (std::int32_t k = 0; k < p.K; ++k) {
                const double v = o.posteriors[at3(k, n, t, p.K, p.N)];
                if (t < p.T[n])
                    EXPECT_TRUE(std::isnan(v)) << n << " " << t << " " << k;
                else
                    EXPECT_EQ(v, 0.0);
            }
    // One step gives log 0 plus a finite mu. With three steps c[1] and c[2] are NaN, and so is the
    // sum that takes them in.
    EXPECT_EQ(o.seqLogLik[0], -kInf);
    EXPECT_TRUE(std::isnan(o.seqLogLik[1]));
    for (std::int32_t e = 0; e < 4; ++e) {
        // The first page belongs to the one-step sequence, which has no pair to count; the second,
        // from offset 4, takes up the NaN of alpha.
        EXPECT_EQ(o.transitions[e], 0.0);
        EXPECT_TRUE(std::isnan(o.transitions[4 + e]));
    }
}

TEST(SeqsweepValues, StepsBeyondEachSequenceStayZero)
{
    // A long sequence first leaves its values in the scratch buffers; the
    // empty and the short one after it must not pick them up.
    Problem p = randomProblem(71, 3, 2, {5, 0, 2}, 6);
    Outputs o = run(p);
    for (std::int32_t n = 0; n < p.N; ++n)
        for (std::int32_t t = 0; t < p.maxT; ++t)
            for (std::int32_t k = 0; k < p.K; ++k) {
                // The comparison works both ways: a value inside the sequence has to be nonzero
                // and one outside exactly zero. It relies on the seed giving no zero inside.
                const bool inside = t < p.T[n];
                EXPECT_EQ(o.logLik[at3(k, n, t, p.K, p.N)] != 0.0, inside) << n << " " << t;
                EXPECT_EQ(o.posteriors[at3(k, n, t, p.K, p.N)] != 0.0, inside) << n << " " << t;
            }
    // Offsets 9 to 17 are the 3-by-3 page of the empty sequence.
    for (std::int32_t e = 0; e < 9; ++e) EXPECT_EQ(o.transitions[9 + e], 0.0);
    EXPECT_EQ(o.seqLogLik[1], 0.0);
    EXPECT_NE(o.seqLogLik[2], 0.0);
}

TEST(SeqsweepValues, NoDimensionsLeavesTheLogDetTermAndReadsNoData)
{
    // D = 0: sequences of any column count, or none, with no data at all.
    Problem p = randomProblem(81, 2, 0, {3, 2}, 3);
    auto in = build(p);
    Array cells = mexhost::cell(1, 2);
    // Five columns although D = 0: the rows still give the step count.
    mexhost::setCell(cells.get(), 0, mexhost::matrix(3, 5));
    mexhost::setCell(cells.get(), 1, mexhost::matrix(2, 0));
    in[0] = std::move(cells);
    auto r = call(in);
    ASSERT_TRUE(r.ok) << r.message;
    Outputs o = outputsOf(r);
    // Equality is exact because the quadratic form and D / kappa are 0, and subtracting 0 from
    // lambda changes nothing.
    for (std::int32_t n = 0; n < 2; ++n)
        for (std::int32_t t = 0; t < p.T[n]; ++t)
            for (std::int32_t k = 0; k < 2; ++k) EXPECT_EQ(o.logLik[at3(k, n, t, 2, 2)], p.lambda[k] * 0.5 - p.g);
    expectBitIdentical(o.seqLogLik, statedOrder(p).seqLogLik, "sequenceLogLik");
}

// With nu = 1, W = inv(Sigma), kappa = Inf, lambda = ln det inv(Sigma) and
// g = (D/2) ln 2 pi, each emission term is the Gaussian log-density, so the
// module's sequence log-likelihood is that of an ordinary Gaussian HMM.
TEST(SeqsweepValues, ReducesToAGaussianHmmLogLikelihood)
{
    const std::int32_t K = 3, D = 3;
    const std::vector<std::int32_t> T = {60, 17, 1};
    std::mt19937 rng(91);
    auto u = [&](double lo, double hi) { return std::uniform_real_distribution<double>(lo, hi)(rng); };
    Problem p;
    p.K = K;
    p.D = D;
    p.N = static_cast<std::int32_t>(T.size());
    p.maxT = 60;
    p.T = T;
    p.g = 0.5 * D * std::log(kTwoPi);
    std::vector<std::vector<double>> L(K, std::vector<double>(D * D, 0.0));  // Sigma_k = L L'
    p.W.assign(static_cast<std::size_t>(D) * D * K, 0.0);
    for (std::int32_t k = 0; k < K; ++k) {
        // Means lie about 3 apart and the observations below spread up to 1.5 around multiples of
        // 3, so neighbouring states can come close and the transition weights have a say.
        for (std::int32_t d = 0; d < D; ++d) p.means.push_back(3.0 * k + u(-0.5, 0.5));
        double logDiag = 0.0;
        // Fills the lower triangle only, with a diagonal between 0.5 and 1.5, so L can be inverted
        // and L L' is positive definite.
        for (std::int32_t j = 0; j < D; ++j)
            for (std::int32_t i = j; i < D; ++i) L[k][i + j * D] = i == j ? u(0.5, 1.5) : u(-0.5, 0.5);
        for (std::int32_t i = 0; i < D; ++i) logDiag += std::log(L[k][i + i * D]);
        // inv(Sigma) = inv(L)' inv(L), with inv(L) by forward substitution.
        std::vector<double> Li(D * D, 0.0);
        // Column c solves L y = e_c from the top row down; row i uses the rows above it, which are
        // already in Li.
        for (std::int32_t c = 0; c < D; ++c)
            for (std::int32_t i = 0; i < D; ++i) {
                double s = i == c ? 1.0 : 0.0;
                for (std::int32_t l = 0; l < i; ++l) s -= L[k][i + l * D] * Li[l + c * D];
                Li[i + c * D] = s / L[k][i + i * D];
            }
        for (std::int32_t i = 0; i < D; ++i)
            for (std::int32_t j = 0; j < D; ++j) {
                double s = 0.0;
                for (std::int32_t l = 0; l < D; ++l) s += Li[l + i * D] * Li[l + j * D];
                p.W[at3(i, j, k, D, D)] = s;
            }
        p.nu.push_back(1.0);
        // D / Inf is 0, which drops the kappa term.
        p.kappa.push_back(kInf);
        // det Sigma is the squared product of L's diagonal, so ln det Sigma is 2 * logDiag, and
        // the inverse changes the sign.
        p.lambda.push_back(-2.0 * logDiag);
    }
    std::vector<double> pi = {0.5, 0.3, 0.2};
    // Column-major: state 0 goes on with 0.8, 0.15 and 0.05, state 1 with 0.1, 0.7 and 0.2.
    std::vector<double> A = {0.8, 0.1, 0.1, 0.15, 0.7, 0.2, 0.05, 0.2, 0.7};  // rows sum to 1
    p.pi = pi;
    p.A = A;
    for (auto t : T) {
        std::vector<double> x(static_cast<std::size_t>(t) * D);
        for (std::int32_t s = 0; s < t; ++s) {
            // Cycles of seven steps: four around state 0, two around state 1, one around state 2.
            const std::int32_t k = s % 7 < 4 ? 0 : (s % 7 < 6 ? 1 : 2);
            for (std::int32_t d = 0; d < D; ++d) x[s + d * t] = 3.0 * k + u(-1.5, 1.5);
        }
        p.x.push_back(x);
    }
    Outputs o = run(p);

    // Works from L and not from W, so an error in the inverse above would show. stride is the
    // sequence length, since the dimensions of one step lie that far apart.
    auto logDensity = [&](std::int32_t k, const double* x, std::int32_t stride) {
        // Solve L z = x - m; log N = -(D ln 2pi + ln det Sigma + |z|^2) / 2.
        std::vector<double> z(D);
        double quad = 0.0, logDet = 0.0;
        for (std::int32_t i = 0; i < D; ++i) {
            double s = x[i * stride] - p.means[i + k * D];
            for (std::int32_t l = 0; l < i; ++l) s -= L[k][i + l * D] * z[l];
            z[i] = s / L[k][i + i * D];
            quad += z[i] * z[i];
            logDet += 2.0 * std::log(L[k][i + i * D]);
        }
        return -0.5 * (D * std::log(kTwoPi) + logDet + quad);
    };
    // Takes the maximum out first: two terms of -1000 give -1000 + ln 2, about -999.31, where
    // exp(-1000) would be 0.
    auto logSumExp = [](const std::vector<double>& v) {
        double m = v[0];
        for (double e : v) m = std::max(m, e);
        double s = 0.0;
        for (double e : v) s += std::exp(e - m);
        return m + std::log(s);
    };
    for (std::int32_t n = 0; n < p.N; ++n) {
        const std::int32_t len = T[n];
        std::vector<double> logAlpha(K), next(K), terms(K);
        for (std::int32_t k = 0; k < K; ++k) logAlpha[k] = std::log(pi[k]) + logDensity(k, &p.x[n][0], len);
        // Forward recursion in logs with no scale factors, a second route to the value the module
        // is expected to return.
        for (std::int32_t t = 1; t < len; ++t) {
            for (std::int32_t j = 0; j < K; ++j) {
                for (std::int32_t i = 0; i < K; ++i) terms[i] = logAlpha[i] + std::log(A[i + j * K]);
                next[j] = logSumExp(terms) + logDensity(j, &p.x[n][t], len);
            }
            // Replaced only when the new values of the K states are complete, because each of them
            // reads the whole old vector.
            logAlpha = next;
        }
        const double want = logSumExp(logAlpha);
        EXPECT_NEAR(o.seqLogLik[n], want, 1e-10 * std::fabs(want)) << "sequence " << n;
    }
}

// ---------------------------------------------------------------------------
// Memory.

TEST(SeqsweepMemory, ScratchSizedByTheBoundsAllFreed)
{
    // Each case with the lanes AVX2 and SSE2 builds take: no more than the
    // sequences with steps fill (a lone sequence goes one at a time).
    struct Case {
        Problem p;
        // Expected lane counts. Sequences of length 0 do not count; three with steps are listed as
        // four lanes under AVX2 and two under SSE2.
        std::size_t avx2Lanes, sse2Lanes;
    };
    const std::vector<Case> cases = {
        {randomProblem(101, 3, 2, {4, 9, 0}, 11), 2, 2},
        {randomProblem(102, 5, 4, {1}, 3), 1, 1},
        {randomProblem(103, 2, 0, {2}, 2), 1, 1},
        {randomProblem(104, 2, 3, {3, 5, 2}, 6), 4, 2},
        {randomProblem(105, 4, 2, {0, 0, 7, 0, 0}, 8), 1, 1},
        {randomProblem(106, 3, 1, {2, 6, 3, 1, 5, 4}, 6), 4, 2},
    };
    for (SimdPath path : testing_support::kSimdPaths)
      for (const Case& c : cases) {
        const Problem& p = c.p;
        // The expectations below follow taken(), not the path asked for.
        testing_support::ForcedSimdPath forced(path);
        SCOPED_TRACE(testing_support::pathName(forced.taken()));
        auto in = build(p);
        auto r = call(in);
        ASSERT_TRUE(r.ok) << r.message;
        // Converted to size_t first, so the byte counts are not formed in 32 bits.
        const std::size_t K = p.K, D = p.D, M = p.maxT, N = p.N;
        const std::size_t L = forced.taken() == SimdPath::Avx2   ? c.avx2Lanes
                              : forced.taken() == SimdPath::Sse2 ? c.sse2Lanes
                                                                 : 1;
        // Per lane two K*maxT, two maxT, one K*K, six K and two D doubles;
        // where lanes may take several sequences, also a pointer and two
        // int32 per sequence.
        const std::size_t tables = forced.taken() != SimdPath::Scalar && N > 1 ? 16 * N : 0;
        // First case, K = 3, D = 2, maxT = 11: a lane holds 66 + 22 + 9 + 18 + 4 = 119 doubles,
        // 952 bytes. Two lanes and the tables for N = 3 make 1904 + 48 = 1952 bytes. Asking for
        // equality also catches a buffer larger than needed.
        EXPECT_EQ(r.peakScratchBytes, tables + 8 * L * (2 * K * M + 2 * M + K * K + 6 * K + 2 * D));
        EXPECT_EQ(r.leakedBlocks, 0u);
        EXPECT_EQ(r.strayArrays, 0u);
        EXPECT_EQ(r.arraysCreated, 4u);
        EXPECT_EQ(mexhost::dims(r.outputs[0].get()),
                  (std::vector<std::int32_t>{p.K, p.N, p.maxT}));
        // With one sequence the trailing dimension of 1 is dropped, and the transitions are a
        // plain matrix.
        EXPECT_EQ(mexhost::dims(r.outputs[2].get()), (p.N == 1 ? std::vector<std::int32_t>{p.K, p.K}
                                                              : std::vector<std::int32_t>{p.K, p.K, p.N}));
        EXPECT_EQ(mexhost::dims(r.outputs[3].get()), (std::vector<std::int32_t>{1, p.N}));
    }
}

TEST(SeqsweepMemory, LanesWithinTheOneAtATimeScratchAndTheirBudget)
{
    // Lanes may need at most 64 MiB of scratch beyond what one sequence at a
    // time needs, and take fewer lanes where more would need more. With
    // K = D = 1 and a long maxT, four lanes need 5*maxT doubles more than one
    // at a time (beyond the budget here), two need less.
    const std::size_t budget = std::size_t{64} << 20;
    for (const Problem& p : {randomProblem(121, 1, 1, {3, 9, 4, 7}, 1800000),
                             randomProblem(122, 1, 1, {5}, 1800000),
                             randomProblem(123, 3, 2, {8, 2, 6, 4, 5}, 400000)}) {
        auto in = build(p);
        // The scalar run is both the memory baseline and the reference for the values of the two
        // vector paths.
        testing_support::ForcedSimdPath scalar(SimdPath::Scalar);
        auto one = call(in);
        ASSERT_TRUE(one.ok) << one.message;
        for (SimdPath path : {SimdPath::Sse2, SimdPath::Avx2}) {
            testing_support::ForcedSimdPath forced(path);
            SCOPED_TRACE(testing_support::pathName(forced.taken()));
            auto r = call(in);
            ASSERT_TRUE(r.ok) << r.message;
            EXPECT_LE(r.peakScratchBytes, one.peakScratchBytes + budget);
            // The number of lanes must not show in the results, down to the last bit.
            const Outputs a = outputsOf(r), b = outputsOf(one);
            expectBitIdentical(a.logLik, b.logLik, "logLik");
            expectBitIdentical(a.posteriors, b.posteriors, "posteriors");
            expectBitIdentical(a.transitions, b.transitions, "transitions");
            expectBitIdentical(a.seqLogLik, b.seqLogLik, "seqLogLik");
        }
    }
}

TEST(SeqsweepMemory, ReadsOnlyScratchItHasWritten)
{
    // Fresh blocks full of zeros or of NaN patterns must not change a bit.
    Problem p = randomProblem(111, 3, 2, {6, 0, 2, 4}, 7, false);
    std::vector<Outputs> results;
    // Repeated over the eight bytes of a double, the fills read as 0.0, a NaN and about 1.4e306.
    for (int fill : {0x00, 0xFF, 0x7F}) {
        mexhost::setScratchFill(fill);
        results.push_back(run(p));
    }
    // run records a failed call without leaving the test, so the fill is reset in that case as
    // well.
    mexhost::setScratchFill(-1);
    for (std::size_t k = 1; k < results.size(); ++k) {
        expectBitIdentical(results[k].logLik, results[0].logLik, "stateLogLik");
        expectBitIdentical(results[k].posteriors, results[0].posteriors, "statePosteriors");
        expectBitIdentical(results[k].transitions, results[0].transitions, "transitionStats");
        expectBitIdentical(results[k].seqLogLik, results[0].seqLogLik, "sequenceLogLik");
    }
}

TEST(SeqsweepMemory, FailureInTheLoopLeavesNothingBehind)
{
    Problem p = randomProblem(121, 2, 2, {3, 2, 2}, 3);
    // Taken before the inputs are built. The inner block releases inputs and result, so an equal
    // count afterwards means the failed call kept no array.
    const std::size_t before = mexhost::liveArrays();
    {
        auto in = build(p);
        // Four rows against a maxT of 3. The two sequences before it are valid, so the failure
        // comes after the outputs have been created.
        mexhost::setCell(in[0].get(), 2, mexhost::matrix(4, 2));  // the last sequence is too long
        auto r = call(in);
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(r.message, kTooLong);
        EXPECT_TRUE(r.outputs.empty());
    }
    EXPECT_EQ(mexhost::liveArrays(), before);
}
