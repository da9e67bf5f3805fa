#include "arrays.h"

double parseScalar(const mxArray* a)
{
    if (!mxIsDouble(a) || mxIsComplex(a))
        raiseError(kInvalidInput, "arg must be scalar.");
    // mxGetScalar gives a sparse array's first stored nonzero, not its first
    // element, and has no defined value for an empty array.
    if (hostIsSparse(a))
        raiseError(kInvalidInput, "arg must not be sparse.");
    if (mxGetNumberOfElements(a) == 0)
        raiseError(kInvalidInput, "arg must not be empty.");
    return mxGetScalar(a);
}

const double* parseMatrix(const mxArray* a, std::int32_t rows, std::int32_t cols)
{
    if (!mxIsDouble(a) || mxIsComplex(a))
        raiseError(kInvalidInput, "arg must be double.");
    if (hostIsSparse(a))
        raiseError(kInvalidInput, "arg must not be sparse.");
    if (hostNumberOfDimensions(a) != 2)
        raiseError(kInvalidInput, "parseMatrix: invalid num dimensions.");
    // Compared in 64 bits with the expected counts widened by sign, so a
    // negative expectation never matches.
    const std::int64_t m = static_cast<std::int64_t>(mxGetM(a));
    const std::int64_t n = static_cast<std::int64_t>(mxGetN(a));
    if ((rows != 0 && m != static_cast<std::int64_t>(rows)) ||
        (cols != 0 && n != static_cast<std::int64_t>(cols)))
        raiseError(kInvalidInput, "parseMatrix: invalid size.");
    return mxGetPr(a);
}

const double* parseMatrix3(const mxArray* a, std::int32_t d0, std::int32_t d1, std::int32_t d2)
{
    if (!mxIsDouble(a) || mxIsComplex(a))
        raiseError(kInvalidInput, "arg must be double.");
    if (hostIsSparse(a))
        raiseError(kInvalidInput, "arg must not be sparse.");
    const std::int32_t nd = hostNumberOfDimensions(a);
    if (!((nd == 3 && d2 > 1) || (nd == 2 && d2 == 1)))
        raiseError(kInvalidInput, "parseMatrix3: invalid num dimensions.");
    if (hostExtent(a, 0) != d0 || hostExtent(a, 1) != d1 || (d2 > 1 && hostExtent(a, 2) != d2))
        raiseError(kInvalidInput, "parseMatrix3: invalid size.");
    return mxGetPr(a);
}

mxArray* create3Dmatrix(std::int32_t d0, std::int32_t d1, std::int32_t d2)
{
    return hostCreateDoubleArray3(d0, d1, d2);
}

bool isCount(double v, Sign sign)
{
    // NaN fails every comparison.
    const bool above = sign == Sign::NotNegative            ? v >= 0.0
                       : sign == Sign::TruncatedNotNegative ? v > -1.0
                                                            : v > -2147483649.0;
    return above && v < 2147483648.0;
}

std::int32_t countFromDouble(double v, Sign sign, const char* message)
{
    if (!isCount(v, sign)) raiseError(kInvalidInput, message);
    return static_cast<std::int32_t>(v);
}

bool isRealDouble(const mxArray* a)
{
    return a && mxIsDouble(a) && !mxIsComplex(a) && !hostIsSparse(a);
}

bool hasFields(const mxArray* s, std::initializer_list<const char*> names)
{
    if (!s || !mxIsStruct(s) || mxGetNumberOfElements(s) == 0) return false;
    for (const char* name : names)
        if (!mxGetField(s, 0, name)) return false;
    return true;
}

void raiseErrorAbout(const char* input, const char* message)
{
    // Both are fixed texts, so the host formats nothing but them.
    mexErrMsgIdAndTxt(kInvalidInput, "%s%s", input, message);
    std::abort();
}

std::int32_t parseCount(const mxArray* a, Sign sign, const char* message)
{
    return countFromDouble(parseScalar(a), sign, message);
}

bool productFits(std::initializer_list<std::int64_t> factors)
{
    for (std::int64_t f : factors)
        if (f == 0) return true;
    // Factor by factor, each at most 2^31 - 1, so no partial product that is
    // still examined passes 2^62.
    std::int64_t p = 1;
    for (std::int64_t f : factors) {
        p *= f;
        if (p > INT32_MAX) return false;
    }
    return true;
}

namespace {

void printRows(const double* data, std::int32_t rows, std::int32_t cols,
               std::int32_t slice, std::int32_t d2)
{
    for (std::int32_t r = 0; r < rows; ++r) {
        for (std::int32_t c = 0; c < cols; ++c)
            mexPrintf("%0.5f ", data[IX3(r, c, slice, rows, cols, d2)]);
        mexPrintf("\n");
    }
}

}  // namespace

void dumpMatrix(const char* name, const double* data, std::int32_t rows, std::int32_t cols)
{
    mexPrintf("-- %s --\n", name);
    printRows(data, rows, cols, 0, 1);
}

void dumpMatrix3(const char* name, const double* data, std::int32_t d0, std::int32_t d1,
                 std::int32_t d2)
{
    for (std::int32_t k = 0; k < d2; ++k) {
        mexPrintf("-- %s(:,:,%d) --\n", name, static_cast<int>(k));
        printRows(data, d0, d1, k, d2);
    }
}

void dumpCovMatrix(const char* name, const double* data, std::int32_t dim, std::int32_t form)
{
    if (form == 0)
        dumpMatrix(name, data, 1, dim);
    else if (form == 1)
        dumpMatrix(name, data, dim, dim);
}
