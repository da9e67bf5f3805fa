// What the fuzzers check on every call, kept in the normal suite for a table
// of representative calls of both modules: outputs do not depend on the
// contents of scratch memory, inputs are left as they were, and no array
// outlives a call on either path.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "support.h"

using mexhost::Array;
using testing_support::module;

namespace {

Array row(std::vector<double> v) { return mexhost::matrix(1, static_cast<std::int32_t>(v.size()), v); }

// Column-major values 0.1, 0.2, ... scaled, enough for any small shape.
std::vector<double> ramp(std::size_t n, double scale = 1.0, double offset = 0.0)
{
    std::vector<double> v(n);
    for (std::size_t k = 0; k < n; ++k) v[k] = offset + scale * 0.1 * static_cast<double>(k + 1);
    return v;
}

// An HMM record of K states in dimension D; full: D-by-D covariances.
Array hmm(std::int32_t K, std::int32_t D, bool full, double shift)
{
    Array r = mexhost::structArray(1, 1, {"A", "prior", "emit"});
    std::vector<double> A(static_cast<std::size_t>(K * K), 1.0 / K);
    mexhost::setField(r.get(), 0, "A", mexhost::matrix(K, K, A));
    mexhost::setField(r.get(), 0, "prior", row(std::vector<double>(static_cast<std::size_t>(K), 1.0 / K)));
    Array emit = mexhost::cell(1, K);
    for (std::int32_t k = 0; k < K; ++k) {
        Array e = mexhost::structArray(1, 1, {"centres", "covars", "nin"});
        mexhost::setField(e.get(), 0, "centres", row(ramp(static_cast<std::size_t>(D), 1.0, shift + k)));
        std::vector<double> cov(static_cast<std::size_t>(full ? D * D : D), 0.0);
        // d + d * D is the column-major diagonal of a D-by-D matrix, plain d the place in a 1-by-D
        // row. For D = 2 the variances 1 and 1.5 land at offsets 0 and 3, or at 0 and 1.
        for (std::int32_t d = 0; d < D; ++d) cov[static_cast<std::size_t>(full ? d + d * D : d)] = 1.0 + 0.5 * d;
        mexhost::setField(e.get(), 0, "covars", mexhost::matrix(full ? D : 1, D, cov));
        mexhost::setField(e.get(), 0, "nin", mexhost::scalar(D));
        mexhost::setCell(emit.get(), k, std::move(e));
    }
    mexhost::setField(r.get(), 0, "emit", std::move(emit));
    return r;
}

// seqsweep, K = 2, D = 2, maxT = 6: sequences of 6, 3 and 0 steps, so later
// sequences leave scratch written by earlier ones, and steps at or past T_n
// are never written.
std::vector<Array> seqsweepCall(std::vector<std::int32_t> lengths, std::int32_t N)
{
    const std::int32_t K = 2, D = 2, maxT = 6;
    std::vector<Array> in;
    Array cells = mexhost::cell(1, static_cast<std::int32_t>(lengths.size()));
    for (std::size_t n = 0; n < lengths.size(); ++n)
        mexhost::setCell(cells.get(), static_cast<std::int32_t>(n),
                         mexhost::matrix(lengths[n], D, ramp(static_cast<std::size_t>(lengths[n] * D), 3.0, -1.0)));
    in.push_back(std::move(cells));
    for (double v : {K, N, D, maxT}) in.push_back(mexhost::scalar(v));
    in.push_back(mexhost::matrix(D, K, {0.0, 0.0, 1.0, 1.0}));
    in.push_back(mexhost::array({D, D, K}, {1, 0.2, 0.2, 1, 2, 0, 0, 2}));
    in.push_back(mexhost::matrix(K, 1, {3, 4}));
    in.push_back(mexhost::matrix(K, 1, {10, 20}));
    in.push_back(row({0.1, -0.2}));
    in.push_back(mexhost::scalar(1.8378770664093453));
    in.push_back(row({0.6, 0.4}));
    // Column-major, so state 0 goes to states 0 and 1 with 0.9 and 0.1, and state 1 with 0.2 and
    // 0.8.
    in.push_back(mexhost::matrix(K, K, {0.9, 0.2, 0.1, 0.8}));
    return in;
}

// pairsweep, first set of 1 and 3 states, second of 2 and 1, T = 4, bounds
// larger than needed (so part of each buffer is never written); the full
// form adds log-determinants and inverse covariances.
std::vector<Array> pairsweepCall(bool full, double firstNin = 2)
{
    const std::int32_t D = 2;
    std::vector<Array> first, second;
    Array a = mexhost::cell(1, 2), b = mexhost::cell(1, 2);
    mexhost::setCell(a.get(), 0, hmm(1, D, full, 0.0));
    Array wide = hmm(3, D, full, 0.5);
    // Has to come before wide is moved into a, since it reaches the record through wide.get().
    // Index 2 is the last of its three states.
    if (firstNin != D)  // a bad record, read after the whole second set
        mexhost::setField(mxGetCell(mxGetField(wide.get(), 0, "emit"), 2), 0, "nin",
                          mexhost::scalar(firstNin));
    mexhost::setCell(a.get(), 1, std::move(wide));
    mexhost::setCell(b.get(), 0, hmm(2, D, full, 1.0));
    mexhost::setCell(b.get(), 1, hmm(1, D, full, -1.0));
    std::vector<Array> in;
    in.push_back(std::move(a));
    in.push_back(std::move(b));
    for (double v : {4.0, 1.0, 5.0, 4.0}) in.push_back(mexhost::scalar(v));
    if (full) {
        Array logDets = mexhost::cell(1, 2), invCovs = mexhost::cell(1, 2);
        for (std::int32_t j = 0; j < 2; ++j) {
            // Matches the state counts of the second set: 2 for j = 0 and 1 for j = 1.
            const std::int32_t K2 = 2 - j;
            mexhost::setCell(logDets.get(), j, row(ramp(static_cast<std::size_t>(K2))));
            std::vector<double> inv(static_cast<std::size_t>(K2 * D * D), 0.0);
            // Page s starts at s * D * D and only its diagonal is filled, with 1 and 0.5 for D =
            // 2; on the second page these go to offsets 4 and 7.
            for (std::int32_t s = 0; s < K2; ++s)
                for (std::int32_t d = 0; d < D; ++d) inv[static_cast<std::size_t>(s * D * D + d + d * D)] = 1.0 / (1.0 + d);
            mexhost::setCell(invCovs.get(), j, mexhost::array({D, D, K2}, inv));
        }
        in.push_back(std::move(logDets));
        in.push_back(std::move(invCovs));
    }
    return in;
}

// One row of the table. inputs is a maker, not a set of arrays, so that the arrays come into being
// inside the test, after it has counted the live ones.
struct Case {
    std::string name;
    std::string module;
    int nlhs;
    std::function<std::vector<Array>()> inputs;
    std::string error;  // empty: the call succeeds
};

// Names become part of the test names, so they must be unique and hold only letters, digits and
// underscores. Error texts are compared whole; the failing cases of both modules are expected
// under one identifier, set in the test.
std::vector<Case> cases()
{
    return {
        {"seqsweep_sequences_of_6_3_0_steps", "seqsweep", 4, [] { return seqsweepCall({6, 3, 0}, 3); }, ""},
        {"seqsweep_second_sequence_too_long", "seqsweep", 4, [] { return seqsweepCall({6, 7}, 2); },
         "input 1 (sequences): each sequence must have at most maxLength (input 5) rows."},
        {"seqsweep_fewer_sequences_than_N", "seqsweep", 4, [] { return seqsweepCall({6}, 2); },
         "input 1 (sequences) must have at least sequenceCount elements."},
        {"pairsweep_diagonal", "pairsweep", 6, [] { return pairsweepCall(false); }, ""},
        {"pairsweep_full", "pairsweep", 6, [] { return pairsweepCall(true); }, ""},
        {"pairsweep_unequal_nin_in_the_first_set", "pairsweep", 6, [] { return pairsweepCall(true, 3); },
         "input 1 (hmms1): field nin must be the same in every emission record of both sets."},
    };
}

// Every element's bits, cells and their elements included.
void flatten(const mxArray* a, std::vector<std::uint64_t>& bits)
{
    ASSERT_NE(a, nullptr);
    for (std::int32_t e : mexhost::dims(a)) bits.push_back(static_cast<std::uint64_t>(e));
    if (mxIsCell(a)) {
        for (std::size_t k = 0; k < mxGetNumberOfElements(a); ++k)
            flatten(mxGetCell(a, static_cast<mwIndex>(k)), bits);
        return;
    }
    for (double v : mexhost::values(a)) {
        std::uint64_t u;
        std::memcpy(&u, &v, sizeof u);
        bits.push_back(u);
    }
}

std::vector<std::uint64_t> outputBits(const mexhost::CallResult& r)
{
    std::vector<std::uint64_t> bits;
    for (const auto& o : r.outputs) flatten(o.get(), bits);
    return bits;
}

// Collects double arrays and the double elements of cells. Struct elements, such as the HMM
// records, are passed over, and the null test skips an unset cell element.
std::vector<std::uint64_t> inputBits(const std::vector<Array>& in)
{
    std::vector<std::uint64_t> bits;
    for (const auto& a : in)
        if (mxIsDouble(a.get()) || mxIsCell(a.get())) {
            if (mxIsCell(a.get()))
                for (std::size_t k = 0; k < mxGetNumberOfElements(a.get()); ++k) {
                    const mxArray* e = mxGetCell(a.get(), static_cast<mwIndex>(k));
                    if (e && mxIsDouble(e)) flatten(e, bits);
                }
            else
                flatten(a.get(), bits);
        }
    return bits;
}

class Reliability : public ::testing::TestWithParam<Case> {};

TEST_P(Reliability, OutcomeIgnoresScratchContentsKeepsInputsAndLeavesNoArray)
{
    const Case& c = GetParam();
    // Counted before the inputs exist and compared after the inner block has released inputs and
    // results, so the two counts must agree.
    const std::size_t live = mexhost::liveArrays();
    {
        const std::vector<Array> in = c.inputs();
        // prhs only borrows from in, which has to outlive the calls.
        std::vector<const mxArray*> prhs;
        for (const auto& a : in) prhs.push_back(a.get());
        const auto before = inputBits(in);

        std::vector<std::vector<std::uint64_t>> results;
        for (int fill : {0x00, 0xff, 0x7f}) {  // zeros, NaN bits, huge values
            mexhost::setScratchFill(fill);
            const mexhost::CallResult r = module(c.module).call(c.nlhs, prhs);
            // Put back before the checks below, because a failing ASSERT returns at once and would
            // leave the fill on for later tests.
            mexhost::setScratchFill(-1);
            if (c.error.empty()) {
                ASSERT_TRUE(r.ok) << r.identifier << ": " << r.message;
                EXPECT_EQ(r.leakedBlocks, 0u);
                EXPECT_EQ(r.strayArrays, 0u);
                // Kept for the comparison across fills. A failing case adds nothing, so the loop
                // over results does not run and front() is not reached on an empty vector.
                results.push_back(outputBits(r));
            } else {
                ASSERT_FALSE(r.ok);
                EXPECT_EQ(r.identifier, "seqsweep:invalidinput");
                EXPECT_EQ(r.message, c.error);
            }
        }
        for (const auto& bits : results) EXPECT_EQ(bits, results.front());
        // One snapshot from before the first call covers the three calls together, failing ones
        // included.
        EXPECT_EQ(inputBits(in), before);
    }
    EXPECT_EQ(mexhost::liveArrays(), live);
}

INSTANTIATE_TEST_SUITE_P(Calls, Reliability, ::testing::ValuesIn(cases()),
                         [](const ::testing::TestParamInfo<Case>& info) { return info.param.name; });

}  // namespace
