// Our standalone host, as tests and benchmarks see it: load a module file,
// call its mexFunction the way the host does, build inputs of every class
// and read outputs back. The module-facing C interface is mexapi.h.
#ifndef MEXHOST_MEXHOST_H
#define MEXHOST_MEXHOST_H

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "mexapi.h"

namespace mexhost {

struct ArrayDeleter {
    void operator()(mxArray* a) const { mxDestroyArray(a); }
};
// An array owned by the test: inputs it builds, outputs a call returns.
using Array = std::unique_ptr<mxArray, ArrayDeleter>;

// ---- building inputs (values are column-major; missing values are 0) ----
MEXHOST_API Array scalar(double value);
MEXHOST_API Array matrix(std::int32_t rows, std::int32_t cols, std::vector<double> values = {});
MEXHOST_API Array array(std::vector<std::int32_t> dims, std::vector<double> values = {});
MEXHOST_API Array complexArray(std::vector<std::int32_t> dims, std::vector<double> real,
                               std::vector<double> imag);
// Any numeric, logical or char class, zero-filled.
MEXHOST_API Array numeric(mxClassID classid, std::vector<std::int32_t> dims);
MEXHOST_API Array text(const std::string& s);
// Sparse double matrix holding only `nonzeros` (its data is that short).
MEXHOST_API Array sparseMatrix(std::int32_t rows, std::int32_t cols, std::vector<double> nonzeros);
// Cell array whose elements are all unset until set.
MEXHOST_API Array cell(std::int32_t rows, std::int32_t cols);
MEXHOST_API Array cellOf(std::vector<Array> elements);  // 1-by-n
MEXHOST_API void setCell(mxArray* c, std::int32_t index, Array element);
MEXHOST_API Array structArray(std::int32_t rows, std::int32_t cols,
                              std::vector<std::string> fields);
MEXHOST_API void setField(mxArray* s, std::int32_t index, const char* field, Array value);
// A deep copy (inputs are often reused with one field changed).
MEXHOST_API Array duplicate(const mxArray* a);

// ---- reading outputs ----
MEXHOST_API std::vector<std::int32_t> dims(const mxArray* a);
MEXHOST_API std::vector<double> values(const mxArray* a);

// ---- calls ----
struct CallResult {
    bool ok = false;
    std::string identifier;  // error identifier of a failed call
    std::string message;     // error message of a failed call
    std::vector<Array> outputs;  // one slot per requested output (null if unset)
    std::string printed;         // everything the module printed
    // mxMalloc blocks a successful call left unfreed (reclaimed by the host).
    std::size_t leakedBlocks = 0;
    std::size_t leakedBytes = 0;
    // Arrays the call made that neither reached an output nor a container
    // (the host reclaims them, as the real one does).
    std::size_t strayArrays = 0;
    // Largest total of live mxMalloc bytes during the call.
    std::size_t peakScratchBytes = 0;
    // Every array made during the call, outputs included.
    std::size_t arraysCreated = 0;
};

// Identifier of a host misuse, the start of its what().
constexpr const char* kMisuseIdentifier = "mexhost:misuse";

// A module used the array interface in a way that the real hosts'
// documentation forbids or leaves undefined (what(): "mexhost:misuse:
// <function>: <the misuse>"). The host ends the call there, reclaims what the
// call made, and Module::call throws this instead of returning: a misuse is
// a fault of the module, never one of its results, so every test and fuzzer
// that calls a module fails on it unless it catches it. The same functions
// called outside a module call (by a test building its inputs) throw it at
// once.
class MEXHOST_API HostMisuse : public std::logic_error {
public:
    explicit HostMisuse(const std::string& message);
    ~HostMisuse() override;
};

class MEXHOST_API Module {
public:
    // dlopen the module file and resolve mexFunction; throws std::runtime_error.
    explicit Module(const std::string& path);
    ~Module();
    Module(const Module&) = delete;
    Module& operator=(const Module&) = delete;

    // The call's result: success or the module's error. Throws HostMisuse
    // (after reclaiming the call) if the module misused the interface.
    CallResult call(int nlhs, const std::vector<const mxArray*>& inputs) const;
    CallResult call(int nlhs, std::initializer_list<const mxArray*> inputs) const
    {
        return call(nlhs, std::vector<const mxArray*>(inputs));
    }

private:
    void* handle_ = nullptr;
    using Gateway = void (*)(int, mxArray**, int, const mxArray**);
    Gateway gateway_ = nullptr;
};

// Bytes that mxMalloc and the array constructors may hold at once during a
// call before they fail with the host's out-of-memory error (0: no limit).
MEXHOST_API void setMemoryLimit(std::size_t bytes);

// Number of arrays in existence (inputs, outputs, anything a call made and
// the host has not reclaimed yet). Back to its earlier value once a test has
// released what it built and got back, whatever the call did.
MEXHOST_API std::size_t liveArrays();

// Every mxMalloc block of a call is filled with this byte (0..255) before the
// module sees it; -1 (the default) leaves blocks as malloc gives them. Two
// calls with different fills must give identical outputs: a module reads
// only scratch it has written.
MEXHOST_API void setScratchFill(int byte);

}  // namespace mexhost

#endif
