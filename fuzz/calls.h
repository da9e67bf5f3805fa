// What the fuzzers share: a decoder that turns fuzz bytes into the arrays of
// one module call, mutations of such a call, and the checks that every call
// must pass whatever its inputs.
//
// Every array is built through our standalone host, as a caller's workspace
// would hold it, and sizes are capped so that a run stays fast and its memory
// bounded (the host's memory limit bounds what a call itself may take).
#ifndef FUZZ_CALLS_H
#define FUZZ_CALLS_H

#include <cstddef>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include "mexhost.h"

namespace fuzzcall {

// Reads the fuzz bytes front to back; past the end every read gives 0.
class Bytes {
public:
    Bytes(const std::uint8_t* data, std::size_t size) : p_(data), n_(size) {}
    std::uint8_t u8() { return n_ ? (--n_, *p_++) : 0; }
    std::uint16_t u16();
    std::uint32_t u32();
    std::uint64_t u64();
    bool flag() { return u8() & 1; }
    // Uniform-ish in [0, n) (0 when n is 0).
    std::uint32_t below(std::uint32_t n) { return n ? u32() % n : 0; }
    bool oneIn(std::uint32_t n) { return below(n) == 0; }
    bool empty() const { return n_ == 0; }

private:
    const std::uint8_t* p_;
    std::size_t n_;
};

// ---- values ----

// A double of any kind: NaN, +-Inf, +-0, huge, tiny, negative, fractional,
// around +-2^31, small integers, or any bit pattern.
double anyValue(Bytes& b);
// A finite double of modest size, for calls whose numbers should stay usable.
double modestValue(Bytes& b);
// A scalar that a count could be read from, mostly near the edges that the
// modules' checks guard (negative, fractional, 2^31, non-finite).
double countLike(Bytes& b);

// ---- arrays ----

constexpr std::size_t kMaxElements = 256;    // per numeric array
constexpr std::size_t kMaxContainer = 12;    // elements of a generated cell or struct
constexpr int kMaxDepth = 3;

// Every field name the decoder gives a struct: the records' own fields,
// near misses of them, and an extra one.
const std::vector<std::string>& fieldNames();

// An array of any class (double, single, int32, logical, char, cell, struct,
// and a few more), real or complex, with 0 to 4 dimensions and extents from
// 0 up to 2^31 - 1 (total elements capped; a large extent comes with a zero
// one), values from anyValue; cells with unset elements; structs with any
// subset of fieldNames().
mexhost::Array anyArray(Bytes& b, int depth = 0);

// An array that a scalar slot cannot be read from although its class may pass:
// empty ([], zeros(0,1), zeros(1,0), 0-by-0 of another class, 1-by-0-by-2)
// or sparse (sparse([0 2]), sparse(5), sparse(0), sparse(1,0), sparse(0,0)).
mexhost::Array emptyOrSparse(Bytes& b);

// The first element of a full non-empty double array, else `otherwise`: what
// a decoder may read of an input that a mutation may have made anything.
double firstDouble(const mxArray* a, double otherwise);

// Real double array of the given extents with values from `value`.
mexhost::Array doubles(std::vector<std::int32_t> dims, Bytes& b, double (*value)(Bytes&));
mexhost::Array doubleScalar(double v);
// 1-by-n cell of the given elements (null: unset).
mexhost::Array cellOf(std::vector<mexhost::Array> elements);
// 1-by-1 struct with the given fields, in that order.
mexhost::Array record(std::vector<std::pair<std::string, mexhost::Array>> fields);

// ---- mutations of a built call ----

// Changes one node anywhere in the inputs' trees (a top-level input, a cell
// element or a struct field): replaces it by anyArray, unsets it, shortens or
// lengthens it by one element, gives it a third dimension, another class or
// an imaginary part, sets a scalar to an edge value, or renames, drops or
// adds a struct field.
void mutate(std::vector<mexhost::Array>& inputs, Bytes& b);

// ---- the call and its checks ----

// What a call must give. Output extents are compared after the host's rule
// (trailing singleton extents beyond the second dropped).
struct Expect {
    bool mustSucceed = false;                     // a valid call
    std::vector<std::vector<std::int32_t>> dims;  // leading outputs: real double, these extents
    // Further checks of a successful call's outputs (calls fail() itself).
    std::function<void(const std::vector<mexhost::Array>& outputs)> outputs;
};

// Extents as the host stores them.
std::vector<std::int32_t> hostDims(std::vector<std::int32_t> dims);
// Aborts unless `a` is a real double array of the given extents.
void expectDoubleArray(const mxArray* a, const std::vector<std::int32_t>& dims, const char* what);

// What a checked call gave, as the paths must agree on it.
struct Outcome {
    bool ok = false;
    bool outOfMemory = false;  // the host's out-of-memory error
    std::string identifier, message;
    std::uint64_t outputs = 0;  // hash of the outputs, every NaN as one
};

// Calls the module and aborts (a fuzzer finding) unless: the module did not
// misuse the host's interface (mexhost::HostMisuse); the call succeeded
// or failed with one of `identifiers` (or the host's out-of-memory error) and
// a message; the inputs are unchanged; a successful call left no mxMalloc
// block and no stray array, printed nothing, filled every output, passed
// the expectations, and gave bit-identical outputs when repeated with the scratch
// blocks filled differently.
Outcome callAndCheck(const mexhost::Module& module, int nlhs,
                     const std::vector<mexhost::Array>& inputs,
                     std::initializer_list<const char*> identifiers, const Expect& expect);

// Aborts unless every array built for and returned by the calls of one fuzz
// input has been released.
void checkNothingLive(std::size_t before);

// A decoded call and what its result must satisfy.
struct Call {
    int nlhs = 0;
    std::vector<mexhost::Array> inputs;
    Expect expect;
};

// What a module's call may fail with, besides the host's out-of-memory error.
inline const std::initializer_list<const char*> kModuleIdentifiers = {
    "seqsweep:invalidinput", "MyToolbox:arrayProduct:nrhs", "MyToolbox:arrayProduct:nlhs"};

// The decoders of one module's calls.
struct Decoders {
    Call (*raw)(Bytes& b);                 // arbitrary arrays, any counts
    Call (*valid)(Bytes& b, bool wild);    // must succeed; wild: arbitrary numbers
    void (*mutate)(Call& c, Bytes& b);     // one change that may make it invalid
};

// One module file of a module, loaded once and kept, as a host keeps it.
struct Path {
    std::string name;  // the file's name without its extension
    const mexhost::Module* module;
};

// The module files of `module` in `dir`: the shipped one, which takes the
// widest instruction-set path of this processor, and its builds capped to
// SSE2 and to the scalar kernels (<module>_sse2, <module>_scalar). Only the
// one that HMMSWEEP_FUZZ_MODULE names (e.g. seqsweep_sse2), if it is set: a
// replay of a corpus on one path, for that path's coverage.
std::vector<Path> loadPaths(const std::string& dir, const std::string& module,
                            const std::string& suffix);

// One fuzz input: a raw call in 2 of 8 cases, else a valid call (with wild
// numbers in 2 of 6), mutated one to three times in 3 of 6; the call goes
// to every path, is checked there by callAndCheck, and must have the same
// outcome on all of them (success with the same outputs bit for bit, NaN by
// position, or the same error), unless one ran out of memory (the paths
// size their scratch differently); then the input's arrays are checked by
// checkNothingLive. A host misuse by the decoder itself is a finding too.
void fuzzOne(const std::vector<Path>& paths, const Decoders& decoders, const std::uint8_t* data,
             std::size_t size);

[[noreturn]] void fail(const std::string& what);

// Setup shared by the fuzzers: the host's memory limit.
void initialise();

}  // namespace fuzzcall

#endif
