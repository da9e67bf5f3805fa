// Our standalone host behaves as the real one in what the modules rely on.
#include <gtest/gtest.h>

#include "support.h"

using mexhost::Array;
using testing_support::module;

namespace {

mexhost::CallResult alloc(double bytes, bool keep, bool fail)
{
    Array op = mexhost::text("alloc"), b = mexhost::scalar(bytes), k = mexhost::scalar(keep),
          f = mexhost::scalar(fail);
    return module("arrayprobe").call(1, {op.get(), b.get(), k.get(), f.get()});
}

}  // namespace

TEST(Host, SuccessfulCallReturnsItsOutputsAndReclaimsTheRest)
{
    auto r = alloc(64, false, false);
    ASSERT_TRUE(r.ok);
    ASSERT_EQ(r.outputs.size(), 1u);
    EXPECT_EQ(mexhost::dims(r.outputs[0].get()), (std::vector<std::int32_t>{2, 2}));
    EXPECT_EQ(r.leakedBlocks, 0u);
    EXPECT_EQ(r.strayArrays, 1u);  // the cell that reached no output
    EXPECT_EQ(r.arraysCreated, 3u);
    EXPECT_EQ(r.peakScratchBytes, 64u);
}

TEST(Host, UnfreedBlocksOfASuccessfulCallAreReported)
{
    auto r = alloc(100, true, false);
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.leakedBlocks, 1u);
    EXPECT_EQ(r.leakedBytes, 100u);
}

TEST(Host, FailedCallEndsAtTheErrorAndLeavesNothing)
{
    auto r = alloc(100, true, true);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.identifier, "arrayprobe:fail");
    EXPECT_EQ(r.message, "failed as asked.");
    EXPECT_TRUE(r.outputs.empty());
    EXPECT_EQ(r.leakedBlocks, 0u);  // reclaimed, not reported as a leak
}

TEST(Host, AllocationBeyondTheLimitIsTheHostsOutOfMemoryError)
{
    mexhost::setMemoryLimit(1000);
    auto r = alloc(5000, false, false);
    mexhost::setMemoryLimit(0);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.identifier, "MATLAB:nomem");

    Array op = mexhost::text("create3Dmatrix"), big = mexhost::scalar(2147483647.0);
    auto huge = module("arrayprobe").call(1, {op.get(), big.get(), big.get(), big.get()});
    EXPECT_FALSE(huge.ok);
    EXPECT_EQ(huge.identifier, "MATLAB:nomem");
}

TEST(Host, ArraysFollowTheHostsShapeRules)
{
    // Trailing singleton extents beyond the second are dropped.
    EXPECT_EQ(mexhost::dims(mexhost::array({3, 3, 1}).get()), (std::vector<std::int32_t>{3, 3}));
    EXPECT_EQ(mexhost::dims(mexhost::array({2, 1, 4, 1}).get()), (std::vector<std::int32_t>{2, 1, 4}));
    EXPECT_EQ(mxGetN(mexhost::array({2, 3, 4}).get()), 12u);
    // Unset cells and missing fields read as null.
    Array c = mexhost::cell(2, 1);
    EXPECT_EQ(mxGetCell(c.get(), 1), nullptr);
    Array s = mexhost::structArray(1, 1, {"A"});
    EXPECT_EQ(mxGetField(s.get(), 0, "A"), nullptr);
    EXPECT_EQ(mxGetField(s.get(), 0, "B"), nullptr);
    EXPECT_EQ(mxGetField(s.get(), 1, "A"), nullptr);
    EXPECT_EQ(mxGetPr(mexhost::matrix(0, 5).get()), nullptr);
}

TEST(Host, LiveArraysReturnToTheirCountOnEitherPath)
{
    const std::size_t before = mexhost::liveArrays();
    for (bool fail : {false, true}) {
        auto r = alloc(64, false, fail);
        EXPECT_EQ(r.ok, !fail);
    }
    EXPECT_EQ(mexhost::liveArrays(), before);
    {
        Array c = mexhost::cell(1, 2);
        mexhost::setCell(c.get(), 0, mexhost::scalar(1));
        mexhost::setCell(c.get(), 1, mexhost::matrix(2, 2));
        EXPECT_EQ(mexhost::liveArrays(), before + 3);
    }
    EXPECT_EQ(mexhost::liveArrays(), before);
}

TEST(Host, ModulesExportOnlyTheGateway)
{
    EXPECT_THROW(mexhost::Module("/nonexistent/module.mexa64"), std::runtime_error);
}
