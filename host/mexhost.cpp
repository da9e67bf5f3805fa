// Our standalone host: the array and MEX interface that modules link against,
// with the call semantics of the real host (an error never returns, and a
// failed call leaves nothing behind), and the call API of mexhost.h.
#include "mexhost.h"

#if defined(_WIN32)
#  ifndef WIN32_LEAN_AND_MEAN
#    define WIN32_LEAN_AND_MEAN
#  endif
#  ifndef NOMINMAX
#    define NOMINMAX
#  endif
#  include <windows.h>
#else
#  include <dlfcn.h>
#endif

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <unordered_map>
#include <unordered_set>
#include <utility>

struct mxArray_tag {
    mxClassID classid = mxDOUBLE_CLASS;
    bool complex = false;
    std::vector<mwSize> dims{0, 0};
    std::size_t count = 0;        // number of elements
    void* data = nullptr;         // elements; mxArray* slots for cells and structs
    void* imag = nullptr;         // imaginary parts of a complex array
    std::vector<std::string> fields;  // struct field names
    std::size_t bytes = 0;        // what data and imag hold together
    // A sparse array stores only its nonzeros: data holds `stored` values
    // although the array has `count` elements, as the real host's does.
    bool sparse = false;
    std::size_t stored = 0;
};

namespace {

// Thrown by mexErrMsgIdAndTxt and by a misuse inside a call; caught only by
// Module::call.
struct CallError {
    std::string identifier;
    std::string message;
};

// What the host tracks while a module call is under way.
struct CallScope {
    std::unordered_map<void*, std::size_t> blocks;  // live mxMalloc blocks
    std::unordered_set<mxArray*> temporaries;     // arrays made and not yet owned
    std::size_t liveBytes = 0;                    // blocks and arrays made in the call
    std::size_t peakBlockBytes = 0;
    std::size_t blockBytes = 0;
    std::size_t arraysCreated = 0;
    std::string printed;
    // The inputs and every array inside them: read-only for the module.
    std::unordered_set<const mxArray*> inputs;
    std::string misuse;  // the first misuse of the call, if any
};

CallScope* g_call = nullptr;
std::size_t g_memoryLimit = 0;
std::size_t g_liveArrays = 0;  // arrays in existence, whoever owns them
int g_scratchFill = -1;        // byte that fills new mxMalloc blocks (-1: none)

[[noreturn]] void fatal(const char* what)
{
    std::fprintf(stderr, "mexhost: fatal: %s\n", what);
    std::abort();
}

// A use of the interface that the real hosts' documentation forbids or leaves
// undefined. Inside a call it ends the call, which Module::call then reports
// as HostMisuse (kept even if the module swallowed the exception); outside a
// call it is thrown as HostMisuse at once.
[[noreturn]] void misuse(const char* function, const char* what)
{
    const std::string message = std::string(function) + ": " + what;
    if (!g_call) throw mexhost::HostMisuse(message);
    if (g_call->misuse.empty()) g_call->misuse = message;
    throw CallError{mexhost::kMisuseIdentifier, message};
}

// Every query documents its argument as a pointer to an mxArray; only the
// functions that say what they do with NULL accept it.
void requireArray(const mxArray* a, const char* function)
{
    if (!a) misuse(function, "null array pointer");
}

// "Inputs to a MEX file are constant read-only mxArrays. Do not modify the
// inputs." (mxSetCell, mxSetField); "do not destroy an mxArray ... passed to
// the MEX file in the right-hand side list prhs[]" (memory management).
void requireWritable(const mxArray* a, const char* function)
{
    if (g_call && g_call->inputs.count(a)) misuse(function, "changes an input of the call");
}

void collectInputs(const mxArray* a, std::unordered_set<const mxArray*>& into);

[[noreturn]] void outOfMemory()
{
    throw CallError{"MATLAB:nomem", "Out of memory."};
}

// Charges `bytes` to the call; fails the call when the limit would be passed.
void charge(std::size_t bytes)
{
    if (!g_call) return;
    if (g_memoryLimit != 0 &&
        (bytes > g_memoryLimit || g_call->liveBytes > g_memoryLimit - bytes))
        outOfMemory();
    g_call->liveBytes += bytes;
}

void release(std::size_t bytes)
{
    if (g_call) g_call->liveBytes -= (bytes <= g_call->liveBytes ? bytes : g_call->liveBytes);
}

bool multiply(std::size_t a, std::size_t b, std::size_t* out)
{
    if (a != 0 && b > SIZE_MAX / a) return false;
    *out = a * b;
    return true;
}

std::size_t elementSize(mxClassID c)
{
    switch (c) {
    case mxCELL_CLASS:
    case mxSTRUCT_CLASS: return sizeof(mxArray*);
    case mxLOGICAL_CLASS:
    case mxINT8_CLASS:
    case mxUINT8_CLASS: return 1;
    case mxCHAR_CLASS:
    case mxINT16_CLASS:
    case mxUINT16_CLASS: return 2;
    case mxSINGLE_CLASS:
    case mxINT32_CLASS:
    case mxUINT32_CLASS: return 4;
    case mxDOUBLE_CLASS:
    case mxINT64_CLASS:
    case mxUINT64_CLASS: return 8;
    default: return 0;
    }
}

bool isNumeric(mxClassID c)
{
    return c == mxDOUBLE_CLASS || c == mxSINGLE_CLASS || (c >= mxINT8_CLASS && c <= mxUINT64_CLASS);
}

void destroy(mxArray* a);

// Makes an array of the given extents (negative ones count as 0, trailing
// singleton extents beyond the second are dropped), zero-filled.
mxArray* makeArray(mxClassID classid, bool complex, mwSize ndim, const mwSize* dims,
                   std::size_t slotsPerElement = 1)
{
    std::vector<mwSize> d;
    for (mwSize k = 0; k < ndim; ++k) d.push_back(dims[k] < 0 ? 0 : dims[k]);
    while (d.size() < 2) d.push_back(d.empty() ? 0 : 1);
    while (d.size() > 2 && d.back() == 1) d.pop_back();
    if (ndim == 0) d = {0, 0};

    std::size_t count = 1;
    for (mwSize e : d)
        if (!multiply(count, static_cast<std::size_t>(e), &count)) outOfMemory();
    std::size_t each = elementSize(classid);
    std::size_t bytes = 0;
    if (!multiply(count, each, &bytes) || !multiply(bytes, slotsPerElement, &bytes)) outOfMemory();
    std::size_t total = bytes;
    if (complex && !multiply(bytes, 2, &total)) outOfMemory();
    charge(total);

    auto* a = new mxArray_tag;
    a->classid = classid;
    a->complex = complex;
    a->dims = std::move(d);
    a->count = count;
    a->bytes = total;
    ++g_liveArrays;
    if (bytes > 0) {
        a->data = std::calloc(1, bytes);
        if (complex) a->imag = std::calloc(1, bytes);
        if (!a->data || (complex && !a->imag)) {
            std::free(a->data);
            std::free(a->imag);
            release(total);
            --g_liveArrays;
            delete a;
            outOfMemory();
        }
    }
    if (g_call) {
        g_call->temporaries.insert(a);
        ++g_call->arraysCreated;
    }
    return a;
}

mxArray** slots(const mxArray* a) { return static_cast<mxArray**>(a->data); }

std::size_t slotCount(const mxArray* a)
{
    if (a->classid == mxCELL_CLASS) return a->count;
    if (a->classid == mxSTRUCT_CLASS) return a->count * a->fields.size();
    return 0;
}

void collectInputs(const mxArray* a, std::unordered_set<const mxArray*>& into)
{
    if (!a || !into.insert(a).second) return;
    for (std::size_t k = 0; k < slotCount(a); ++k) collectInputs(slots(a)[k], into);
}

void destroy(mxArray* a)
{
    if (!a) return;
    for (std::size_t k = 0; k < slotCount(a); ++k) destroy(slots(a)[k]);
    release(a->bytes);
    std::free(a->data);
    std::free(a->imag);
    --g_liveArrays;
    delete a;
}

// Hands an array to a container or to the caller: it is no longer the call's.
void adopt(mxArray* a)
{
    if (g_call && a) g_call->temporaries.erase(a);
}

int fieldIndex(const mxArray* a, const char* name)
{
    for (std::size_t f = 0; f < a->fields.size(); ++f)
        if (a->fields[f] == name) return static_cast<int>(f);
    return -1;
}

}  // namespace

// ---------------------------------------------------------------------------
// The module-facing interface.

extern "C" {

void mexErrMsgIdAndTxt(const char* id, const char* fmt, ...)
{
    // errorid: "String containing a MATLAB message identifier"; errormsg:
    // "String to display".
    if (!id || !fmt) misuse("mexErrMsgIdAndTxt", "null identifier or message");
    char buffer[4096];
    va_list args;
    va_start(args, fmt);
    std::vsnprintf(buffer, sizeof buffer, fmt, args);
    va_end(args);
    throw CallError{id, buffer};
}

int mexPrintf(const char* fmt, ...)
{
    if (!fmt) misuse("mexPrintf", "null format");
    va_list args;
    va_start(args, fmt);
    va_list copy;
    va_copy(copy, args);
    int n = std::vsnprintf(nullptr, 0, fmt, copy);
    va_end(copy);
    std::string text(n > 0 ? static_cast<std::size_t>(n) : 0, '\0');
    if (n > 0) std::vsnprintf(&text[0], text.size() + 1, fmt, args);
    va_end(args);
    if (g_call)
        g_call->printed += text;
    else
        std::fputs(text.c_str(), stdout);
    return n;
}

void* mxMalloc(size_t n)
{
    // "If you call mxMalloc in C with value n = 0, then MATLAB returns either
    // NULL or a valid pointer": NULL, so that a module counting on a pointer fails.
    if (n == 0) return nullptr;
    if (!g_call) return std::malloc(n);
    charge(n);
    void* p = std::malloc(n);
    if (!p) {
        release(n);
        outOfMemory();
    }
    if (g_scratchFill >= 0) std::memset(p, g_scratchFill, n);
    g_call->blocks.emplace(p, n);
    g_call->blockBytes += n;
    if (g_call->blockBytes > g_call->peakBlockBytes) g_call->peakBlockBytes = g_call->blockBytes;
    return p;
}

void* mxCalloc(size_t n, size_t size)
{
    std::size_t bytes = 0;
    if (!multiply(n, size, &bytes)) {
        if (g_call) outOfMemory();
        return nullptr;
    }
    void* p = mxMalloc(bytes);
    if (p) std::memset(p, 0, bytes);
    return p;
}

void mxFree(void* ptr)
{
    // "If ptr is a NULL pointer, the function does nothing."
    if (!ptr) return;
    if (g_call) {
        // ptr: "Pointer to the beginning of any memory parcel allocated by
        // mxCalloc, mxMalloc, or mxRealloc"; "Do not use mxFree for an
        // mxArray created by any other functions". A block freed twice is no
        // longer such a parcel either.
        auto it = g_call->blocks.find(ptr);
        if (it == g_call->blocks.end())
            misuse("mxFree", "pointer is not a live block of mxMalloc, mxCalloc or mxArrayToString");
        release(it->second);
        g_call->blockBytes -= it->second;
        g_call->blocks.erase(it);
    }
    std::free(ptr);
}

bool mxIsDouble(const mxArray* a) { return requireArray(a, "mxIsDouble"), a->classid == mxDOUBLE_CLASS; }
bool mxIsComplex(const mxArray* a) { return requireArray(a, "mxIsComplex"), a->complex; }
bool mxIsCell(const mxArray* a) { return requireArray(a, "mxIsCell"), a->classid == mxCELL_CLASS; }
bool mxIsStruct(const mxArray* a) { return requireArray(a, "mxIsStruct"), a->classid == mxSTRUCT_CLASS; }
bool mxIsChar(const mxArray* a) { return requireArray(a, "mxIsChar"), a->classid == mxCHAR_CLASS; }
bool mxIsLogical(const mxArray* a) { return requireArray(a, "mxIsLogical"), a->classid == mxLOGICAL_CLASS; }
bool mxIsEmpty(const mxArray* a) { return requireArray(a, "mxIsEmpty"), a->count == 0; }
bool mxIsSparse(const mxArray* a) { return requireArray(a, "mxIsSparse"), a->sparse; }
mxClassID mxGetClassID(const mxArray* a) { return requireArray(a, "mxGetClassID"), a->classid; }

double mxGetScalar(const mxArray* a)
{
    // pm: "Pointer to an mxArray; cannot be a cell mxArray, a structure
    // mxArray, or an empty mxArray." (Octave raises an error for an empty one.)
    requireArray(a, "mxGetScalar");
    if (a->classid == mxCELL_CLASS || a->classid == mxSTRUCT_CLASS)
        misuse("mxGetScalar", "array is a cell or a struct");
    if (a->count == 0) misuse("mxGetScalar", "array is empty");
    // "If pm points to a sparse mxArray, then mxGetScalar returns the value of
    // the first nonzero real element ... If there are no nonzero elements,
    // then the function returns 0."
    if (!a->data || (a->sparse && a->stored == 0)) return 0.0;
    const void* p = a->data;
    switch (a->classid) {
    case mxDOUBLE_CLASS: return *static_cast<const double*>(p);
    case mxSINGLE_CLASS: return *static_cast<const float*>(p);
    case mxLOGICAL_CLASS:
    case mxUINT8_CLASS: return *static_cast<const std::uint8_t*>(p);
    case mxINT8_CLASS: return *static_cast<const std::int8_t*>(p);
    case mxCHAR_CLASS:
    case mxUINT16_CLASS: return *static_cast<const std::uint16_t*>(p);
    case mxINT16_CLASS: return *static_cast<const std::int16_t*>(p);
    case mxINT32_CLASS: return *static_cast<const std::int32_t*>(p);
    case mxUINT32_CLASS: return *static_cast<const std::uint32_t*>(p);
    case mxINT64_CLASS: return static_cast<double>(*static_cast<const std::int64_t*>(p));
    case mxUINT64_CLASS: return static_cast<double>(*static_cast<const std::uint64_t*>(p));
    default: return 0.0;
    }
}

mwSize mxGetNumberOfDimensions_700(const mxArray* a)
{
    requireArray(a, "mxGetNumberOfDimensions");
    return static_cast<mwSize>(a->dims.size());
}

const mwSize* mxGetDimensions_700(const mxArray* a)
{
    requireArray(a, "mxGetDimensions");
    return a->dims.data();
}

size_t mxGetM(const mxArray* a) { return requireArray(a, "mxGetM"), static_cast<size_t>(a->dims[0]); }

size_t mxGetN(const mxArray* a)
{
    requireArray(a, "mxGetN");
    std::size_t n = 1;
    for (std::size_t k = 1; k < a->dims.size(); ++k) n *= static_cast<std::size_t>(a->dims[k]);
    return n;
}

size_t mxGetNumberOfElements(const mxArray* a) { return requireArray(a, "mxGetNumberOfElements"), a->count; }

// The host gives no data pointer for an empty array. "If pm is NULL, then the
// function returns NULL" (mxGetPr, mxGetData, mxGetImagData); the
// separate-complex API gives a complex array's real part.
double* mxGetPr(const mxArray* a)
{
    if (!a) return nullptr;
    // "Use mxGetPr on real arrays of type mxDOUBLE_CLASS only ... Call
    // mxIsDouble to validate the mxArray type." (Octave would hand out the
    // data of any class as doubles.)
    if (a->classid != mxDOUBLE_CLASS) misuse("mxGetPr", "array is not of class double");
    return static_cast<double*>(a->data);
}

double* mxGetPi(const mxArray* a)
{
    return a && a->classid == mxDOUBLE_CLASS ? static_cast<double*>(a->imag) : nullptr;
}

void* mxGetData(const mxArray* a)
{
    return a && (isNumeric(a->classid) || a->classid == mxLOGICAL_CLASS || a->classid == mxCHAR_CLASS)
               ? a->data
               : nullptr;
}

mxArray* mxGetCell(const mxArray* a, mwIndex index)
{
    // MATLAB returns NULL for a pm that is not a cell, but Octave raises an
    // error ("invalid type for mxArray::get_cell", mxarray.h): only a cell is
    // defined on both.
    requireArray(a, "mxGetCell");
    if (a->classid != mxCELL_CLASS) misuse("mxGetCell", "array is not a cell");
    // NULL for "an element that has not been populated" and for "an index to
    // an element outside the bounds of the mxArray".
    if (index < 0 || static_cast<std::size_t>(index) >= a->count) return nullptr;
    return slots(a)[index];
}

void mxSetCell(mxArray* a, mwIndex index, mxArray* value)
{
    // pm: "Pointer to a cell mxArray"; index: "the number of elements between
    // the first cell of the mxArray and the cell you want to set". Nothing is
    // defined for anything else.
    requireArray(a, "mxSetCell");
    if (a->classid != mxCELL_CLASS) misuse("mxSetCell", "array is not a cell");
    if (index < 0 || static_cast<std::size_t>(index) >= a->count)
        misuse("mxSetCell", "index outside the cell array");
    requireWritable(a, "mxSetCell");
    mxArray*& slot = slots(a)[index];
    if (slot == value) return;
    destroy(slot);
    adopt(value);
    slot = value;
}

int mxGetNumberOfFields(const mxArray* a)
{
    requireArray(a, "mxGetNumberOfFields");
    return a->classid == mxSTRUCT_CLASS ? static_cast<int>(a->fields.size()) : 0;
}

mxArray* mxGetField(const mxArray* a, mwIndex index, const char* name)
{
    // "Returns NULL ... if passed an invalid argument or if there is no value
    // assigned to the specified field": a pm that is not a struct, an index
    // outside its bounds, a field it does not have.
    if (!a || !name || a->classid != mxSTRUCT_CLASS || index < 0 ||
        static_cast<std::size_t>(index) >= a->count)
        return nullptr;
    int f = fieldIndex(a, name);
    if (f < 0) return nullptr;
    return slots(a)[static_cast<std::size_t>(index) * a->fields.size() + static_cast<std::size_t>(f)];
}

void mxSetField(mxArray* a, mwIndex index, const char* name, mxArray* value)
{
    // pm: "Pointer to a structure mxArray"; index: "Index of an element in
    // the array"; fieldname: "The field must exist in the structure."
    requireArray(a, "mxSetField");
    if (a->classid != mxSTRUCT_CLASS) misuse("mxSetField", "array is not a struct");
    if (index < 0 || static_cast<std::size_t>(index) >= a->count)
        misuse("mxSetField", "index outside the struct array");
    const int f = name ? fieldIndex(a, name) : -1;
    if (f < 0) misuse("mxSetField", "no such field");
    requireWritable(a, "mxSetField");
    mxArray*& slot =
        slots(a)[static_cast<std::size_t>(index) * a->fields.size() + static_cast<std::size_t>(f)];
    if (slot == value) return;
    destroy(slot);
    adopt(value);
    slot = value;
}

mxArray* mxCreateDoubleMatrix(mwSize m, mwSize n, mxComplexity complexity)
{
    const mwSize d[2] = {m, n};
    return makeArray(mxDOUBLE_CLASS, complexity == mxCOMPLEX, 2, d);
}

mxArray* mxCreateDoubleScalar(double value)
{
    mxArray* a = mxCreateDoubleMatrix(1, 1, mxREAL);
    *static_cast<double*>(a->data) = value;
    return a;
}

mxArray* mxCreateNumericArray_700(mwSize ndim, const mwSize* dims, mxClassID classid,
                                  mxComplexity complexity)
{
    // classid: one of the numeric classes of its table.
    if (elementSize(classid) == 0 || classid == mxCELL_CLASS || classid == mxSTRUCT_CLASS)
        misuse("mxCreateNumericArray", "class is not numeric");
    return makeArray(classid, complexity == mxCOMPLEX, ndim, dims);
}

mxArray* mxCreateCellMatrix(mwSize m, mwSize n)
{
    const mwSize d[2] = {m, n};
    return makeArray(mxCELL_CLASS, false, 2, d);
}

mxArray* mxCreateCellArray_700(mwSize ndim, const mwSize* dims)
{
    return makeArray(mxCELL_CLASS, false, ndim, dims);
}

mxArray* mxCreateStructMatrix(mwSize m, mwSize n, int nfields, const char** names)
{
    const mwSize d[2] = {m, n};
    mxArray* a = makeArray(mxSTRUCT_CLASS, false, 2, d, nfields > 0 ? static_cast<std::size_t>(nfields) : 0);
    for (int f = 0; f < nfields; ++f) a->fields.emplace_back(names[f]);
    return a;
}

mxArray* mxCreateString(const char* text)
{
    const mwSize d[2] = {text[0] ? 1 : 0, static_cast<mwSize>(std::strlen(text))};
    mxArray* a = makeArray(mxCHAR_CLASS, false, 2, d);
    for (std::size_t k = 0; k < a->count; ++k)
        static_cast<mxChar*>(a->data)[k] = static_cast<unsigned char>(text[k]);
    return a;
}

char* mxArrayToString(const mxArray* a)
{
    requireArray(a, "mxArrayToString");
    if (a->classid != mxCHAR_CLASS) return nullptr;
    char* s = static_cast<char*>(mxMalloc(a->count + 1));
    for (std::size_t k = 0; k < a->count; ++k)
        s[k] = static_cast<char>(static_cast<const mxChar*>(a->data)[k]);
    s[a->count] = '\0';
    return s;
}

void mxDestroyArray(mxArray* a)
{
    // "If pm is a NULL pointer, then the function does nothing."
    if (!a) return;
    requireWritable(a, "mxDestroyArray");
    if (g_call) g_call->temporaries.erase(a);
    destroy(a);
}

}  // extern "C"

// ---------------------------------------------------------------------------
// The call API of mexhost.h.

namespace mexhost {

namespace {

std::vector<mwSize> checkedDims(const std::vector<std::int32_t>& dims)
{
    return std::vector<mwSize>(dims.begin(), dims.end());
}

void fill(mxArray* a, const std::vector<double>& values, void* to)
{
    if (values.size() > a->count) throw std::invalid_argument("more values than elements");
    if (!values.empty()) std::memcpy(to, values.data(), values.size() * sizeof(double));
}

}  // namespace

Array scalar(double value) { return Array(mxCreateDoubleScalar(value)); }

Array matrix(std::int32_t rows, std::int32_t cols, std::vector<double> values)
{
    Array a(mxCreateDoubleMatrix(rows, cols, mxREAL));
    fill(a.get(), values, a->data);
    return a;
}

Array array(std::vector<std::int32_t> dims, std::vector<double> values)
{
    auto d = checkedDims(dims);
    Array a(mxCreateNumericArray_700(static_cast<mwSize>(d.size()), d.data(), mxDOUBLE_CLASS, mxREAL));
    fill(a.get(), values, a->data);
    return a;
}

Array complexArray(std::vector<std::int32_t> dims, std::vector<double> real, std::vector<double> imag)
{
    auto d = checkedDims(dims);
    Array a(mxCreateNumericArray_700(static_cast<mwSize>(d.size()), d.data(), mxDOUBLE_CLASS, mxCOMPLEX));
    fill(a.get(), real, a->data);
    fill(a.get(), imag, a->imag);
    return a;
}

Array numeric(mxClassID classid, std::vector<std::int32_t> dims)
{
    auto d = checkedDims(dims);
    if (classid == mxCELL_CLASS) return Array(mxCreateCellArray_700(static_cast<mwSize>(d.size()), d.data()));
    return Array(makeArray(classid, false, static_cast<mwSize>(d.size()), d.data()));
}

Array text(const std::string& s) { return Array(mxCreateString(s.c_str())); }

Array sparseMatrix(std::int32_t rows, std::int32_t cols, std::vector<double> nonzeros)
{
    const mwSize d[2] = {static_cast<mwSize>(nonzeros.size()), 1};
    Array a(makeArray(mxDOUBLE_CLASS, false, 2, d));
    fill(a.get(), nonzeros, a->data);
    a->dims = {rows < 0 ? 0 : rows, cols < 0 ? 0 : cols};
    a->count = static_cast<std::size_t>(a->dims[0]) * static_cast<std::size_t>(a->dims[1]);
    a->sparse = true;
    a->stored = nonzeros.size();
    return a;
}

Array cell(std::int32_t rows, std::int32_t cols) { return Array(mxCreateCellMatrix(rows, cols)); }

Array cellOf(std::vector<Array> elements)
{
    Array c = cell(1, static_cast<std::int32_t>(elements.size()));
    for (std::size_t k = 0; k < elements.size(); ++k)
        setCell(c.get(), static_cast<std::int32_t>(k), std::move(elements[k]));
    return c;
}

// The container owns the element only once it is set (a misuse throws first).
void setCell(mxArray* c, std::int32_t index, Array element)
{
    mxSetCell(c, index, element.get());
    element.release();
}

Array structArray(std::int32_t rows, std::int32_t cols, std::vector<std::string> fields)
{
    std::vector<const char*> names;
    for (const auto& f : fields) names.push_back(f.c_str());
    return Array(mxCreateStructMatrix(rows, cols, static_cast<int>(names.size()), names.data()));
}

void setField(mxArray* s, std::int32_t index, const char* field, Array value)
{
    mxSetField(s, index, field, value.get());
    value.release();
}

Array duplicate(const mxArray* a)
{
    if (!a) return nullptr;
    if (a->sparse) {
        const double* p = static_cast<const double*>(a->data);
        return sparseMatrix(a->dims[0], a->dims[1], std::vector<double>(p, p + a->stored));
    }
    Array b(makeArray(a->classid, a->complex, static_cast<mwSize>(a->dims.size()), a->dims.data(),
                      a->classid == mxSTRUCT_CLASS ? a->fields.size() : 1));
    b->fields = a->fields;
    if (a->classid == mxCELL_CLASS || a->classid == mxSTRUCT_CLASS) {
        for (std::size_t k = 0; k < slotCount(a); ++k) slots(b.get())[k] = duplicate(slots(a)[k]).release();
    } else if (a->data) {
        std::size_t bytes = a->count * elementSize(a->classid);
        std::memcpy(b->data, a->data, bytes);
        if (a->imag) std::memcpy(b->imag, a->imag, bytes);
    }
    return b;
}

std::vector<std::int32_t> dims(const mxArray* a) { return std::vector<std::int32_t>(a->dims.begin(), a->dims.end()); }

std::vector<double> values(const mxArray* a)
{
    if (a->classid != mxDOUBLE_CLASS) throw std::invalid_argument("values of an array that is not double");
    const double* p = static_cast<const double*>(a->data);
    const std::size_t n = a->sparse ? a->stored : a->count;  // a sparse array's nonzeros
    return p ? std::vector<double>(p, p + n) : std::vector<double>();
}

void setMemoryLimit(std::size_t bytes) { g_memoryLimit = bytes; }

std::size_t liveArrays() { return g_liveArrays; }

void setScratchFill(int byte) { g_scratchFill = byte < 0 ? -1 : (byte & 0xff); }

// The platform's loader: a module file is a shared object (dlopen) or, on
// Windows, a DLL (LoadLibrary).
namespace {

#if defined(_WIN32)
void* openModule(const std::string& path, std::string* error)
{
    HMODULE h = LoadLibraryA(path.c_str());
    if (!h) *error = "Windows error " + std::to_string(GetLastError());
    return reinterpret_cast<void*>(h);
}

// void (*)() converts to and from every function pointer type.
void (*findGateway(void* handle))()
{
    return reinterpret_cast<void (*)()>(GetProcAddress(static_cast<HMODULE>(handle), "mexFunction"));
}

void closeModule(void* handle) { FreeLibrary(static_cast<HMODULE>(handle)); }
#else
void* openModule(const std::string& path, std::string* error)
{
    void* h = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!h) *error = dlerror();
    return h;
}

void (*findGateway(void* handle))() { return reinterpret_cast<void (*)()>(dlsym(handle, "mexFunction")); }

void closeModule(void* handle) { dlclose(handle); }
#endif

}  // namespace

Module::Module(const std::string& path)
{
    std::string error;
    handle_ = openModule(path, &error);
    if (!handle_) throw std::runtime_error("cannot load " + path + ": " + error);
    gateway_ = reinterpret_cast<Gateway>(findGateway(handle_));
    if (!gateway_) {
        closeModule(handle_);
        throw std::runtime_error(path + " has no mexFunction");
    }
}

Module::~Module()
{
    if (handle_) closeModule(handle_);
}

CallResult Module::call(int nlhs, const std::vector<const mxArray*>& inputs) const
{
    if (g_call) fatal("a module call inside a module call");
    CallScope scope;
    for (const mxArray* a : inputs) collectInputs(a, scope.inputs);
    g_call = &scope;
    std::vector<mxArray*> plhs(static_cast<std::size_t>(nlhs > 0 ? nlhs : 1), nullptr);
    std::vector<const mxArray*> prhs(inputs);
    CallResult result;
    try {
        gateway_(nlhs, plhs.data(), static_cast<int>(prhs.size()), prhs.data());
        result.ok = true;
    } catch (CallError& e) {
        result.identifier = std::move(e.identifier);
        result.message = std::move(e.message);
    }
    if (!scope.misuse.empty()) result.ok = false;
    if (result.ok) {
        for (int k = 0; k < nlhs; ++k) {
            mxArray* out = plhs[static_cast<std::size_t>(k)];
            if (out && scope.temporaries.erase(out)) {
                result.outputs.emplace_back(out);
            } else if (out) {
                // An output that the call did not make (an input, say) reaches
                // the caller as a copy.
                g_call = nullptr;
                result.outputs.push_back(duplicate(out));
                g_call = &scope;
            } else {
                result.outputs.emplace_back(nullptr);
            }
        }
        result.leakedBlocks = scope.blocks.size();
        for (const auto& b : scope.blocks) result.leakedBytes += b.second;
        result.strayArrays = scope.temporaries.size();
    }
    result.printed = std::move(scope.printed);
    result.peakScratchBytes = scope.peakBlockBytes;
    result.arraysCreated = scope.arraysCreated;
    // Reclaim whatever the call still holds: everything after a failure; the
    // unfreed blocks and unowned arrays after a success.
    g_call = nullptr;
    for (mxArray* a : scope.temporaries) destroy(a);
    for (const auto& b : scope.blocks) std::free(b.first);
    if (!scope.misuse.empty()) throw HostMisuse(scope.misuse);
    return result;
}

HostMisuse::HostMisuse(const std::string& message)
    : std::logic_error(std::string(kMisuseIdentifier) + ": " + message)
{
}

HostMisuse::~HostMisuse() = default;

}  // namespace mexhost
