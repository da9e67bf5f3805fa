// libFuzzer target: calls seqsweep's module files, one per instruction-set
// path (fuzzcall::loadPaths), through our host with calls decoded from the
// fuzz bytes. A quarter of the inputs are calls of arbitrary arrays, the
// rest valid calls of random sizes (which must succeed), with modest or
// arbitrary numbers, of which some are then mutated. Every path must give
// the same outcome.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "calls.h"

using fuzzcall::Bytes;
using fuzzcall::Call;
using mexhost::Array;

namespace {

// The module file of each path (fuzzcall::loadPaths), kept to the end as a
// host keeps its modules.
const std::vector<fuzzcall::Path>* g_paths = nullptr;


// A count as a caller may pass it: exact, with a fraction that truncates
// away, or as the first element of a row.
Array count(std::int32_t v, Bytes& b)
{
    switch (b.below(6)) {
    case 0: return fuzzcall::doubleScalar(v + 0.75);
    case 1: {
        Array a = fuzzcall::doubles({1, 2}, b, fuzzcall::anyValue);
        mxGetPr(a.get())[0] = v;
        return a;
    }
    default: return fuzzcall::doubleScalar(v);
    }
}


Call validCall(Bytes& b, bool wild)
{
    double (*value)(Bytes&) = wild ? fuzzcall::anyValue : fuzzcall::modestValue;
    const std::int32_t K = 1 + static_cast<std::int32_t>(b.below(b.oneIn(8) ? 12 : 4));
    // Up to 10 sequences: groups that fill the widest registers, part-fill
    // them and leave a tail.
    const std::int32_t N = static_cast<std::int32_t>(b.below(b.oneIn(4) ? 11 : 5));
    const std::int32_t D = static_cast<std::int32_t>(b.below(4));
    const std::int32_t maxT = static_cast<std::int32_t>(b.below(b.oneIn(8) ? 40 : 9));

    Call c;
    c.nlhs = 4;
    std::vector<Array> sequences;
    for (std::int32_t n = 0; n < N; ++n) {
        const std::int32_t T = static_cast<std::int32_t>(b.below(static_cast<std::uint32_t>(maxT) + 1));
        // With D = 0 the column count is free.
        const std::int32_t cols = D > 0 ? D : static_cast<std::int32_t>(b.below(3));
        sequences.push_back(fuzzcall::doubles({T, cols}, b, value));
    }
    // Elements beyond N are never read.
    for (std::uint32_t extra = b.oneIn(4) ? b.below(3) : 0; extra > 0; --extra)
        sequences.push_back(b.flag() ? fuzzcall::anyArray(b, 1) : Array());
    c.inputs.push_back(fuzzcall::cellOf(std::move(sequences)));
    c.inputs.push_back(count(K, b));
    c.inputs.push_back(count(N, b));
    c.inputs.push_back(count(D, b));
    c.inputs.push_back(count(maxT, b));
    c.inputs.push_back(fuzzcall::doubles({D, K}, b, value));
    c.inputs.push_back(fuzzcall::doubles({D, D, K}, b, value));
    c.inputs.push_back(fuzzcall::doubles({K, 1}, b, value));
    c.inputs.push_back(fuzzcall::doubles({K, 1}, b, value));
    c.inputs.push_back(fuzzcall::doubles({1, K}, b, value));
    c.inputs.push_back(fuzzcall::doubleScalar(value(b)));
    c.inputs.push_back(fuzzcall::doubles({1, K}, b, value));
    c.inputs.push_back(fuzzcall::doubles({K, K}, b, value));
    c.expect.mustSucceed = true;
    c.expect.dims = {{K, N, maxT}, {K, N, maxT}, {K, K, N}, {1, N}};
    return c;
}

// Inputs read as scalars: K, N, D, maxT and the log constant.
constexpr std::size_t kScalarSlots[] = {1, 2, 3, 4, 10};

// Mutations that reach the checks the generic ones rarely reach.
void seqsweepMutation(Call& c, Bytes& b)
{
    switch (b.below(5)) {
    case 0: {  // a sequence longer than maxLength
        if (c.inputs.size() < 5) break;
        mxArray* cells = c.inputs[0].get();
        const std::size_t n = mxGetNumberOfElements(cells);
        if (!mxIsCell(cells) || n == 0) break;
        const double maxT = fuzzcall::firstDouble(c.inputs[4].get(), 0.0);
        const double D = fuzzcall::firstDouble(c.inputs[3].get(), 0.0);
        if (!(maxT >= 0 && maxT < 64 && D >= 0 && D < 8)) break;
        const auto rows = static_cast<std::int32_t>(maxT) + 1 + static_cast<std::int32_t>(b.below(3));
        mxSetCell(cells, static_cast<mwIndex>(b.below(static_cast<std::uint32_t>(n))),
                  fuzzcall::doubles({rows, static_cast<std::int32_t>(D)}, b, fuzzcall::modestValue)
                      .release());
        break;
    }
    case 1: {  // sizes whose products pass 32 bits, or huge outputs
        static const double big[] = {2147483647.0, 65536.0, 46341.0, 1e6, 32768.0, 2147483648.0};
        const std::size_t slot = 1 + b.below(4);  // K, N, D or maxT
        if (slot < c.inputs.size()) c.inputs[slot] = fuzzcall::doubleScalar(big[b.below(6)]);
        break;
    }
    case 3: {  // an empty or sparse array where a scalar is read
        const std::size_t slot = kScalarSlots[b.below(5)];
        if (slot < c.inputs.size()) c.inputs[slot] = fuzzcall::emptyOrSparse(b);
        break;
    }
    case 2:  // wrong numbers of inputs or outputs
        if (b.flag())
            c.nlhs = static_cast<int>(b.below(7));
        else if (b.flag() && !c.inputs.empty())
            c.inputs.pop_back();
        else
            c.inputs.push_back(fuzzcall::anyArray(b));
        break;
    default: fuzzcall::mutate(c.inputs, b);
    }
}

Call rawCall(Bytes& b)
{
    Call c;
    c.nlhs = b.flag() ? 4 : static_cast<int>(b.below(8));
    const std::uint32_t nrhs = b.flag() ? 13 : b.below(16);
    for (std::uint32_t k = 0; k < nrhs; ++k) c.inputs.push_back(fuzzcall::anyArray(b));
    return c;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzzcall::initialise();
    g_paths = new std::vector<fuzzcall::Path>(
        fuzzcall::loadPaths(HMMSWEEP_MODULE_DIR, "seqsweep", HMMSWEEP_MODULE_SUFFIX));
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    fuzzcall::fuzzOne(*g_paths, {rawCall, validCall, seqsweepMutation}, data, size);
    return 0;
}
