// libFuzzer target: calls pairsweep's module files, one per instruction-set
// path (fuzzcall::loadPaths), through our host with calls decoded from the
// fuzz bytes. A quarter of the inputs are calls of arbitrary arrays, the
// rest valid calls (diagonal or full form) of random sizes, which must
// succeed, with modest or arbitrary numbers, of which some are then
// mutated: HMM records with more states than the bound, unequal "nin",
// short, missing, misspelt or wrong-class fields, short inputs 7 and 8.
// Every path must give the same outcome.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "calls.h"

using fuzzcall::Bytes;
using fuzzcall::Call;
using mexhost::Array;

namespace {

// The module file of each path (fuzzcall::loadPaths), kept to the end as a
// host keeps its modules.
const std::vector<fuzzcall::Path>* g_paths = nullptr;



double positive(Bytes& b) { return 0.25 + std::fabs(fuzzcall::modestValue(b)); }

// K-by-K with positive rows summing to 1 (modest) or anything (wild).
Array transitions(std::int32_t K, Bytes& b, bool wild)
{
    if (wild) return fuzzcall::doubles({K, K}, b, fuzzcall::anyValue);
    Array A = fuzzcall::doubles({K, K}, b, positive);
    double* p = mxGetPr(A.get());
    for (std::int32_t i = 0; i < K; ++i) {
        double s = 0.0;
        for (std::int32_t j = 0; j < K; ++j) s += p[i + j * K];
        for (std::int32_t j = 0; j < K; ++j) p[i + j * K] /= s;
    }
    return A;
}

// A D-by-D symmetric positive definite matrix (modest) or anything (wild).
Array fullCovariance(std::int32_t D, Bytes& b, bool wild)
{
    if (wild) return fuzzcall::doubles({D, D}, b, fuzzcall::anyValue);
    Array S = fuzzcall::doubles({D, D}, b, fuzzcall::modestValue);
    double* p = mxGetPr(S.get());
    for (std::int32_t i = 0; i < D; ++i)
        for (std::int32_t j = 0; j < i; ++j) p[j + i * D] = p[i + j * D] = p[i + j * D] / 256.0;
    for (std::int32_t i = 0; i < D; ++i) p[i + i * D] = positive(b) + D;
    return S;
}

// A vector of n values as a row or a column.
Array vector(std::int32_t n, Bytes& b, double (*value)(Bytes&))
{
    return b.flag() ? fuzzcall::doubles({1, n}, b, value) : fuzzcall::doubles({n, 1}, b, value);
}

// An HMM record with K states of dimension D, fields in any order and
// sometimes an extra one.
Array hmm(std::int32_t K, std::int32_t D, bool full, bool firstSet, Bytes& b, bool wild)
{
    double (*value)(Bytes&) = wild ? fuzzcall::anyValue : fuzzcall::modestValue;
    std::vector<Array> emissions;
    for (std::int32_t k = 0; k < K; ++k) {
        std::vector<std::pair<std::string, Array>> fields;
        fields.emplace_back("centres", vector(D, b, value));
        if (!full)
            fields.emplace_back("covars", vector(D, b, wild ? fuzzcall::anyValue : positive));
        else if (firstSet)
            fields.emplace_back("covars", fullCovariance(D, b, wild));
        else  // never read: any array
            fields.emplace_back("covars", b.flag() ? fuzzcall::anyArray(b, 1) : fullCovariance(D, b, wild));
        fields.emplace_back("nin", fuzzcall::doubleScalar(D + (b.oneIn(4) ? 0.5 : 0.0)));
        if (b.oneIn(6)) fields.emplace_back("extra", fuzzcall::anyArray(b, 1));
        std::rotate(fields.begin(), fields.begin() + b.below(static_cast<std::uint32_t>(fields.size())),
                    fields.end());
        emissions.push_back(fuzzcall::record(std::move(fields)));
    }
    // "emit" may hold more records than K.
    for (std::uint32_t extra = b.oneIn(6) ? 1 + b.below(2) : 0; extra > 0; --extra)
        emissions.push_back(b.flag() ? fuzzcall::anyArray(b, 1) : Array());

    std::vector<std::pair<std::string, Array>> fields;
    fields.emplace_back("A", transitions(K, b, wild));
    fields.emplace_back("prior", vector(K, b, wild ? fuzzcall::anyValue : positive));
    fields.emplace_back("emit", fuzzcall::cellOf(std::move(emissions)));
    if (b.oneIn(6)) fields.emplace_back("extra", fuzzcall::anyArray(b, 1));
    std::rotate(fields.begin(), fields.begin() + b.below(static_cast<std::uint32_t>(fields.size())),
                fields.end());
    return fuzzcall::record(std::move(fields));
}

Array bound(std::int32_t v, Bytes& b)
{
    switch (b.below(6)) {
    case 0: return fuzzcall::doubleScalar(v + 0.99);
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
    const bool full = b.flag();
    // Up to 6 by 6 pairs, so that groups of equal state counts fill the
    // widest registers, part-fill them or leave pairs alone.
    const std::int32_t N1 = static_cast<std::int32_t>(b.below(b.oneIn(4) ? 7 : 4));
    const std::int32_t N2 = static_cast<std::int32_t>(b.below(b.oneIn(4) ? 7 : 4));
    const std::int32_t D = static_cast<std::int32_t>(b.below(4));
    const std::int32_t T = static_cast<std::int32_t>(b.below(b.oneIn(8) ? 24 : 7));
    const std::uint32_t stateLimit = b.oneIn(8) ? 7 : 4;

    std::vector<std::int32_t> K1(static_cast<std::size_t>(N1)), K2(static_cast<std::size_t>(N2));
    // Each HMM's states drawn, or often those of the HMM before it (groups).
    for (auto* ks : {&K1, &K2})
        for (std::size_t n = 0; n < ks->size(); ++n)
            (*ks)[n] = n > 0 && b.flag() ? (*ks)[n - 1] : static_cast<std::int32_t>(b.below(stateLimit));
    const std::int32_t maxK1 = (N1 ? *std::max_element(K1.begin(), K1.end()) : 0) + static_cast<std::int32_t>(b.below(3));
    const std::int32_t maxK2 = (N2 ? *std::max_element(K2.begin(), K2.end()) : 0) + static_cast<std::int32_t>(b.below(3));

    std::vector<Array> first, second;
    for (std::int32_t k : K1) first.push_back(hmm(k, D, full, true, b, wild));
    for (std::int32_t k : K2) second.push_back(hmm(k, D, full, false, b, wild));

    Call c;
    c.nlhs = 6;
    c.inputs.push_back(fuzzcall::cellOf(std::move(first)));
    c.inputs.push_back(fuzzcall::cellOf(std::move(second)));
    c.inputs.push_back(bound(T, b));
    c.inputs.push_back(fuzzcall::doubleScalar(b.flag() ? 1.0 : (wild ? fuzzcall::anyValue(b) : positive(b))));
    c.inputs.push_back(bound(maxK1, b));
    c.inputs.push_back(bound(maxK2, b));
    if (full) {
        std::vector<Array> logDets, invCovs;
        for (std::int32_t k : K2) {
            logDets.push_back(vector(k, b, wild ? fuzzcall::anyValue : fuzzcall::modestValue));
            Array pages = fuzzcall::doubles({D, D, k}, b, fuzzcall::modestValue);
            if (!wild)  // each page symmetric positive definite
                for (std::int32_t s = 0; s < k; ++s) {
                    Array S = fullCovariance(D, b, false);
                    std::copy_n(mxGetPr(S.get()), D * D, mxGetPr(pages.get()) + s * D * D);
                }
            invCovs.push_back(std::move(pages));
        }
        for (std::uint32_t extra = b.oneIn(6) ? 1 : 0; extra > 0; --extra) {
            logDets.push_back(fuzzcall::anyArray(b, 1));
            invCovs.push_back(Array());
        }
        c.inputs.push_back(fuzzcall::cellOf(std::move(logDets)));
        c.inputs.push_back(fuzzcall::cellOf(std::move(invCovs)));
    }

    c.expect.mustSucceed = true;
    c.expect.dims = {{N1, N2}};
    // With no emission record anywhere, D is 0.
    const bool anyState = std::any_of(K1.begin(), K1.end(), [](std::int32_t k) { return k > 0; }) ||
                          std::any_of(K2.begin(), K2.end(), [](std::int32_t k) { return k > 0; });
    c.expect.outputs = [=, D = anyState ? D : 0](const std::vector<Array>& out) {
        for (std::int32_t j = 0; j < N2; ++j)
            for (std::int32_t i = 0; i < N1; ++i) {
                const mwIndex pair = i + j * N1;
                const std::int32_t k = K2[static_cast<std::size_t>(j)];
                const std::vector<std::int32_t> shapes[] = {
                    {1, k}, {k, 1}, {k, D}, full ? std::vector<std::int32_t>{k, D, D} : std::vector<std::int32_t>{k, D},
                    {k, k}};
                for (int o = 1; o < 6; ++o) {
                    const mxArray* cells = out[static_cast<std::size_t>(o)].get();
                    if (!mxIsCell(cells)) fuzzcall::fail("output " + std::to_string(o + 1) + ": not a cell");
                    fuzzcall::expectDoubleArray(mxGetCell(cells, pair), shapes[o - 1], "an output cell");
                }
            }
    };
    return c;
}

// One element of a non-empty cell, picked by the fuzz bytes (null if none).
mxArray* someElement(const mxArray* c, Bytes& b)
{
    if (!c || !mxIsCell(c) || mxIsEmpty(c)) return nullptr;
    const auto n = static_cast<std::uint32_t>(mxGetNumberOfElements(c));
    return mxGetCell(c, static_cast<mwIndex>(b.below(n)));
}

// Sets the "nin" field of one emission record of the call, if it has one.
void setSomeNin(Call& c, Bytes& b, Array value)
{
    if (c.inputs.size() < 2) return;
    const mxArray* record = someElement(c.inputs[b.flag() ? 1 : 0].get(), b);
    mxArray* emission = record ? someElement(mxGetField(record, 0, "emit"), b) : nullptr;
    if (emission && mxIsStruct(emission) && mxGetField(emission, 0, "nin"))
        mexhost::setField(emission, 0, "nin", std::move(value));
}

// Mutations aimed at the record checks, beside the generic ones.
void pairsweepMutation(Call& c, Bytes& b)
{
    switch (b.below(6)) {
    case 0: {  // a bound below the states of an HMM, or an edge value
        const std::size_t slot = b.flag() ? 4 : 5;
        if (slot < c.inputs.size()) {
            const double v = fuzzcall::firstDouble(c.inputs[slot].get(), 0.0);
            c.inputs[slot] = fuzzcall::doubleScalar(b.flag() && v >= 1 ? v - 1 : fuzzcall::countLike(b));
        }
        break;
    }
    case 1: {  // sizes whose products pass 32 bits
        static const double big[] = {2147483647.0, 65536.0, 46341.0, 1290.0, 32768.0, 2147483648.0};
        const std::size_t slot = 2 + b.below(4);
        if (slot != 3 && slot < c.inputs.size()) c.inputs[slot] = fuzzcall::doubleScalar(big[b.below(6)]);
        break;
    }
    case 3:  // an empty or sparse array where a scalar is read: T, the
             // divisor, maxK1, maxK2 or a "nin"
        if (b.flag()) {
            const std::size_t slot = 2 + b.below(4);
            if (slot < c.inputs.size()) c.inputs[slot] = fuzzcall::emptyOrSparse(b);
        } else {
            setSomeNin(c, b, fuzzcall::emptyOrSparse(b));
        }
        break;
    case 2:  // wrong numbers of inputs or outputs
        if (b.flag())
            c.nlhs = static_cast<int>(b.below(8));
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
    c.nlhs = b.flag() ? 6 : static_cast<int>(b.below(8));
    const std::uint32_t nrhs = b.flag() ? (b.flag() ? 6 : 8) : b.below(10);
    for (std::uint32_t k = 0; k < nrhs; ++k) c.inputs.push_back(fuzzcall::anyArray(b));
    return c;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzzcall::initialise();
    g_paths = new std::vector<fuzzcall::Path>(
        fuzzcall::loadPaths(HMMSWEEP_MODULE_DIR, "pairsweep", HMMSWEEP_MODULE_SUFFIX));
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    fuzzcall::fuzzOne(*g_paths, {rawCall, validCall, pairsweepMutation}, data, size);
    return 0;
}
