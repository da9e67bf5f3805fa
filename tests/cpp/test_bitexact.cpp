// The modules against their reference builds (the same gateway over the
// plain loop nests of tests/reference): every output must agree, on every
// benchmark workload and on variants that reach the special values, so that
// no rearrangement of the kernels changes a rounding. The seqsweep tests run
// under every instruction-set path of its lane kernels (the capped builds
// seqsweep_scalar and seqsweep_sse2, and the shipped one).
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
    for (std::size_t e = 0; e < n; ++e)
        if (!(std::isnan(x[e]) && std::isnan(y[e])) && std::memcmp(x + e, y + e, sizeof(double)) != 0) {
            std::ostringstream s;
            s.precision(17);
            s << where << "(" << e << "): " << x[e] << " vs reference " << y[e];
            return s.str();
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

double* data(const mxArray* a) { return mxGetPr(a); }
const mxArray* field(const mxArray* set, int h, const char* name)
{
    return mxGetField(mxGetCell(set, h), 0, name);
}

const double kNaN = std::numeric_limits<double>::quiet_NaN();

// The seqsweep tests under each path; on a processor or build without
// a path its calls take the widest path there is, and the test says so.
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

TEST(BitExact, PairsweepBenchmarkWorkloads)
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
    const double inf = std::numeric_limits<double>::infinity();
    const double specials[] = {kNaN, -kNaN, inf, -inf, 0.0, -0.0, 4.9e-324, -2.5e-310,
                               1.7976931348623157e308, -1e-300};
    workloads::Rng rng(77);
    for (int c = 0; c < 1000; ++c) {
        const std::int32_t K = rng.integer(1, 6), D = rng.integer(0, 3), N = rng.integer(1, 11);
        const std::int32_t maxT = rng.integer(1, 13);
        SCOPED_TRACE("call " + std::to_string(c) + ": K=" + std::to_string(K) + " D=" +
                     std::to_string(D) + " N=" + std::to_string(N) + " maxT=" + std::to_string(maxT));
        workloads::SeqInputs w =
            workloads::seqsweepInputs({"random", K, D, N, 0, maxT, 1000u + static_cast<unsigned>(c)});
        const double share = c % 3 == 0 ? 0.0 : c % 3 == 1 ? 0.03 : 0.25;
        auto scatter = [&](const mxArray* a) {
            double* v = mxGetPr(a);
            for (std::size_t e = 0; e < mxGetNumberOfElements(a); ++e)
                if (rng.uniform() < share) v[e] = specials[rng.integer(0, 9)];
        };
        for (std::int32_t n = 0; n < N; ++n) scatter(mxGetCell(w.arrays[0].get(), n));
        for (int input = 5; input <= 12; ++input)
            if (input != 10) scatter(w.arrays[input].get());
        expectSameOutputs("seqsweep", 4, w.arrays);
    }
}

// Unequal state counts under larger bounds, a divisor, short virtual
// sequences, zero transition and prior entries, a NaN divisor.
TEST(BitExact, PairsweepSpecialValues)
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

}  // namespace
