// Array helpers shared by both modules: argument checking and unpacking,
// column-major index arithmetic, output creation, a grouped log-sum-exp and
// console dumps for diagnosis. Sizes and indices are 32-bit signed.
#ifndef ARRAYS_ARRAYS_H
#define ARRAYS_ARRAYS_H

#include <cmath>
#include <cstdint>

#include "host_interface.h"

// MSVC before Visual Studio 2022 contracts a*b+c into a fused multiply-add
// by default even under /fp:precise; the sources' rounding order forbids it.
#if defined(_MSC_VER) && !defined(__clang__)
#  pragma fp_contract(off)
#endif

// Column-major linear indices. The last extent of each is accepted and not
// used; callers pass the full extents of the array they index.
constexpr std::int32_t IX(std::int32_t i, std::int32_t j, std::int32_t d0, std::int32_t /*d1*/)
{
    return i + j * d0;
}

constexpr std::int32_t IX3(std::int32_t i, std::int32_t j, std::int32_t k, std::int32_t d0,
                           std::int32_t d1, std::int32_t /*d2*/)
{
    return i + j * d0 + k * d0 * d1;
}

constexpr std::int32_t IX4(std::int32_t i, std::int32_t j, std::int32_t k, std::int32_t l,
                           std::int32_t d0, std::int32_t d1, std::int32_t d2)
{
    return i + j * d0 + k * d0 * d1 + l * d0 * d1 * d2;
}

// First element of a full, non-empty real double array of any shape.
double parseScalar(const mxArray* a);

// Data of a full (not sparse) real double 2-D array; an expected count of 0
// is not checked.
const double* parseMatrix(const mxArray* a, std::int32_t rows, std::int32_t cols);

// Data of a real double d0-by-d1-by-d2 array; d2 = 1 asks for a 2-D matrix.
const double* parseMatrix3(const mxArray* a, std::int32_t d0, std::int32_t d1, std::int32_t d2);

// New zero-filled real double d0-by-d1-by-d2 array.
mxArray* create3Dmatrix(std::int32_t d0, std::int32_t d1, std::int32_t d2);

// For each of `count` groups of `len` consecutive values:
// results[g] = log(sum_x exp(x - m)) + m, with m the group's first largest
// value (strict comparison, so a NaN never replaces m). Inline: it sits in
// the innermost loops of the pair recursions.
inline void logtrick(const double* values, std::int32_t len, std::int32_t count, double* results)
{
    for (std::int32_t g = 0; g < count; ++g) {
        const double* x = values + static_cast<std::ptrdiff_t>(g) * len;
        double m = len > 0 ? x[0] : 0.0;
        for (std::int32_t e = 1; e < len; ++e)
            if (x[e] > m) m = x[e];
        double s = 0.0;
        for (std::int32_t e = 0; e < len; ++e)
            s = s + std::exp(x[e] - m);
        results[g] = std::log(s) + m;
    }
}

// Console dumps through mexPrintf, for diagnosis only.
void dumpMatrix(const char* name, const double* data, std::int32_t rows, std::int32_t cols);
void dumpMatrix3(const char* name, const double* data, std::int32_t d0, std::int32_t d1,
                 std::int32_t d2);
// form 0: one row of dim variances; form 1: a dim-by-dim matrix; else nothing.
void dumpCovMatrix(const char* name, const double* data, std::int32_t dim, std::int32_t form);

#endif
