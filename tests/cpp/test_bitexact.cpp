// The modules against their reference builds (the same gateway over the
// plain loop nests of tests/reference): every output byte must agree, on
// every benchmark workload and on variants that reach the special values, so
// that no rearrangement of the kernels changes a rounding.
#include <gtest/gtest.h>

#include <cstring>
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
        if (std::memcmp(x + e, y + e, sizeof(double)) != 0) {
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

TEST(BitExact, SeqsweepBenchmarkWorkloads)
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
TEST(BitExact, SeqsweepSpecialValues)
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
