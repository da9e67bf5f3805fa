// The host boundary's helpers, shared by both gateways: argument checking
// and unpacking, output creation, the gateways' counts, size products and
// scratch blocks, and console dumps for diagnosis. Sizes and indices are
// 32-bit signed. The host-free part (index arithmetic, lanes, scratch
// layouts) is in numeric/, which the kernels include instead.
#ifndef ARRAYS_ARRAYS_H
#define ARRAYS_ARRAYS_H

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <initializer_list>

#include "fp_policy.h"
#include "host_interface.h"
#include "index.h"
#include "scratch.h"

// First element of a full, non-empty real double array of any shape.
double parseScalar(const mxArray* a);

// Data of a full (not sparse) real double 2-D array; an expected count of 0
// is not checked.
const double* parseMatrix(const mxArray* a, std::int32_t rows, std::int32_t cols);

// Data of a real double d0-by-d1-by-d2 array; d2 = 1 asks for a 2-D matrix.
const double* parseMatrix3(const mxArray* a, std::int32_t d0, std::int32_t d1, std::int32_t d2);

// New zero-filled real double d0-by-d1-by-d2 array.
mxArray* create3Dmatrix(std::int32_t d0, std::int32_t d1, std::int32_t d2);

// ---- Gateway helpers: counts, size products, scratch ----

// A count or size carried by a double, truncated toward zero: finite, below
// 2^31 and above -2^31 - 1 (where truncation is defined), and as the rule
// says about its sign; otherwise the call fails with `message`. NaN and
// +-Inf always fail.
enum class Sign {
    Any,                   // a size whose sign a later check judges
    TruncatedNotNegative,  // at least 0 once truncated: -0.7 is a count of 0
    NotNegative,           // at least 0 as given: -0.5 fails
};
std::int32_t countFromDouble(double v, Sign sign, const char* message);

// Whether v is such a count (countFromDouble would accept it).
bool isCount(double v, Sign sign);

// The same for a scalar input, read with parseScalar.
std::int32_t parseCount(const mxArray* a, Sign sign, const char* message);

// A full (not sparse) real double array; false for null.
bool isRealDouble(const mxArray* a);

// Element 0 of a non-empty struct array has all the named fields.
bool hasFields(const mxArray* s, std::initializer_list<const char*> names);

// The invalid-input error of a check that several like inputs share: the
// input's name (its prefix, "input 1 (hmms1): ", say) and the check's text.
[[noreturn]] void raiseErrorAbout(const char* input, const char* message);

// Whether a product of non-negative counts is itself a 32-bit count (at most
// 2^31 - 1). A zero factor makes every product fit.
bool productFits(std::initializer_list<std::int64_t> factors);

// The scratch blocks of one call, kept in allocation order so that they are
// freed in that order. Capacity is the most blocks the gateway's layout of
// blocks takes, counted on a ScratchCount (scratch.h). A failed call never
// reaches freeScratch: the host reclaims every mxMalloc block of a call that
// ends in an error.
template <int Capacity>
struct ScratchSet {
    void* blocks[Capacity];
    int count = 0;
};

// count elements of T from mxMalloc (the host's out-of-memory error if they
// cannot be had), recorded in the set; the same block as allocateScratch on
// a ScratchCount counts.
template <typename T, int Capacity>
T* allocateScratch(ScratchSet<Capacity>& set, std::int64_t count)
{
    if (set.count == Capacity) std::abort();  // a block the layout did not count
    void* block = mxMalloc(static_cast<std::size_t>(count) * sizeof(T));
    set.blocks[set.count++] = block;
    return static_cast<T*>(block);
}

template <int Capacity>
void freeScratch(ScratchSet<Capacity>& set)
{
    for (int b = 0; b < set.count; ++b)
        mxFree(set.blocks[b]);
    set.count = 0;
}

// Console dumps through mexPrintf, for diagnosis only.
void dumpMatrix(const char* name, const double* data, std::int32_t rows, std::int32_t cols);
void dumpMatrix3(const char* name, const double* data, std::int32_t d0, std::int32_t d1,
                 std::int32_t d2);
// form 0: one row of dim variances; form 1: a dim-by-dim matrix; else nothing.
void dumpCovMatrix(const char* name, const double* data, std::int32_t dim, std::int32_t form);

#endif
