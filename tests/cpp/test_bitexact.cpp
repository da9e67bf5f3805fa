// The modules against their reference builds (the same gateway over the
// plain loop nests of tests/reference): every output must agree, on every
// benchmark workload and on variants that reach the special values, so that
// no rearrangement of the kernels changes a rounding. Every test runs under
// each instruction-set path of the lane kernels (the capped builds
// <module>_scalar and <module>_sse2, and the shipped module).
//
// Agreement is bit for bit for every double that is not a NaN (so +0 and -0
// differ), and NaN exactly where the reference has NaN. Which payload or
// sign a NaN carries after two NaNs meet depends on the operand order the
// compiler picks for a commutative operation; it is not compared.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <cstdio>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "support.h"
#include "workloads.h"

namespace {


// Empty when x and y are the same bits or both NaN.
std::string difference(double x, double y, const std::string& where)
{
    if ((std::isnan(x) && std::isnan(y)) || std::memcmp(&x, &y, sizeof(double)) == 0) return "";
    std::ostringstream s;
    s.precision(17);
    s << where << ": " << x << " vs reference " << y;
    return s.str();
}

// Empty when a and b are the same bytes: class, dimensions, data; cells
// element by element.
std::string difference(const mxArray* a, const mxArray* b, const std::string& where)
{
    if (!a || !b) return (a || b) ? where + ": set in one only" : "";
    if (mxIsCell(a) != mxIsCell(b) || mxGetClassID(a) != mxGetClassID(b))
        return where + ": classes differ";
    if (mexhost::dims(a) != mexhost::dims(b)) return where + ": dimensions differ";
    const std::size_t n = mxGetNumberOfElements(a);
    if (mxIsCell(a)) {
        for (std::size_t e = 0; e < n; ++e) {
            std::string d = difference(mxGetCell(a, e), mxGetCell(b, e),
                                       where + "{" + std::to_string(e) + "}");
            if (!d.empty()) return d;
        }
        return "";
    }
    const double* x = mxGetPr(a);
    const double* y = mxGetPr(b);
    for (std::size_t e = 0; e < n; ++e) {
        std::string d = difference(x[e], y[e], where + "(" + std::to_string(e) + ")");
        if (!d.empty()) return d;
    }
    return "";
}

void expectSameOutputs(const std::string& module, int nlhs,
                       const std::vector<mexhost::Array>& inputs)
{
    const auto in = workloads::pointers(inputs);
    mexhost::CallResult got = testing_support::module(module).call(nlhs, in);
    mexhost::CallResult want = testing_support::module(module + "_reference").call(nlhs, in);
    ASSERT_TRUE(want.ok) << want.message;
    ASSERT_TRUE(got.ok) << got.message;
    for (int k = 0; k < nlhs; ++k)
        EXPECT_EQ(difference(got.outputs[k].get(), want.outputs[k].get(),
                             "output " + std::to_string(k + 1)),
                  "");
}

// Special values: NaN of both signs, +-Inf, +-0, subnormals, the largest
// magnitude and a tiny normal one.
const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();
const double kSpecials[] = {kNaN, -kNaN, kInf, -kInf, 0.0, -0.0, 4.9e-324, -2.5e-310,
                            1.7976931348623157e308, -1e-300};

// Each entry of a in turn replaced, with probability `share`, by one of
// kSpecials.
void scatterSpecials(workloads::Rng& rng, const mxArray* a, double share)
{
    double* v = mxGetPr(a);
    for (std::size_t e = 0; e < mxGetNumberOfElements(a); ++e)
        if (rng.uniform() < share) v[e] = kSpecials[rng.integer(0, 9)];
}

double* data(const mxArray* a) { return mxGetPr(a); }
const mxArray* field(const mxArray* set, int h, const char* name)
{
    return mxGetField(mxGetCell(set, h), 0, name);
}

// The tests under each path; on a processor or build without a path their
// calls take the widest path there is, and the test says so.
class BitExact : public testing::TestWithParam<SimdPath> {
protected:
    void SetUp() override
    {
        if (testing_support::ForcedSimdPath::taken() != GetParam())
            std::printf("path %s runs as %s here\n", testing_support::pathName(GetParam()),
                        testing_support::pathName(testing_support::ForcedSimdPath::taken()));
    }
    testing_support::ForcedSimdPath path_{GetParam()};
};

INSTANTIATE_TEST_SUITE_P(Paths, BitExact, testing::ValuesIn(testing_support::kSimdPaths),
                         [](const testing::TestParamInfo<SimdPath>& info) {
                             return std::string(testing_support::pathName(info.param));
                         });

TEST_P(BitExact, SeqsweepBenchmarkWorkloads)
{
    for (const auto& workload : workloads::seqsweepWorkloads()) {
        SCOPED_TRACE(workload.name);
        expectSameOutputs("seqsweep", 4, workloads::seqsweepInputs(workload).arrays);
    }
}

TEST_P(BitExact, PairsweepBenchmarkWorkloads)
{
    for (const auto& workload : workloads::pairsweepWorkloads()) {
        SCOPED_TRACE(workload.name);
        expectSameOutputs("pairsweep", 6, workloads::pairsweepInputs(workload).arrays);
    }
}

// Short and empty sequences, one state, zero transition weights, a NaN
// observation, a NaN and an infinite emission weight of one state.
TEST_P(BitExact, SeqsweepSpecialValues)
{
    for (std::int32_t K : {1, 2, 7}) {
        SCOPED_TRACE(K);
        workloads::SeqInputs w = workloads::seqsweepInputs({"varied", K, 3, 40, 0, 30, 300u + K});
        expectSameOutputs("seqsweep", 4, w.arrays);
        if (K == 1) continue;
        data(w.arrays[12].get())[K] = 0.0;           // A(0, 1)
        data(w.arrays[12].get())[K - 1] = 0.0;       // A(K-1, 0)
        data(w.arrays[11].get())[0] = 0.0;           // pi_0
        for (std::int32_t n = 0; n < 40; ++n)
            if (w.lengths[n] > 4) {
                data(mxGetCell(w.arrays[0].get(), n))[3] = kNaN;
                break;
            }
        expectSameOutputs("seqsweep", 4, w.arrays);
        data(w.arrays[8].get())[1] = 0.0;  // kappa_1 = 0: state 1 at -Inf everywhere
        expectSameOutputs("seqsweep", 4, w.arrays);
    }
}

// Small random calls: ragged lengths with empty sequences among them, N
// not a multiple of any lane count, K = 1 and D = 0 among the shapes, and
// in two of every three calls special values (NaN, +-Inf, +-0, subnormals,
// the largest magnitudes) in place of random entries of the observations
// and of every parameter array.
TEST_P(BitExact, SeqsweepRandomDifferential)
{
    workloads::Rng rng(77);
    for (int c = 0; c < 1000; ++c) {
        const std::int32_t K = rng.integer(1, 6), D = rng.integer(0, 3), N = rng.integer(1, 11);
        const std::int32_t maxT = rng.integer(1, 13);
        SCOPED_TRACE("call " + std::to_string(c) + ": K=" + std::to_string(K) + " D=" +
                     std::to_string(D) + " N=" + std::to_string(N) + " maxT=" + std::to_string(maxT));
        workloads::SeqInputs w =
            workloads::seqsweepInputs({"random", K, D, N, 0, maxT, 1000u + static_cast<unsigned>(c)});
        const double share = c % 3 == 0 ? 0.0 : c % 3 == 1 ? 0.03 : 0.25;
        for (std::int32_t n = 0; n < N; ++n) scatterSpecials(rng, mxGetCell(w.arrays[0].get(), n), share);
        for (int input = 5; input <= 12; ++input)
            if (input != 10) scatterSpecials(rng, w.arrays[input].get(), share);
        expectSameOutputs("seqsweep", 4, w.arrays);
    }
}

// Unequal state counts under larger bounds, a divisor, short virtual
// sequences, zero transition and prior entries, a NaN divisor.
TEST_P(BitExact, PairsweepSpecialValues)
{
    for (bool full : {false, true})
        for (std::int32_t T : {0, 1, 2, 7}) {
            SCOPED_TRACE(std::string(full ? "full" : "diagonal") + " T=" + std::to_string(T));
            workloads::PairWorkload workload{"varied", 6, 5, 6, 3, T, full, 400u + T + (full ? 50 : 0)};
            workload.varyStates = true;
            workload.divisor = 0.5;
            workloads::PairInputs w = workloads::pairsweepInputs(workload);
            expectSameOutputs("pairsweep", 6, w.arrays);
            for (std::int32_t j = 0; j < 5; ++j)
                if (w.K2[j] > 1) {
                    data(field(w.arrays[1].get(), j, "A"))[w.K2[j]] = 0.0;  // A2(0, 1)
                    data(field(w.arrays[1].get(), j, "prior"))[1] = 0.0;
                    break;
                }
            for (std::int32_t i = 0; i < 6; ++i)
                if (w.K1[i] > 1) {
                    data(field(w.arrays[0].get(), i, "A"))[1] = 0.0;  // A1(1, 0)
                    break;
                }
            expectSameOutputs("pairsweep", 6, w.arrays);
            data(w.arrays[3].get())[0] = kNaN;
            expectSameOutputs("pairsweep", 6, w.arrays);
        }
}

// The arrays of a pairsweep call that hold numbers of the models: each HMM's
// transition matrix and prior and each state's centre and covariance, in both
// sets, and in the full form the second set's log-determinants and inverse
// covariances.
std::vector<const mxArray*> pairsweepParameters(const workloads::PairInputs& w)
{
    std::vector<const mxArray*> p;
    for (int set = 0; set < 2; ++set) {
        const mxArray* hmms = w.arrays[set].get();
        for (int h = 0; h < static_cast<int>(mxGetNumberOfElements(hmms)); ++h) {
            p.push_back(field(hmms, h, "A"));
            p.push_back(field(hmms, h, "prior"));
            const mxArray* emit = field(hmms, h, "emit");
            for (std::size_t k = 0; k < mxGetNumberOfElements(emit); ++k) {
                p.push_back(mxGetField(mxGetCell(emit, k), 0, "centres"));
                p.push_back(mxGetField(mxGetCell(emit, k), 0, "covars"));
            }
        }
    }
    for (std::size_t input = 6; input < w.arrays.size(); ++input)
        for (std::size_t j = 0; j < mxGetNumberOfElements(w.arrays[input].get()); ++j)
            p.push_back(mxGetCell(w.arrays[input].get(), j));
    return p;
}

// Small random calls of both forms: N1 and N2 from 1 to 9, so that the
// number of pairs is often no multiple of a lane count; state counts drawn
// per HMM under bounds of 1 to 5, so that some (K1, K2) groups are large and
// some single, with K = 1 and, in one call of four, K = 0 among them; D = 0
// to 3; T = 0, 1, 2 and up to 12; divisors 1, 0.5, NaN and 0; and in two of
// every three calls special values in place of random entries of every
// parameter array.
TEST_P(BitExact, PairsweepRandomDifferential)
{
    const double divisors[] = {1.0, 1.0, 0.5, 0.5, kNaN, 0.0};
    workloads::Rng rng(78);
    for (int c = 0; c < 400; ++c) {
        workloads::PairWorkload workload{"random",   rng.integer(1, 9), rng.integer(1, 9),
                                         rng.integer(1, 5), rng.integer(0, 3), 0, c % 2 == 1,
                                         2000u + static_cast<unsigned>(c)};
        const std::int32_t t = rng.integer(0, 5);
        workload.T = t < 3 ? t : rng.integer(3, 12);
        workload.varyStates = true;
        workload.minStates = rng.integer(0, 3) == 0 ? 0 : 1;
        workload.divisor = divisors[rng.integer(0, 5)];
        std::ostringstream trace;
        trace << "call " << c << ": N1=" << workload.N1 << " N2=" << workload.N2
              << " maxK=" << workload.K << " minK=" << workload.minStates << " D=" << workload.D
              << " T=" << workload.T << " divisor=" << workload.divisor
              << (workload.full ? " full" : " diagonal");
        SCOPED_TRACE(trace.str());
        workloads::PairInputs w = workloads::pairsweepInputs(workload);
        const double share = c % 3 == 0 ? 0.0 : c % 3 == 1 ? 0.03 : 0.25;
        for (const mxArray* a : pairsweepParameters(w)) scatterSpecials(rng, a, share);
        expectSameOutputs("pairsweep", 6, w.arrays);
    }
}

// A 1-by-1 cell holding a copy of a.
mexhost::Array cellOfCopy(const mxArray* a)
{
    mexhost::Array c = mexhost::cell(1, 1);
    mexhost::setCell(c.get(), 0, mexhost::duplicate(a));
    return c;
}

// Pairs go side by side by their state counts (K1, K2): here groups of 20,
// 8, 5 and 2 pairs, so full registers, a part-filled one and pairs alone on
// both lane widths. Every pair's outputs are those of the same pair called on
// its own, bit for bit, and a NaN in one first-set HMM stays in its pairs.
TEST_P(BitExact, PairsweepGroupsKeepPairsApart)
{
    for (bool full : {false, true}) {
        SCOPED_TRACE(full ? "full" : "diagonal");
        workloads::PairWorkload workload{"grouped", 0, 0, 4, 2, 6, full, 460u + (full ? 1 : 0)};
        workload.K1 = {3, 3, 2, 3, 3, 3, 2};
        workload.K2 = {2, 3, 2, 2, 2};
        workloads::PairInputs w = workloads::pairsweepInputs(workload);
        data(field(w.arrays[0].get(), 4, "A"))[2] = kNaN;
        expectSameOutputs("pairsweep", 6, w.arrays);
        mexhost::CallResult all = testing_support::module("pairsweep").call(6, workloads::pointers(w.arrays));
        ASSERT_TRUE(all.ok) << all.message;
        const std::int32_t N1 = 7, N2 = 5;
        for (std::int32_t j = 0; j < N2; ++j)
            for (std::int32_t i = 0; i < N1; ++i) {
                std::vector<mexhost::Array> alone;
                alone.push_back(cellOfCopy(mxGetCell(w.arrays[0].get(), i)));
                alone.push_back(cellOfCopy(mxGetCell(w.arrays[1].get(), j)));
                for (std::size_t input = 2; input < w.arrays.size(); ++input)
                    alone.push_back(input < 6 ? mexhost::duplicate(w.arrays[input].get())
                                              : cellOfCopy(mxGetCell(w.arrays[input].get(), j)));
                mexhost::CallResult one =
                    testing_support::module("pairsweep").call(6, workloads::pointers(alone));
                ASSERT_TRUE(one.ok) << one.message;
                const std::int32_t pair = i + j * N1;
                const std::string where =
                    "pair (" + std::to_string(i) + ", " + std::to_string(j) + "), reference the pair alone, output ";
                EXPECT_EQ(difference(mxGetPr(all.outputs[0].get())[pair], mxGetPr(one.outputs[0].get())[0],
                                     where + "1"),
                          "");
                for (int k = 1; k < 6; ++k)
                    EXPECT_EQ(difference(mxGetCell(all.outputs[k].get(), pair),
                                         mxGetCell(one.outputs[k].get(), 0), where + std::to_string(k + 1)),
                              "");
            }
    }
}

}  // namespace
