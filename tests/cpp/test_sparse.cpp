// Sparse arrays pass the class test (they are double) but hold only their
// nonzeros, so every argument read as a full block must refuse them.
#include <gtest/gtest.h>

#include <cmath>

#include "support.h"

using mexhost::Array;
using testing_support::module;

namespace {

// Beyond the failure itself this pins the exact identifier and text, and expects the count of
// created arrays to be zero, so a module that makes an output before it checks its inputs does not
// pass.
void expectRefused(const mexhost::CallResult& r, const char* message)
{
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.identifier, "seqsweep:invalidinput");
    EXPECT_EQ(r.message, message);
    EXPECT_EQ(r.arraysCreated, 0u);
}

}  // namespace

TEST(SparseArguments, ParseHelpersRefuseThem)
{
    Array op = mexhost::text("parseMatrix");
    Array s = mexhost::sparseMatrix(4, 4, {1.0});
    Array rows = mexhost::scalar(4), cols = mexhost::scalar(4), one = mexhost::scalar(1);
    // The sparse array is 4-by-4, the very size asked for, so a size mismatch cannot be what
    // causes the refusal.
    expectRefused(module("arrayprobe").call(1, {op.get(), s.get(), rows.get(), cols.get()}),
                  "arg must not be sparse.");
    Array op3 = mexhost::text("parseMatrix3");
    // Here 4 * 4 * 1 = 16 elements again match the sparse array, which leaves its storage as the
    // only ground for refusal.
    expectRefused(module("arrayprobe").call(1, {op3.get(), s.get(), rows.get(), cols.get(), one.get()}),
                  "arg must not be sparse.");
}

namespace {

// Inputs of a valid seqsweep call with K = 2, D = 2, one sequence of 3 steps.
std::vector<Array> seqInputs()
{
    std::vector<Array> in;
    in.push_back(mexhost::cellOf([] {
        std::vector<Array> v;
        v.push_back(mexhost::matrix(3, 2, {0.1, 0.2, 0.3, 1.0, 1.1, 1.2}));
        return v;
    }()));
    // These scalars fill slots 1 to 4, so the first matrix below lands in slot 5. The tests
    // replace inputs by slot number, so the order of the pushes must stay as it is.
    for (double v : {2.0, 1.0, 2.0, 3.0}) in.push_back(mexhost::scalar(v));
    in.push_back(mexhost::matrix(2, 2, {0, 0, 1, 1}));
    in.push_back(mexhost::array({2, 2, 2}, {1, 0, 0, 1, 1, 0, 0, 1}));
    in.push_back(mexhost::matrix(2, 1, {1, 1}));
    in.push_back(mexhost::matrix(2, 1, {1, 1}));
    in.push_back(mexhost::matrix(1, 2, {0, 0}));
    // The same ln(2*pi) value that the pairsweep reference kernels use.
    in.push_back(mexhost::scalar(1.8378770664093453));
    in.push_back(mexhost::matrix(1, 2, {0.5, 0.5}));
    in.push_back(mexhost::matrix(2, 2, {0.9, 0.1, 0.1, 0.9}));
    return in;
}

// The argument list only borrows pointers, so `in` must keep its arrays alive until the call
// returns.
mexhost::CallResult callSeq(const std::vector<Array>& in)
{
    std::vector<const mxArray*> args;
    for (const auto& a : in) args.push_back(a.get());
    return module("seqsweep").call(4, args);
}

}  // namespace

TEST(SparseArguments, SeqsweepRefusesSparseParametersAndSequences)
{
    // The unchanged inputs must succeed first; otherwise the refusals below could come from some
    // other bad argument.
    ASSERT_TRUE(callSeq(seqInputs()).ok);
    // Inputs are rebuilt on each pass, so exactly one slot is sparse at a time.
    for (int slot : {5, 7, 12}) {
        auto in = seqInputs();
        // The extents are read before the slot is overwritten, so the sparse array has the shape
        // of the full one: slot 7, for example, stays 2-by-1.
        const auto d = mexhost::dims(in[static_cast<std::size_t>(slot)].get());
        in[static_cast<std::size_t>(slot)] = mexhost::sparseMatrix(d[0], d[1], {1.0});
        expectRefused(callSeq(in), "arg must not be sparse.");
    }
    auto in = seqInputs();
    // Slot 0 remains an ordinary cell and only its element is sparse, so the module has to check
    // the sequences inside the cell as well as its direct arguments.
    mexhost::setCell(in[0].get(), 0, mexhost::sparseMatrix(3, 2, {1.0}));
    auto r = callSeq(in);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.message, "arg must not be sparse.");
}

namespace {

Array emission(Array centres, Array covars)
{
    Array e = mexhost::structArray(1, 1, {"centres", "covars", "nin"});
    mexhost::setField(e.get(), 0, "centres", std::move(centres));
    mexhost::setField(e.get(), 0, "covars", std::move(covars));
    mexhost::setField(e.get(), 0, "nin", mexhost::scalar(2));
    return e;
}

// A 2-state, 2-D HMM record; `sparseField` names the field given as sparse.
Array hmm(const std::string& sparseField)
{
    // A field whose name matches is built sparse with the same shape but only the first value; a
    // name that matches no field leaves the whole record full.
    auto full = [&](const char* name, std::int32_t r, std::int32_t c, std::vector<double> v) {
        return sparseField == name ? mexhost::sparseMatrix(r, c, {v[0]}) : mexhost::matrix(r, c, v);
    };
    Array h = mexhost::structArray(1, 1, {"A", "prior", "emit"});
    mexhost::setField(h.get(), 0, "A", full("A", 2, 2, {0.9, 0.2, 0.1, 0.8}));
    mexhost::setField(h.get(), 0, "prior", full("prior", 2, 1, {0.5, 0.5}));
    // Both states go through `full`, so naming centres or covars makes that field sparse in state
    // 0 and in state 1.
    std::vector<Array> states;
    for (int k = 0; k < 2; ++k)
        states.push_back(emission(full("centres", 1, 2, {1.0 * k, 2.0}), full("covars", 1, 2, {1.0, 2.0})));
    mexhost::setField(h.get(), 0, "emit", mexhost::cellOf(std::move(states)));
    return h;
}

// Only one of the two model sets carries the sparse field, which lets the caller tell from the
// message which input was refused. Both sets have 2 states, so `k` serves for both counts.
mexhost::CallResult callPair(const std::string& sparseField, bool sparseSecond)
{
    std::vector<Array> first, second;
    first.push_back(hmm(sparseSecond ? "" : sparseField));
    second.push_back(hmm(sparseSecond ? sparseField : ""));
    Array set1 = mexhost::cellOf(std::move(first)), set2 = mexhost::cellOf(std::move(second));
    Array T = mexhost::scalar(4), divisor = mexhost::scalar(1), k = mexhost::scalar(2);
    return module("pairsweep").call(6, {set1.get(), set2.get(), T.get(), divisor.get(), k.get(), k.get()});
}

}  // namespace

TEST(SparseArguments, PairsweepRefusesSparseModelData)
{
    ASSERT_TRUE(callPair("", false).ok);
    // Unlike seqsweep, pairsweep is expected to report a sparse field with that field's own type
    // and size message.
    const struct {
        const char* field;
        const char* message;
    } cases[] = {
        {"A", "field A must be a real double K-by-K matrix."},
        {"prior", "field prior must be a real double with at least K values."},
        {"centres", "field centres must be a real double with at least D values."},
        {"covars", "field covars must be a real double with at least D values."},
    };
    // Four fields in either set give eight calls, and the prefix of the message must name the set
    // that holds the sparse field.
    for (const auto& c : cases)
        for (bool second : {false, true})
            expectRefused(callPair(c.field, second),
                          ((second ? "input 2 (hmms2): " : "input 1 (hmms1): ") + std::string(c.message)).c_str());
}
