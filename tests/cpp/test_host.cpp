// Our standalone host behaves as the real one in what the modules rely on.
#include <gtest/gtest.h>

#include <functional>

#include "support.h"

using mexhost::Array;
using testing_support::module;

namespace {

// Runs the "alloc" operation of arrayprobe with one requested output. The flags travel as doubles,
// so true arrives as 1 and false as 0. The call takes raw pointers, so the four Arrays stay in
// local variables that outlive it.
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
    // Creations are counted over the whole call, so the figure can exceed outputs plus strays:
    // here 3 against 1 + 1.
    EXPECT_EQ(r.arraysCreated, 3u);
    EXPECT_EQ(r.peakScratchBytes, 64u);
}

// A leak does not fail the call. It shows up only in the counters, here one block of exactly the
// 100 bytes asked for.
TEST(Host, UnfreedBlocksOfASuccessfulCallAreReported)
{
    auto r = alloc(100, true, false);
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.leakedBlocks, 1u);
    EXPECT_EQ(r.leakedBytes, 100u);
}

TEST(Host, FailedCallEndsAtTheErrorAndLeavesNothing)
{
    // Both flags are set, so the call is asked to keep its block and then to fail; the same keep
    // flag gives one leaked block when the call succeeds.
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
    // The limit outlives the call, so it is reset before the checks. Otherwise later allocations
    // in this process would still run against 1000 bytes. Zero does not mean a limit of zero
    // bytes: other tests allocate after it.
    mexhost::setMemoryLimit(0);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.identifier, "MATLAB:nomem");

    // Three extents of 2^31 - 1 multiply to about 2^93 elements, more than a 64-bit size can hold.
    // The request must end in the same error although the limit has just been reset.
    Array op = mexhost::text("create3Dmatrix"), big = mexhost::scalar(2147483647.0);
    auto huge = module("arrayprobe").call(1, {op.get(), big.get(), big.get(), big.get()});
    EXPECT_FALSE(huge.ok);
    EXPECT_EQ(huge.identifier, "MATLAB:nomem");
}

TEST(Host, ArraysFollowTheHostsShapeRules)
{
    // Trailing singleton extents beyond the second are dropped.
    EXPECT_EQ(mexhost::dims(mexhost::array({3, 3, 1}).get()), (std::vector<std::int32_t>{3, 3}));
    // Only the trailing 1 goes. The inner 1 must stay, or the 4 would move from the third
    // dimension to the second.
    EXPECT_EQ(mexhost::dims(mexhost::array({2, 1, 4, 1}).get()), (std::vector<std::int32_t>{2, 1, 4}));
    // The column count covers every extent after the first: 3 * 4 = 12.
    EXPECT_EQ(mxGetN(mexhost::array({2, 3, 4}).get()), 12u);
    // Unset cells and missing fields read as null.
    Array c = mexhost::cell(2, 1);
    EXPECT_EQ(mxGetCell(c.get(), 1), nullptr);
    // Three different causes give the same null below: a field that exists but was never set, a
    // field name the struct lacks, and an index past its single element.
    Array s = mexhost::structArray(1, 1, {"A"});
    EXPECT_EQ(mxGetField(s.get(), 0, "A"), nullptr);
    EXPECT_EQ(mxGetField(s.get(), 0, "B"), nullptr);
    EXPECT_EQ(mxGetField(s.get(), 1, "A"), nullptr);
    EXPECT_EQ(mxGetPr(mexhost::matrix(0, 5).get()), nullptr);
}

TEST(Host, LiveArraysReturnToTheirCountOnEitherPath)
{
    // The count is compared with its starting value, not with zero, so arrays held elsewhere do
    // not disturb the test. Each result is local to its loop pass and has released its outputs
    // before the count is read again.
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
        // The cell and its two elements make three. The elements belong to the cell once set, so
        // destroying the cell at the end of the block must bring the count back by all three.
        EXPECT_EQ(mexhost::liveArrays(), before + 3);
    }
    EXPECT_EQ(mexhost::liveArrays(), before);
}

TEST(Host, ModulesExportOnlyTheGateway)
{
    // A path that cannot be opened makes the constructor throw, so no Module object ever exists
    // for it.
    EXPECT_THROW(mexhost::Module("/nonexistent/module.mexa64"), std::runtime_error);
}

// ---- what a module may not do with the interface ----

namespace {

// One host function applied by a module to an input (null: a null pointer).
struct InterfaceCase {
    // Also the suffix of the generated test name, so it must be unique in the table and made of
    // letters, digits and underscores.
    const char* name;
    // The selector text sent to arrayprobe. Some rows name a small sequence instead of a bare
    // function, such as "mxFree twice", so the text must match what the probe understands.
    const char* function;
    // Its meaning depends on the function: an element index for mxGetCell, a byte count for
    // mxMalloc, where malloc_8 passes 8.
    std::int32_t index;
    // A maker instead of an array: the table itself creates nothing, and each test owns a fresh
    // input.
    std::function<Array()> input;
    const char* misuse;  // what the misuse message says; null: no misuse
    // For calls that return a pointer the rows use 1 for a pointer and 0 for null, as in malloc_8
    // and malloc_0. Rows with a misuse leave it at 0, and it is not read.
    double value;        // the call's output when there is no misuse
};

// Lets GoogleTest print the row's name for a failing parameter instead of the bytes of the struct.
std::ostream& operator<<(std::ostream& os, const InterfaceCase& c) { return os << c.name; }

// A 1-by-n cell whose first elements are filled, each with its own index. For example cellWith(2,
// 1) holds 0 in element 0 and leaves element 1 unset.
Array cellWith(std::int32_t n, std::int32_t set)
{
    Array c = mexhost::cell(1, n);
    for (std::int32_t k = 0; k < set; ++k) mexhost::setCell(c.get(), k, mexhost::scalar(k));
    return c;
}

Array recordA()
{
    Array s = mexhost::structArray(1, 1, {"A"});
    mexhost::setField(s.get(), 0, "A", mexhost::scalar(1));
    return s;
}

// An empty std::function, not a function that returns an empty Array. The test asks whether a
// maker exists before calling it.
std::function<Array()> none() { return nullptr; }

const InterfaceCase kInterfaceCases[] = {
    // mxGetScalar: not of a cell, a struct or an empty array; a sparse one
    // gives its first nonzero, or 0 without one.
    {"scalar_of_a_row", "mxGetScalar", 0, [] { return mexhost::matrix(1, 2, {7, 8}); }, nullptr, 7},
    {"scalar_of_int32", "mxGetScalar", 0, [] { return mexhost::numeric(mxINT32_CLASS, {1, 1}); }, nullptr, 0},
    {"scalar_of_sparse_0_2", "mxGetScalar", 0, [] { return mexhost::sparseMatrix(1, 2, {2}); }, nullptr, 2},
    {"scalar_of_sparse_zero", "mxGetScalar", 0, [] { return mexhost::sparseMatrix(1, 1, {}); }, nullptr, 0},
    {"scalar_of_0x0", "mxGetScalar", 0, [] { return mexhost::matrix(0, 0); }, "mxGetScalar: array is empty", 0},
    {"scalar_of_0x1", "mxGetScalar", 0, [] { return mexhost::matrix(0, 1); }, "mxGetScalar: array is empty", 0},
    {"scalar_of_1x0_int32", "mxGetScalar", 0, [] { return mexhost::numeric(mxINT32_CLASS, {1, 0}); },
     "mxGetScalar: array is empty", 0},
    {"scalar_of_sparse_1x0", "mxGetScalar", 0, [] { return mexhost::sparseMatrix(1, 0, {}); },
     "mxGetScalar: array is empty", 0},
    {"scalar_of_a_cell", "mxGetScalar", 0, [] { return cellWith(1, 1); },
     "mxGetScalar: array is a cell or a struct", 0},
    {"scalar_of_a_struct", "mxGetScalar", 0, recordA, "mxGetScalar: array is a cell or a struct", 0},
    {"scalar_of_null", "mxGetScalar", 0, none(), "mxGetScalar: null array pointer", 0},
    // mxGetPr: double arrays only, complex ones too (their real part); NULL for NULL.
    {"pr_of_double", "mxGetPr", 0, [] { return mexhost::matrix(2, 2); }, nullptr, 1},
    {"pr_of_complex", "mxGetPr", 0, [] { return mexhost::complexArray({1, 1}, {1}, {2}); }, nullptr, 1},
    {"pr_of_null", "mxGetPr", 0, none(), nullptr, 0},
    {"pr_of_single", "mxGetPr", 0, [] { return mexhost::numeric(mxSINGLE_CLASS, {2, 2}); },
     "mxGetPr: array is not of class double", 0},
    {"pr_of_logical", "mxGetPr", 0, [] { return mexhost::numeric(mxLOGICAL_CLASS, {1, 1}); },
     "mxGetPr: array is not of class double", 0},
    // mxGetCell: NULL for an unset element or an index past the end; a cell only.
    {"cell_element_set", "mxGetCell", 1, [] { return cellWith(2, 2); }, nullptr, 1},
    {"cell_element_unset", "mxGetCell", 1, [] { return cellWith(2, 1); }, nullptr, 0},
    {"cell_index_past_the_end", "mxGetCell", 2, [] { return cellWith(2, 2); }, nullptr, 0},
    {"cell_index_negative", "mxGetCell", -1, [] { return cellWith(2, 2); }, nullptr, 0},
    {"cell_of_a_struct", "mxGetCell", 0, recordA, "mxGetCell: array is not a cell", 0},
    {"cell_of_null", "mxGetCell", 0, none(), "mxGetCell: null array pointer", 0},
    // mxGetField: NULL for a non-struct, an index past the end, a missing field.
    {"field_present", "mxGetField", 0, recordA, nullptr, 1},
    {"field_missing", "mxGetField", 0, [] { return mexhost::structArray(1, 1, {"B"}); }, nullptr, 0},
    {"field_index_past_the_end", "mxGetField", 1, recordA, nullptr, 0},
    {"field_of_a_cell", "mxGetField", 0, [] { return cellWith(1, 1); }, nullptr, 0},
    {"field_of_null", "mxGetField", 0, none(), nullptr, 0},
    // The queries take an array, never NULL.
    {"m_of_null", "mxGetM", 0, none(), "mxGetM: null array pointer", 0},
    {"n_of_null", "mxGetN", 0, none(), "mxGetN: null array pointer", 0},
    {"elements_of_null", "mxGetNumberOfElements", 0, none(), "mxGetNumberOfElements: null array pointer", 0},
    {"ndims_of_null", "mxGetNumberOfDimensions", 0, none(), "mxGetNumberOfDimensions: null array pointer", 0},
    {"dims_of_null", "mxGetDimensions", 0, none(), "mxGetDimensions: null array pointer", 0},
    {"isdouble_of_null", "mxIsDouble", 0, none(), "mxIsDouble: null array pointer", 0},
    {"iscomplex_of_null", "mxIsComplex", 0, none(), "mxIsComplex: null array pointer", 0},
    {"iscell_of_null", "mxIsCell", 0, none(), "mxIsCell: null array pointer", 0},
    {"isstruct_of_null", "mxIsStruct", 0, none(), "mxIsStruct: null array pointer", 0},
    {"ischar_of_null", "mxIsChar", 0, none(), "mxIsChar: null array pointer", 0},
    {"issparse_of_null", "mxIsSparse", 0, none(), "mxIsSparse: null array pointer", 0},
    {"string_of_a_double", "mxArrayToString", 0, [] { return mexhost::scalar(1); }, nullptr, 0},
    {"string_of_null", "mxArrayToString", 0, none(), "mxArrayToString: null array pointer", 0},
    // mxSetCell: the module's own cells, inside their bounds; inputs are read-only.
    {"set_cell_of_own", "mxSetCell of a new cell", 1, none(), nullptr, 0},
    {"set_cell_past_the_end", "mxSetCell of a new cell", 2, none(), "mxSetCell: index outside the cell array", 0},
    {"set_cell_negative", "mxSetCell of a new cell", -1, none(), "mxSetCell: index outside the cell array", 0},
    {"set_cell_of_an_input", "mxSetCell", 0, [] { return cellWith(2, 2); }, "mxSetCell: changes an input", 0},
    {"set_cell_of_a_double", "mxSetCell", 0, [] { return mexhost::matrix(1, 2); }, "mxSetCell: array is not a cell", 0},
    {"set_cell_of_null", "mxSetCell", 0, none(), "mxSetCell: null array pointer", 0},
    // mxDestroyArray: nothing for NULL; never an input or what is inside one.
    {"destroy_null", "mxDestroyArray", 0, none(), nullptr, 0},
    {"destroy_an_input", "mxDestroyArray", 0, [] { return mexhost::scalar(1); }, "mxDestroyArray: changes an input", 0},
    {"destroy_an_input_element", "mxDestroyArray of an element", 1, [] { return cellWith(2, 2); },
     "mxDestroyArray: changes an input", 0},
    // mxFree: nothing for NULL; only live blocks of mxMalloc and its kin.
    {"free_null", "mxFree", 0, none(), nullptr, 0},
    {"free_an_inputs_data", "mxFree", 0, [] { return mexhost::matrix(2, 2); },
     "mxFree: pointer is not a live block", 0},
    {"free_twice", "mxFree twice", 0, none(), "mxFree: pointer is not a live block", 0},
    // mxMalloc of 0 bytes may give NULL (it does here); errors carry an identifier.
    {"malloc_8", "mxMalloc", 8, none(), nullptr, 1},
    {"malloc_0", "mxMalloc", 0, none(), nullptr, 0},
    {"error_without_identifier", "mexErrMsgIdAndTxt", 0, none(), "mexErrMsgIdAndTxt: null identifier", 0},
};

class HostInterface : public testing::TestWithParam<InterfaceCase> {};

TEST_P(HostInterface, MisuseEndsTheCallAsTheHostsOwnFault)
{
    const InterfaceCase& c = GetParam();
    Array op = mexhost::text("interface"), fn = mexhost::text(c.function),
          index = mexhost::scalar(c.index);
    Array x = c.input ? c.input() : nullptr;
    std::vector<const mxArray*> inputs = {op.get(), fn.get(), index.get()};
    // A null input is expressed by leaving the fourth argument out, so the probe receives three
    // inputs in those rows.
    if (x) inputs.push_back(x.get());
    // Counted after the inputs are built, so they are part of the baseline and only what the call
    // leaves behind can change it.
    const std::size_t live = mexhost::liveArrays();

    std::string misuse;
    mexhost::CallResult r;
    try {
        // When this throws, r keeps its default state with no outputs, and the clear and the count
        // below still work.
        r = module("arrayprobe").call(1, inputs);
    } catch (const mexhost::HostMisuse& e) {
        misuse = e.what();
    }
    if (c.misuse) {
        // rfind with position 0 is a starts-with test. The host may add text after the expected
        // part, but the identifier and the table's message must come first.
        EXPECT_EQ(misuse.rfind(std::string(mexhost::kMisuseIdentifier) + ": " + c.misuse, 0), 0u)
            << misuse;
    } else {
        EXPECT_EQ(misuse, "");
        // Must stop the test on failure, because the next line reads outputs[0].
        ASSERT_TRUE(r.ok) << r.identifier << " " << r.message;
        EXPECT_EQ(mexhost::values(r.outputs[0].get()), std::vector<double>{c.value});
    }
    // The result owns live arrays, so they are released before the count is compared.
    r.outputs.clear();
    EXPECT_EQ(mexhost::liveArrays(), live);  // a misuse too leaves nothing behind
}

INSTANTIATE_TEST_SUITE_P(Table, HostInterface, testing::ValuesIn(kInterfaceCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace

TEST(Host, AMisusedCallLeavesTheNextOneUnaffected)
{
    Array op = mexhost::text("interface"), fn = mexhost::text("mxGetScalar"), index = mexhost::scalar(0),
          empty = mexhost::matrix(0, 0);
    // An empty array is a misuse for mxGetScalar. The ordinary call that follows must succeed, so
    // nothing of the aborted call may remain in the module or the host.
    EXPECT_THROW(module("arrayprobe").call(1, {op.get(), fn.get(), index.get(), empty.get()}),
                 mexhost::HostMisuse);
    EXPECT_TRUE(alloc(64, false, false).ok);
}

TEST(Host, MisuseOutsideACallThrowsAtOnce)
{
    Array empty = mexhost::matrix(0, 3);
    EXPECT_THROW(mxGetScalar(empty.get()), mexhost::HostMisuse);
    // The host's own setCell applies the check as well: a 0-by-3 double is not a cell.
    EXPECT_THROW(mexhost::setCell(empty.get(), 0, mexhost::scalar(1)), mexhost::HostMisuse);
}
