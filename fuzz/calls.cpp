#include "calls.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>

namespace fuzzcall {

using mexhost::Array;

// ---------------------------------------------------------------------------
// Bytes

std::uint16_t Bytes::u16()
{
    const std::uint16_t lo = u8();
    return static_cast<std::uint16_t>(lo | (u8() << 8));
}

std::uint32_t Bytes::u32()
{
    const std::uint32_t lo = u16();
    return lo | (static_cast<std::uint32_t>(u16()) << 16);
}

std::uint64_t Bytes::u64()
{
    const std::uint64_t lo = u32();
    return lo | (static_cast<std::uint64_t>(u32()) << 32);
}

// ---------------------------------------------------------------------------
// values

namespace {

const double kInf = std::numeric_limits<double>::infinity();
const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kTwo31 = 2147483648.0;

const double kEdges[] = {
    0.0,        -0.0,         1.0,        -1.0,         kNaN,        kInf,
    -kInf,      0.5,          -0.5,       2.9,          4.99,        kTwo31,
    -kTwo31,    kTwo31 - 1.0, -kTwo31 - 1.0, kTwo31 - 0.5, -kTwo31 + 0.5, 1e308,
    -1e308,     1e-308,       5e-324,     std::numeric_limits<double>::max(), 1e10,
    -1e10,      3.0,          2.0,        65536.0,    46341.0,     -3.7,
};
constexpr std::uint32_t kEdgeCount = sizeof kEdges / sizeof kEdges[0];

std::size_t elementBytes(mxClassID c)
{
    switch (c) {
    case mxCELL_CLASS:
    case mxSTRUCT_CLASS: return 0;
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

float anyFloat(Bytes& b)
{
    switch (b.below(6)) {
    case 0: return std::numeric_limits<float>::quiet_NaN();
    case 1: return b.flag() ? std::numeric_limits<float>::infinity()
                            : -std::numeric_limits<float>::infinity();
    case 2: return std::numeric_limits<float>::max();
    case 3: return 2147483648.0f;
    default: return static_cast<float>(static_cast<std::int16_t>(b.u16())) / 8.0f;
    }
}

std::int32_t anyInt32(Bytes& b)
{
    switch (b.below(6)) {
    case 0: return INT32_MIN;
    case 1: return INT32_MAX;
    case 2: return -1;
    case 3: return static_cast<std::int32_t>(b.u32());
    default: return static_cast<std::int32_t>(b.below(8));
    }
}

// Fills a fresh numeric, logical or char array.
void fillData(mxArray* a, Bytes& b)
{
    const std::size_t n = mxGetNumberOfElements(a);
    void* data = mxGetData(a);
    if (!data) return;
    switch (mxGetClassID(a)) {
    case mxDOUBLE_CLASS: {
        double* re = mxGetPr(a);
        double* im = mxGetPi(a);
        for (std::size_t k = 0; k < n; ++k) {
            re[k] = anyValue(b);
            if (im) im[k] = anyValue(b);
        }
        break;
    }
    case mxSINGLE_CLASS:
        for (std::size_t k = 0; k < n; ++k) static_cast<float*>(data)[k] = anyFloat(b);
        break;
    case mxINT32_CLASS:
        for (std::size_t k = 0; k < n; ++k) static_cast<std::int32_t*>(data)[k] = anyInt32(b);
        break;
    case mxUINT32_CLASS:
        for (std::size_t k = 0; k < n; ++k) static_cast<std::uint32_t*>(data)[k] = b.u32();
        break;
    case mxINT64_CLASS:
        for (std::size_t k = 0; k < n; ++k)
            static_cast<std::int64_t*>(data)[k] = static_cast<std::int64_t>(b.u64());
        break;
    case mxLOGICAL_CLASS:
        for (std::size_t k = 0; k < n; ++k) static_cast<std::uint8_t*>(data)[k] = b.u8() & 1;
        break;
    case mxCHAR_CLASS:
        for (std::size_t k = 0; k < n; ++k) static_cast<mxChar*>(data)[k] = b.u8();
        break;
    default:
        for (std::size_t k = 0; k < n * elementBytes(mxGetClassID(a)); ++k)
            static_cast<std::uint8_t*>(data)[k] = b.u8();
    }
}

std::int32_t anyExtent(Bytes& b)
{
    switch (b.below(16)) {
    case 0: return 0;
    case 1: case 2: case 3: case 4: case 5: return 1;
    case 6: return 2;
    case 7: return 3;
    case 8: return 4;
    case 9: return 5;
    case 10: return static_cast<std::int32_t>(b.below(17));
    case 11: return 7;
    case 12: return 1000;
    case 13: return 65536;
    case 14: return INT32_MAX;
    default: return static_cast<std::int32_t>(b.u32() & 0x7fffffff);
    }
}

// Caps the element count at `cap`: while it is larger, the largest extent
// becomes 0..3. An empty array may keep large extents, as long as their
// product stays far from 64 bits (the host forms it in size_t).
void capExtents(std::vector<std::int32_t>& dims, std::size_t cap, Bytes& b)
{
    for (;;) {
        bool empty = false;
        std::uint64_t nonzero = 1;
        for (std::int32_t e : dims) {
            if (e == 0) {
                empty = true;
                continue;
            }
            const auto u = static_cast<std::uint64_t>(e);
            nonzero = nonzero > (std::uint64_t{1} << 62) / u ? (std::uint64_t{1} << 62) : nonzero * u;
        }
        if (empty ? nonzero < (std::uint64_t{1} << 62) : nonzero <= cap) return;
        auto largest = std::max_element(dims.begin(), dims.end());
        *largest = static_cast<std::int32_t>(b.below(4));
    }
}

std::vector<std::int32_t> anyDims(Bytes& b, std::size_t cap)
{
    std::vector<std::int32_t> dims(b.below(5));
    for (auto& e : dims) e = anyExtent(b);
    capExtents(dims, cap, b);
    return dims;
}

mxArray* createNumeric(mxClassID c, bool complex, const std::vector<std::int32_t>& dims)
{
    std::vector<mwSize> d(dims.begin(), dims.end());
    return mxCreateNumericArray_700(static_cast<mwSize>(d.size()), d.data(), c,
                                    complex ? mxCOMPLEX : mxREAL);
}

Array anyStruct(Bytes& b, int depth)
{
    static const std::int32_t shapes[][2] = {{1, 1}, {1, 1}, {1, 1}, {0, 0}, {1, 2}, {2, 1}, {1, 0}};
    const auto& shape = shapes[b.below(7)];
    const auto& pool = fieldNames();
    std::vector<const char*> names;
    const std::uint32_t count = b.below(5);
    for (std::uint32_t f = 0; f < count; ++f) {
        const char* name = pool[b.below(static_cast<std::uint32_t>(pool.size()))].c_str();
        if (std::find_if(names.begin(), names.end(),
                         [&](const char* n) { return std::strcmp(n, name) == 0; }) == names.end())
            names.push_back(name);
    }
    Array s(mxCreateStructMatrix(shape[0], shape[1], static_cast<int>(names.size()), names.data()));
    const std::int32_t elements = shape[0] * shape[1];
    for (std::int32_t e = 0; e < elements; ++e)
        for (const char* name : names)
            if (!b.oneIn(4)) mxSetField(s.get(), e, name, anyArray(b, depth + 1).release());
    return s;
}

std::uint64_t mix(std::uint64_t h, const void* data, std::size_t n)
{
    const auto* p = static_cast<const std::uint8_t*>(data);
    for (std::size_t k = 0; k < n; ++k) h = (h ^ p[k]) * 1099511628211ull;
    return h;
}

template <typename T>
std::uint64_t mixValue(std::uint64_t h, T v)
{
    return mix(h, &v, sizeof v);
}

// Doubles into a hash; with oneNaN every NaN as the same bits (which payload
// and sign survive where NaNs meet is not part of the results).
std::uint64_t mixDoubles(std::uint64_t h, const double* p, std::size_t n, bool oneNaN)
{
    if (!oneNaN) return mix(h, p, n * sizeof(double));
    const double nan = std::numeric_limits<double>::quiet_NaN();
    for (std::size_t k = 0; k < n; ++k) h = mixValue(h, std::isnan(p[k]) ? nan : p[k]);
    return h;
}

// A hash of everything an array holds, its elements' trees included.
std::uint64_t treeHash(const mxArray* a, std::uint64_t h = 1469598103934665603ull, bool oneNaN = false)
{
    if (!a) return mixValue(h, 0x6e756c6cu);
    const mxClassID c = mxGetClassID(a);
    h = mixValue(h, static_cast<int>(c));
    h = mixValue(h, mxIsComplex(a));
    const mwSize nd = mxGetNumberOfDimensions_700(a);
    h = mix(h, mxGetDimensions_700(a), static_cast<std::size_t>(nd) * sizeof(mwSize));
    const std::size_t n = mxGetNumberOfElements(a);
    if (c == mxCELL_CLASS) {
        for (std::size_t k = 0; k < n; ++k)
            h = treeHash(mxGetCell(a, static_cast<mwIndex>(k)), h, oneNaN);
    } else if (c == mxSTRUCT_CLASS) {
        h = mixValue(h, mxGetNumberOfFields(a));
        for (std::size_t k = 0; k < n; ++k)
            for (const auto& name : fieldNames())
                h = treeHash(mxGetField(a, static_cast<mwIndex>(k), name.c_str()), h, oneNaN);
    } else if (mxIsSparse(a)) {
        const std::vector<double> stored = mexhost::values(a);
        h = mixDoubles(h, stored.data(), stored.size(), oneNaN);
    } else if (const void* data = mxGetData(a)) {
        if (c == mxDOUBLE_CLASS)
            h = mixDoubles(h, static_cast<const double*>(data), n, oneNaN);
        else
            h = mix(h, data, n * elementBytes(c));
        if (const double* im = mxGetPi(a)) h = mixDoubles(h, im, n, oneNaN);
    }
    return h;
}

}  // namespace

double anyValue(Bytes& b)
{
    switch (b.below(4)) {
    case 0: return kEdges[b.below(kEdgeCount)];
    case 1: {
        const std::uint64_t bits = b.u64();
        double v;
        std::memcpy(&v, &bits, sizeof v);
        return v;
    }
    default: return modestValue(b);
    }
}

double modestValue(Bytes& b)
{
    // Multiples of 1/64 in (-64, 64).
    return static_cast<double>(static_cast<std::int16_t>(b.u16()) % 4096) / 64.0;
}

double countLike(Bytes& b)
{
    return b.flag() ? kEdges[b.below(kEdgeCount)] : static_cast<double>(b.below(6));
}

const std::vector<std::string>& fieldNames()
{
    static const std::vector<std::string> names = {
        "A",     "prior",  "emit",    "centres", "covars", "nin",  // the records' fields
        "a",     "Prior",  "emits",   "centers", "covar",  "Nin",  // near misses
        "extra",
    };
    return names;
}

Array anyArray(Bytes& b, int depth)
{
    static const mxClassID classes[] = {
        mxDOUBLE_CLASS, mxDOUBLE_CLASS, mxDOUBLE_CLASS, mxDOUBLE_CLASS, mxSINGLE_CLASS,
        mxINT32_CLASS,  mxLOGICAL_CLASS, mxCHAR_CLASS,  mxCELL_CLASS,   mxCELL_CLASS,
        mxSTRUCT_CLASS, mxSTRUCT_CLASS, mxUINT8_CLASS,  mxINT64_CLASS,  mxUINT32_CLASS,
    };
    if (b.oneIn(16)) {
        // Sparse: any extents (up to 2^31 - 1 each), data only the nonzeros.
        const std::int32_t rows = anyExtent(b), cols = anyExtent(b);
        const std::uint64_t count = static_cast<std::uint64_t>(rows) * static_cast<std::uint64_t>(cols);
        std::vector<double> nonzeros(std::min<std::uint64_t>(count, b.below(8)));
        for (auto& v : nonzeros) v = anyValue(b);
        return mexhost::sparseMatrix(rows, cols, std::move(nonzeros));
    }
    mxClassID c = classes[b.below(sizeof classes / sizeof classes[0])];
    if (depth >= kMaxDepth && (c == mxCELL_CLASS || c == mxSTRUCT_CLASS)) c = mxDOUBLE_CLASS;
    if (c == mxSTRUCT_CLASS) return anyStruct(b, depth);
    if (c == mxCELL_CLASS) {
        const auto dims = anyDims(b, kMaxContainer);
        std::vector<mwSize> d(dims.begin(), dims.end());
        Array cell(mxCreateCellArray_700(static_cast<mwSize>(d.size()), d.data()));
        const std::size_t n = mxGetNumberOfElements(cell.get());
        for (std::size_t k = 0; k < n; ++k)
            if (!b.oneIn(4))
                mxSetCell(cell.get(), static_cast<mwIndex>(k), anyArray(b, depth + 1).release());
        return cell;
    }
    const bool complex = c != mxLOGICAL_CLASS && c != mxCHAR_CLASS && b.oneIn(8);
    Array a(createNumeric(c, complex, anyDims(b, kMaxElements)));
    fillData(a.get(), b);
    return a;
}

Array emptyOrSparse(Bytes& b)
{
    static const mxClassID classes[] = {mxDOUBLE_CLASS, mxSINGLE_CLASS, mxINT32_CLASS,
                                        mxLOGICAL_CLASS, mxCHAR_CLASS,  mxCELL_CLASS};
    switch (b.below(11)) {
    case 0: return Array(mxCreateDoubleMatrix(0, 0, mxREAL));
    case 1: return Array(mxCreateDoubleMatrix(0, 1, mxREAL));
    case 2: return Array(mxCreateDoubleMatrix(1, 0, mxREAL));
    case 3: return mexhost::numeric(classes[b.below(6)], {0, 0});
    case 4: return Array(createNumeric(mxDOUBLE_CLASS, false, {1, 0, 2}));
    case 5: return mexhost::sparseMatrix(1, 2, {2.0});  // sparse([0 2])
    case 6: return mexhost::sparseMatrix(1, 1, {countLike(b)});
    case 7: return mexhost::sparseMatrix(1, 1, {});      // sparse(0)
    case 8: return mexhost::sparseMatrix(1, 0, {});
    case 9: return mexhost::sparseMatrix(0, 0, {});
    default: return b.flag() ? Array(mxCreateStructMatrix(0, 0, 0, nullptr))
                             : Array(createNumeric(mxDOUBLE_CLASS, true, {0, 0}));
    }
}

double firstDouble(const mxArray* a, double otherwise)
{
    return a && mxIsDouble(a) && !mxIsSparse(a) && !mxIsEmpty(a) ? mxGetPr(a)[0] : otherwise;
}

Array doubles(std::vector<std::int32_t> dims, Bytes& b, double (*value)(Bytes&))
{
    Array a(createNumeric(mxDOUBLE_CLASS, false, dims));
    double* p = mxGetPr(a.get());
    const std::size_t n = mxGetNumberOfElements(a.get());
    for (std::size_t k = 0; k < n; ++k) p[k] = value(b);
    return a;
}

Array doubleScalar(double v) { return Array(mxCreateDoubleScalar(v)); }

Array cellOf(std::vector<Array> elements)
{
    Array c(mxCreateCellMatrix(1, static_cast<mwSize>(elements.size())));
    for (std::size_t k = 0; k < elements.size(); ++k)
        if (elements[k]) mxSetCell(c.get(), static_cast<mwIndex>(k), elements[k].release());
    return c;
}

Array record(std::vector<std::pair<std::string, Array>> fields)
{
    std::vector<const char*> names;
    for (const auto& f : fields) names.push_back(f.first.c_str());
    Array s(mxCreateStructMatrix(1, 1, static_cast<int>(names.size()), names.data()));
    for (auto& f : fields)
        if (f.second) mxSetField(s.get(), 0, f.first.c_str(), f.second.release());
    return s;
}

// ---------------------------------------------------------------------------
// mutations

namespace {

// A place that holds an array: a top-level input, a cell element or a field.
struct Slot {
    mxArray* parent = nullptr;  // null: top-level input `index`
    mwIndex index = 0;
    const char* field = nullptr;  // set for a struct field
};

void collect(mxArray* a, std::vector<Slot>& slots, int depth)
{
    if (!a || depth > 8) return;
    const std::size_t n = mxGetNumberOfElements(a);
    if (mxIsCell(a)) {
        for (std::size_t k = 0; k < n; ++k) {
            slots.push_back({a, static_cast<mwIndex>(k), nullptr});
            collect(mxGetCell(a, static_cast<mwIndex>(k)), slots, depth + 1);
        }
    } else if (mxIsStruct(a)) {
        for (std::size_t k = 0; k < n; ++k)
            for (const auto& name : fieldNames())
                if (mxArray* child = mxGetField(a, static_cast<mwIndex>(k), name.c_str())) {
                    slots.push_back({a, static_cast<mwIndex>(k), name.c_str()});
                    collect(child, slots, depth + 1);
                }
    }
}

const mxArray* get(const std::vector<Array>& inputs, const Slot& s)
{
    if (!s.parent) return inputs[static_cast<std::size_t>(s.index)].get();
    return s.field ? mxGetField(s.parent, s.index, s.field) : mxGetCell(s.parent, s.index);
}

void put(std::vector<Array>& inputs, const Slot& s, Array value)
{
    if (!s.parent) {
        inputs[static_cast<std::size_t>(s.index)] =
            value ? std::move(value) : Array(mxCreateDoubleMatrix(0, 0, mxREAL));
    } else if (s.field) {
        mxSetField(s.parent, s.index, s.field, value.release());
    } else {
        mxSetCell(s.parent, s.index, value.release());
    }
}

std::vector<std::int32_t> dimsOf(const mxArray* a)
{
    const mwSize nd = mxGetNumberOfDimensions_700(a);
    const mwSize* d = mxGetDimensions_700(a);
    return std::vector<std::int32_t>(d, d + nd);
}

// A full double array: its data holds every element.
bool isFull(const mxArray* a) { return mxIsDouble(a) && !mxIsSparse(a); }

// A double row of the first `count` values of a (zero past its end).
Array resizedRow(const mxArray* a, std::size_t count, Bytes& b)
{
    Array r(mxCreateDoubleMatrix(1, static_cast<mwSize>(count), mxREAL));
    const double* from = a && isFull(a) ? mxGetPr(a) : nullptr;
    const std::size_t have = from ? mxGetNumberOfElements(a) : 0;
    for (std::size_t k = 0; k < count; ++k) mxGetPr(r.get())[k] = k < have ? from[k] : anyValue(b);
    return r;
}

Array resizedCell(const mxArray* a, std::size_t count, Bytes& b)
{
    Array r(mxCreateCellMatrix(1, static_cast<mwSize>(count)));
    const std::size_t have = mxGetNumberOfElements(a);
    for (std::size_t k = 0; k < count; ++k) {
        Array e = k < have ? mexhost::duplicate(mxGetCell(a, static_cast<mwIndex>(k)))
                           : (have && b.flag() ? mexhost::duplicate(mxGetCell(a, 0)) : anyArray(b, 1));
        if (e) mxSetCell(r.get(), static_cast<mwIndex>(k), e.release());
    }
    return r;
}

// The same struct with one field renamed, dropped or added.
Array refielded(const mxArray* s, Bytes& b)
{
    static const std::pair<const char*, const char*> misspelt[] = {
        {"A", "a"},           {"prior", "Prior"}, {"emit", "emits"},
        {"centres", "centers"}, {"covars", "covar"}, {"nin", "Nin"}};
    std::vector<std::string> names;
    const std::size_t n = mxGetNumberOfElements(s);
    for (const auto& name : fieldNames())
        for (std::size_t k = 0; k < n; ++k)
            if (mxGetField(s, static_cast<mwIndex>(k), name.c_str())) {
                names.push_back(name);
                break;
            }
    std::vector<std::string> renamed = names;
    const std::uint32_t op = b.below(3);
    const std::size_t pick = names.empty() ? 0 : b.below(static_cast<std::uint32_t>(names.size()));
    if (op == 0 && !names.empty()) {
        for (const auto& m : misspelt)
            if (names[pick] == m.first) renamed[pick] = m.second;
        if (renamed[pick] == names[pick]) renamed[pick] = "extra";
    } else if (op == 1 && !names.empty()) {
        renamed[pick].clear();  // dropped
    }
    std::vector<const char*> out;
    for (const auto& r : renamed)
        if (!r.empty() && std::find(out.begin(), out.end(), r) == out.end()) out.push_back(r.c_str());
    if (op == 2 && std::find(names.begin(), names.end(), "extra") == names.end()) out.push_back("extra");
    const std::vector<std::int32_t> d = dimsOf(s);
    Array t(mxCreateStructMatrix(d[0], static_cast<mwSize>(mxGetN(s)), static_cast<int>(out.size()),
                                 out.data()));
    for (std::size_t k = 0; k < n; ++k)
        for (std::size_t f = 0; f < names.size(); ++f) {
            if (renamed[f].empty()) continue;
            // A duplicate name keeps the first value.
            if (std::find(renamed.begin(), renamed.begin() + static_cast<std::ptrdiff_t>(f),
                          renamed[f]) != renamed.begin() + static_cast<std::ptrdiff_t>(f))
                continue;
            if (const mxArray* v = mxGetField(s, static_cast<mwIndex>(k), names[f].c_str()))
                mxSetField(t.get(), static_cast<mwIndex>(k), renamed[f].c_str(),
                           mexhost::duplicate(v).release());
        }
    if (op == 2)
        for (std::size_t k = 0; k < n; ++k)
            if (b.flag()) mxSetField(t.get(), static_cast<mwIndex>(k), "extra", anyArray(b, 1).release());
    return t;
}

Array otherClass(const mxArray* a, Bytes& b)
{
    static const mxClassID classes[] = {mxSINGLE_CLASS, mxINT32_CLASS, mxLOGICAL_CLASS,
                                        mxCHAR_CLASS,   mxINT64_CLASS, mxUINT8_CLASS};
    Array r(createNumeric(classes[b.below(6)], false, dimsOf(a)));
    fillData(r.get(), b);
    return r;
}

Array complexCopy(const mxArray* a, Bytes& b)
{
    Array r(createNumeric(mxDOUBLE_CLASS, true, dimsOf(a)));
    const std::size_t n = mxGetNumberOfElements(r.get());
    const double* from = isFull(a) ? mxGetPr(a) : nullptr;
    for (std::size_t k = 0; k < n; ++k) {
        mxGetPr(r.get())[k] = from ? from[k] : 0.0;
        mxGetPi(r.get())[k] = b.flag() ? 0.0 : anyValue(b);
    }
    return r;
}

// The same values with one more dimension: m-by-n becomes m-by-n-by-2 or
// a 1-by-1-by-count array.
Array reshaped(const mxArray* a, Bytes& b)
{
    const std::size_t n = mxGetNumberOfElements(a);
    std::vector<std::int32_t> d = dimsOf(a);
    std::size_t copies = 1;
    if (b.flag()) {
        d = {1, 1, static_cast<std::int32_t>(n)};
    } else {
        d.push_back(2);
        copies = 2;
    }
    Array r(createNumeric(mxDOUBLE_CLASS, false, d));
    const double* from = isFull(a) ? mxGetPr(a) : nullptr;
    for (std::size_t k = 0; k < n * copies; ++k) mxGetPr(r.get())[k] = from ? from[k % n] : 0.0;
    return r;
}

Array transposed(const mxArray* a)
{
    const std::size_t m = mxGetM(a), n = mxGetN(a);
    Array r(mxCreateDoubleMatrix(static_cast<mwSize>(n), static_cast<mwSize>(m), mxREAL));
    const double* from = mxGetPr(a);
    for (std::size_t i = 0; i < m; ++i)
        for (std::size_t j = 0; j < n; ++j) mxGetPr(r.get())[j + i * n] = from[i + j * m];
    return r;
}

}  // namespace

void mutate(std::vector<Array>& inputs, Bytes& b)
{
    std::vector<Slot> slots;
    for (std::size_t k = 0; k < inputs.size(); ++k) {
        slots.push_back({nullptr, static_cast<mwIndex>(k), nullptr});
        collect(inputs[k].get(), slots, 0);
    }
    if (slots.empty()) return;
    const Slot s = slots[b.below(static_cast<std::uint32_t>(slots.size()))];
    const mxArray* cur = get(inputs, s);
    const std::size_t n = cur ? mxGetNumberOfElements(cur) : 0;
    const bool isDouble = cur && isFull(cur) && !mxIsComplex(cur);
    Array value;
    std::uint32_t op = b.below(12);
    // A sparse array may have 2^62 elements: only replaced or unset.
    if (cur && mxIsSparse(cur) && op >= 2) op = b.flag() ? 0 : 7;
    switch (op) {
    case 0: value = anyArray(b, 1); break;
    case 1: break;  // unset
    case 2:         // one element short
        if (cur && mxIsCell(cur))
            value = resizedCell(cur, n ? n - 1 : 0, b);
        else if (cur && mxIsStruct(cur))
            value = refielded(cur, b);
        else
            value = resizedRow(cur, n ? n - 1 : 0, b);
        break;
    case 3:  // one element more
        value = cur && mxIsCell(cur) ? resizedCell(cur, n + 1, b) : resizedRow(cur, n + 1, b);
        break;
    case 4: value = cur && !mxIsCell(cur) && !mxIsStruct(cur) ? reshaped(cur, b) : anyArray(b, 1); break;
    case 5: value = cur && !mxIsCell(cur) && !mxIsStruct(cur) ? otherClass(cur, b) : anyArray(b, 1); break;
    case 6: value = cur && !mxIsCell(cur) && !mxIsStruct(cur) ? complexCopy(cur, b) : anyArray(b, 1); break;
    case 7:
    case 8: value = doubleScalar(countLike(b)); break;
    case 9: value = cur && mxIsStruct(cur) ? refielded(cur, b) : Array(mxCreateDoubleMatrix(0, 0, mxREAL)); break;
    case 10: {  // a copy of another node
        const Slot& other = slots[b.below(static_cast<std::uint32_t>(slots.size()))];
        value = mexhost::duplicate(get(inputs, other));
        break;
    }
    default:
        value = isDouble && mexhost::dims(cur).size() == 2 ? transposed(cur) : anyArray(b, 1);
    }
    if (!cur && !value) return;
    // The slot may sit inside the node it is replaced by (a copy of an
    // ancestor): duplicate first, then put.
    put(inputs, s, std::move(value));
}

// ---------------------------------------------------------------------------
// calls and checks

void fail(const std::string& what)
{
    std::fprintf(stderr, "\n*** fuzz finding: %s\n", what.c_str());
    std::fflush(stderr);
    std::abort();
}

std::vector<std::int32_t> hostDims(std::vector<std::int32_t> dims)
{
    while (dims.size() < 2) dims.push_back(dims.empty() ? 0 : 1);
    while (dims.size() > 2 && dims.back() == 1) dims.pop_back();
    for (auto& e : dims) e = std::max(e, 0);
    return dims;
}

void expectDoubleArray(const mxArray* a, const std::vector<std::int32_t>& dims, const char* what)
{
    if (!a) fail(std::string(what) + ": not set");
    if (!mxIsDouble(a) || mxIsComplex(a)) fail(std::string(what) + ": not a real double array");
    if (mexhost::dims(a) != hostDims(dims)) {
        std::string got, want;
        for (auto e : mexhost::dims(a)) got += std::to_string(e) + " ";
        for (auto e : hostDims(dims)) want += std::to_string(e) + " ";
        fail(std::string(what) + ": extents [" + got + "], expected [" + want + "]");
    }
}

namespace {

std::uint64_t outputsHash(const mexhost::CallResult& r, bool oneNaN = false)
{
    std::uint64_t h = 1469598103934665603ull;
    for (const auto& o : r.outputs) h = treeHash(o.get(), h, oneNaN);
    return h;
}

std::string describe(const mexhost::CallResult& r)
{
    return r.ok ? std::string("success") : r.identifier + " \"" + r.message + "\"";
}

}  // namespace

Outcome callAndCheck(const mexhost::Module& module, int nlhs, const std::vector<Array>& inputs,
                     std::initializer_list<const char*> identifiers, const Expect& expect)
{
    std::vector<const mxArray*> prhs;
    std::uint64_t before = 1469598103934665603ull;
    for (const auto& a : inputs) {
        prhs.push_back(a.get());
        before = treeHash(a.get(), before);
    }

    mexhost::setScratchFill(0x00);
    mexhost::CallResult r = module.call(nlhs, prhs);
    mexhost::setScratchFill(-1);

    if (!r.ok) {
        bool known = r.identifier == "MATLAB:nomem";
        for (const char* id : identifiers) known = known || r.identifier == id;
        if (!known) fail("unexpected error " + describe(r));
        if (r.message.empty()) fail("error without a message: " + r.identifier);
        if (r.message.find('%') != std::string::npos) fail("message with a conversion: " + describe(r));
        if (expect.mustSucceed) fail("a valid call failed: " + describe(r));
    } else {
        if (r.leakedBlocks != 0)
            fail("a successful call left " + std::to_string(r.leakedBlocks) + " mxMalloc blocks");
        if (r.strayArrays != 0)
            fail("a successful call left " + std::to_string(r.strayArrays) + " stray arrays");
        if (!r.printed.empty()) fail("a successful call printed: " + r.printed);
        if (r.outputs.size() != static_cast<std::size_t>(nlhs)) fail("wrong number of outputs");
        for (std::size_t k = 0; k < r.outputs.size(); ++k)
            if (!r.outputs[k]) fail("output " + std::to_string(k + 1) + " not set");
        for (std::size_t k = 0; k < expect.dims.size() && k < r.outputs.size(); ++k)
            expectDoubleArray(r.outputs[k].get(), expect.dims[k],
                              ("output " + std::to_string(k + 1)).c_str());
        if (expect.outputs) expect.outputs(r.outputs);

        // The same call with every scratch block pre-filled with NaN bits
        // must give the same bits: no output depends on unwritten scratch.
        mexhost::setScratchFill(0xff);
        mexhost::CallResult again = module.call(nlhs, prhs);
        mexhost::setScratchFill(-1);
        if (!again.ok) fail("a repeated call failed: " + describe(again));
        if (outputsHash(again) != outputsHash(r))
            fail("outputs depend on the contents of unwritten scratch memory");
    }

    std::uint64_t after = 1469598103934665603ull;
    for (const auto& a : inputs) after = treeHash(a.get(), after);
    if (after != before) fail("the call changed its inputs");

    Outcome o;
    o.ok = r.ok;
    o.outOfMemory = !r.ok && r.identifier == "MATLAB:nomem";
    o.identifier = r.identifier;
    o.message = r.message;
    if (r.ok) o.outputs = outputsHash(r, true);
    return o;
}

std::vector<Path> loadPaths(const std::string& dir, const std::string& module,
                            const std::string& suffix)
{
    std::vector<std::string> names = {module, module + "_sse2", module + "_scalar"};
    if (const char* only = std::getenv("HMMSWEEP_FUZZ_MODULE"); only && *only) {
        if (std::find(names.begin(), names.end(), only) == names.end())
            fail("HMMSWEEP_FUZZ_MODULE=" + std::string(only) + " is none of this fuzzer's module files");
        names = {only};
    }
    std::vector<Path> paths;
    for (const auto& name : names)
        paths.push_back({name, new mexhost::Module(dir + "/" + name + suffix)});
    return paths;
}

namespace {

std::string describe(const Outcome& o)
{
    return o.ok ? "success" : o.identifier + " \"" + o.message + "\"";
}

}  // namespace

void fuzzOne(const std::vector<Path>& paths, const Decoders& decoders, const std::uint8_t* data,
             std::size_t size)
{
    const std::size_t live = mexhost::liveArrays();
    try {
        Bytes b(data, size);
        const std::uint32_t mode = b.below(8);
        Call c;
        if (mode < 2) {
            c = decoders.raw(b);
        } else {
            c = decoders.valid(b, mode == 4 || mode == 7);
            if (mode >= 5) {
                c.expect = {};
                for (std::uint32_t m = 1 + b.below(3); m > 0; --m) decoders.mutate(c, b);
            }
        }
        std::vector<Outcome> outcomes;
        for (const Path& p : paths)
            outcomes.push_back(callAndCheck(*p.module, c.nlhs, c.inputs, kModuleIdentifiers, c.expect));
        const bool outOfMemory = std::any_of(outcomes.begin(), outcomes.end(),
                                             [](const Outcome& o) { return o.outOfMemory; });
        for (std::size_t k = 1; k < outcomes.size() && !outOfMemory; ++k) {
            const Outcome &first = outcomes[0], &o = outcomes[k];
            if (o.ok != first.ok || o.identifier != first.identifier || o.message != first.message)
                fail("the paths differ: " + paths[0].name + " gave " + describe(first) + ", " +
                     paths[k].name + " " + describe(o));
            if (o.ok && o.outputs != first.outputs)
                fail("the paths differ: the outputs of " + paths[k].name + " are not those of " +
                     paths[0].name + " bit for bit (NaN by position)");
        }
    } catch (const mexhost::HostMisuse& e) {
        fail(std::string("host misuse: ") + e.what());
    }
    checkNothingLive(live);
}

void checkNothingLive(std::size_t before)
{
    const std::size_t now = mexhost::liveArrays();
    if (now != before)
        fail(std::to_string(now - before) + " arrays still live after the fuzz input's calls");
}

void initialise()
{
    // Generous for every call the decoder builds as valid, small enough to
    // turn a huge but well-formed request into the host's out-of-memory error.
    mexhost::setMemoryLimit(std::size_t{48} << 20);
}

}  // namespace fuzzcall
