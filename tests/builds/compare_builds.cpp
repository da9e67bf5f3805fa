// The module files of this build against those of another build (a default
// build, say, against one with -march=native): every output of a table of
// calls and of the benchmark workloads must be the same, dimension for
// dimension and bit for bit.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "mexhost.h"
#include "workloads.h"

using mexhost::Array;

namespace {

std::string moduleFile(const char* dir, const std::string& name)
{
    return std::string(dir) + "/" + name + HMMSWEEP_MODULE_SUFFIX;
}

struct ModulePair {
    mexhost::Module ours, reference;
    explicit ModulePair(const std::string& name)
        : ours(moduleFile(HMMSWEEP_MODULE_DIR, name)),
          reference(moduleFile(HMMSWEEP_REFERENCE_MODULE_DIR, name))
    {
    }
};

const ModulePair& modules(const std::string& name)
{
    static const ModulePair seqsweep("seqsweep");
    if (name == "seqsweep") return seqsweep;
    static const ModulePair pairsweep("pairsweep");
    if (name == "pairsweep") return pairsweep;
    throw std::invalid_argument("no module named " + name);
}

// Where two outputs first differ ("" if they are the same), cells compared
// element by element.
std::string difference(const mxArray* x, const mxArray* y, const std::string& at)
{
    if (!x || !y) return x == y ? "" : at + ": set in one build only";
    if (mxGetClassID(x) != mxGetClassID(y)) return at + ": class";
    if (mexhost::dims(x) != mexhost::dims(y)) return at + ": dimensions";
    const std::size_t n = mxGetNumberOfElements(x);
    if (mxIsCell(x)) {
        for (std::size_t k = 0; k < n; ++k) {
            const auto i = static_cast<mwIndex>(k);
            std::string d = difference(mxGetCell(x, i), mxGetCell(y, i), at + "{" + std::to_string(k + 1) + "}");
            if (!d.empty()) return d;
        }
        return "";
    }
    const std::vector<double> a = mexhost::values(x), b = mexhost::values(y);
    for (std::size_t k = 0; k < n; ++k)
        if (std::memcmp(&a[k], &b[k], sizeof(double)) != 0) {
            char text[64];
            std::snprintf(text, sizeof text, "%.17g vs %.17g", a[k], b[k]);
            return at + "(" + std::to_string(k + 1) + "): " + text;
        }
    return "";
}

struct Case {
    std::string name;
    const char* module;
    int outputs;
    std::function<std::vector<Array>()> inputs;
};

std::ostream& operator<<(std::ostream& os, const Case& c) { return os << c.name; }

std::vector<double> uniform(std::mt19937& rng, std::size_t n, double lo, double hi)
{
    std::uniform_real_distribution<double> u(lo, hi);
    std::vector<double> v(n);
    for (double& x : v) x = u(rng);
    return v;
}

// Rows of a K-by-K (column-major) or 1-by-K matrix that sum to one.
std::vector<double> stochastic(std::mt19937& rng, std::int32_t rows, std::int32_t K)
{
    std::vector<double> m = uniform(rng, static_cast<std::size_t>(rows) * K, 0.05, 1.0);
    for (std::int32_t r = 0; r < rows; ++r) {
        double total = 0;
        for (std::int32_t k = 0; k < K; ++k) total += m[r + k * rows];
        for (std::int32_t k = 0; k < K; ++k) m[r + k * rows] /= total;
    }
    return m;
}

// D-by-D symmetric positive definite: B B' + D I.
std::vector<double> spd(std::mt19937& rng, std::int32_t D)
{
    std::vector<double> B = uniform(rng, static_cast<std::size_t>(D) * D, -1.0, 1.0), S(B.size());
    for (std::int32_t r = 0; r < D; ++r)
        for (std::int32_t c = 0; c < D; ++c) {
            double v = r == c ? D : 0.0;
            for (std::int32_t t = 0; t < D; ++t) v += B[r + t * D] * B[c + t * D];
            S[r + c * D] = v;
        }
    return S;
}

Case seqsweepCase(std::int32_t K, std::int32_t D, std::vector<std::int32_t> T, bool finiteKappa)
{
    std::string name = "seqsweep K" + std::to_string(K) + " D" + std::to_string(D) + " N" +
                       std::to_string(T.size()) + (finiteKappa ? "" : " kappa Inf");
    return {name, "seqsweep", 4, [=]() {
                std::mt19937 rng(static_cast<unsigned>(K * 131 + D * 17 + T.size()));
                std::int32_t maxT = 0;
                for (std::int32_t t : T) maxT = t > maxT ? t : maxT;
                const auto N = static_cast<std::int32_t>(T.size());
                std::vector<Array> in;
                Array cells = mexhost::cell(1, N);
                for (std::int32_t n = 0; n < N; ++n)
                    mexhost::setCell(cells.get(), n,
                                     mexhost::matrix(T[n], D, uniform(rng, static_cast<std::size_t>(T[n]) * D, -3, 3)));
                in.push_back(std::move(cells));
                in.push_back(mexhost::scalar(K));
                in.push_back(mexhost::scalar(N));
                in.push_back(mexhost::scalar(D));
                in.push_back(mexhost::scalar(maxT));
                in.push_back(mexhost::matrix(D, K, uniform(rng, static_cast<std::size_t>(D) * K, -2, 2)));
                std::vector<double> W;
                for (std::int32_t k = 0; k < K; ++k) {
                    std::vector<double> s = spd(rng, D);
                    W.insert(W.end(), s.begin(), s.end());
                }
                in.push_back(mexhost::array({D, D, K}, W));
                in.push_back(mexhost::matrix(K, 1, uniform(rng, K, D + 1.0, D + 20.0)));
                in.push_back(mexhost::matrix(
                    K, 1, finiteKappa ? uniform(rng, K, 0.5, 30.0)
                                      : std::vector<double>(K, std::numeric_limits<double>::infinity())));
                in.push_back(mexhost::matrix(1, K, uniform(rng, K, -1.0, 3.0)));
                in.push_back(mexhost::scalar(D * 0.9189385332046727));
                in.push_back(mexhost::matrix(1, K, stochastic(rng, 1, K)));
                in.push_back(mexhost::matrix(K, K, stochastic(rng, K, K)));
                return in;
            }};
}

Array hmmSet(std::mt19937& rng, std::int32_t count, std::int32_t K, std::int32_t D, bool fullCovariances)
{
    Array set = mexhost::cell(1, count);
    for (std::int32_t n = 0; n < count; ++n) {
        Array h = mexhost::structArray(1, 1, {"A", "prior", "emit"});
        mexhost::setField(h.get(), 0, "A", mexhost::matrix(K, K, stochastic(rng, K, K)));
        mexhost::setField(h.get(), 0, "prior", mexhost::matrix(1, K, stochastic(rng, 1, K)));
        Array emit = mexhost::cell(1, K);
        for (std::int32_t k = 0; k < K; ++k) {
            Array e = mexhost::structArray(1, 1, {"centres", "covars", "nin"});
            mexhost::setField(e.get(), 0, "centres", mexhost::matrix(1, D, uniform(rng, D, -2, 2)));
            mexhost::setField(e.get(), 0, "covars",
                              fullCovariances ? mexhost::matrix(D, D, spd(rng, D))
                                              : mexhost::matrix(1, D, uniform(rng, D, 0.2, 2.0)));
            mexhost::setField(e.get(), 0, "nin", mexhost::scalar(D));
            mexhost::setCell(emit.get(), k, std::move(e));
        }
        mexhost::setField(h.get(), 0, "emit", std::move(emit));
        mexhost::setCell(set.get(), n, std::move(h));
    }
    return set;
}

Case pairsweepCase(std::int32_t N1, std::int32_t K1, std::int32_t N2, std::int32_t K2, std::int32_t D,
                   std::int32_t T, double divisor, bool full)
{
    std::string name = "pairsweep " + std::string(full ? "full" : "diagonal") + " " + std::to_string(N1) + "x" +
                       std::to_string(K1) + " vs " + std::to_string(N2) + "x" + std::to_string(K2) + " D" +
                       std::to_string(D) + " T" + std::to_string(T) + (divisor == 1 ? "" : " divided");
    return {name, "pairsweep", 6, [=]() {
                std::mt19937 rng(static_cast<unsigned>(N1 * 7 + K1 * 11 + K2 * 13 + D * 17 + T + full));
                std::vector<Array> in;
                in.push_back(hmmSet(rng, N1, K1, D, full));
                in.push_back(hmmSet(rng, N2, K2, D, full));
                in.push_back(mexhost::scalar(T));
                in.push_back(mexhost::scalar(divisor));
                in.push_back(mexhost::scalar(K1));
                in.push_back(mexhost::scalar(K2));
                if (full) {
                    Array logDets = mexhost::cell(1, N2), invCovs = mexhost::cell(1, N2);
                    for (std::int32_t j = 0; j < N2; ++j) {
                        mexhost::setCell(logDets.get(), j, mexhost::matrix(1, K2, uniform(rng, K2, -1.0, 2.0)));
                        std::vector<double> w;
                        for (std::int32_t k = 0; k < K2; ++k) {
                            std::vector<double> s = spd(rng, D);
                            w.insert(w.end(), s.begin(), s.end());
                        }
                        mexhost::setCell(invCovs.get(), j, mexhost::array({D, D, K2}, w));
                    }
                    in.push_back(std::move(logDets));
                    in.push_back(std::move(invCovs));
                }
                return in;
            }};
}

std::vector<Case> cases()
{
    std::vector<Case> c;
    c.push_back(seqsweepCase(1, 1, {1}, true));
    c.push_back(seqsweepCase(2, 2, {40, 17, 1}, true));
    c.push_back(seqsweepCase(3, 4, {64, 5}, false));
    c.push_back(seqsweepCase(5, 7, {33, 80, 12}, true));
    c.push_back(seqsweepCase(8, 3, {100}, true));
    c.push_back(seqsweepCase(4, 9, {25, 25}, false));
    for (bool full : {false, true}) {
        c.push_back(pairsweepCase(1, 1, 1, 1, 1, 1, 1, full));
        c.push_back(pairsweepCase(2, 3, 3, 2, 2, 10, 1, full));
        c.push_back(pairsweepCase(3, 4, 2, 3, 5, 25, 1, full));
        c.push_back(pairsweepCase(2, 6, 2, 5, 3, 8, 2.5, full));
        c.push_back(pairsweepCase(1, 9, 1, 7, 8, 4, 1, full));
    }
    // The benchmark workloads, at their full sizes.
    for (const workloads::SeqWorkload& w : workloads::seqsweepWorkloads())
        c.push_back({"seqsweep workload " + w.name, "seqsweep", 4,
                     [w]() { return workloads::seqsweepInputs(w).arrays; }});
    for (const workloads::PairWorkload& w : workloads::pairsweepWorkloads())
        c.push_back({"pairsweep workload " + w.name, "pairsweep", 6,
                     [w]() { return workloads::pairsweepInputs(w).arrays; }});
    return c;
}

class BuildsAgree : public ::testing::TestWithParam<Case> {};

TEST_P(BuildsAgree, BitForBit)
{
    const Case& c = GetParam();
    const ModulePair& m = modules(c.module);
    const std::vector<Array> in = c.inputs();
    std::vector<const mxArray*> args;
    for (const Array& a : in) args.push_back(a.get());
    const mexhost::CallResult ours = m.ours.call(c.outputs, args);
    const mexhost::CallResult reference = m.reference.call(c.outputs, args);
    ASSERT_TRUE(ours.ok) << ours.identifier << ": " << ours.message;
    ASSERT_TRUE(reference.ok) << reference.identifier << ": " << reference.message;
    for (int k = 0; k < c.outputs; ++k)
        EXPECT_EQ(difference(ours.outputs[k].get(), reference.outputs[k].get(), "output " + std::to_string(k + 1)),
                  "");
}

INSTANTIATE_TEST_SUITE_P(Table, BuildsAgree, ::testing::ValuesIn(cases()),
                         [](const ::testing::TestParamInfo<Case>& info) {
                             std::string n;
                             for (char ch : info.param.name) n += std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
                             return n;
                         });

}  // namespace
