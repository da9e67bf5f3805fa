// Test-only module: exposes each array helper to tests through a real module
// file, so that the helpers are tested as a host calls them, for both hosts.
//   arrayprobe('parseScalar', x)                  -> value
//   arrayprobe('parseMatrix', x, rows, cols)      -> x's data as a column
//   arrayprobe('parseMatrix3', x, d0, d1, d2)     -> x's data as a column
//   arrayprobe('create3Dmatrix', d0, d1, d2)      -> the new array
//   arrayprobe('logtrick', values, len, count)    -> 1-by-count results (logSumExp)
//   arrayprobe('IX' | 'IX3' | 'IX4', ...)         -> the index
//   arrayprobe('dumpMatrix', name, data, rows, cols)
//   arrayprobe('dumpMatrix3', name, data, d0, d1, d2)
//   arrayprobe('dumpCovMatrix', name, data, dim, form)
//   arrayprobe('alloc', bytes, keep, fail)        -> mxMalloc a block and create
//       an array; keep the block unfreed if keep, then fail if fail
//   arrayprobe('interface', fn, index [, x])      -> one host function applied
//       to x (to a null pointer if x is left out) at index where it takes one:
//       its value, 1/0 for a pointer that is set/null, or 0 for none; what a
//       module may and may not do with the host's interface
#include <cstring>
#include <string>
#include <vector>

#include "arrays.h"
#include "lanes_one.h"

namespace {

std::int32_t intArg(const mxArray* a) { return static_cast<std::int32_t>(mxGetScalar(a)); }

mxArray* column(const double* data, std::size_t count)
{
    mxArray* out = mxCreateDoubleMatrix(static_cast<std::int32_t>(count), 1, mxREAL);
    if (count > 0) std::memcpy(mxGetPr(out), data, count * sizeof(double));
    return out;
}

void requireArgs(int nrhs, int wanted)
{
    if (nrhs != wanted) raiseError("arrayprobe:nrhs", "wrong number of inputs.");
}

double pointer(const void* p) { return p ? 1.0 : 0.0; }

// One call of the host function named fn on x.
double applyInterface(const std::string& fn, mwIndex index, const mxArray* x)
{
    mxArray* own = const_cast<mxArray*>(x);  // only to reach what a module must not do
    if (fn == "mxGetScalar") return mxGetScalar(x);
    if (fn == "mxGetPr") return pointer(mxGetPr(x));
    if (fn == "mxGetCell") return pointer(mxGetCell(x, index));
    if (fn == "mxGetField") return pointer(mxGetField(x, index, "A"));
    if (fn == "mxGetM") return static_cast<double>(mxGetM(x));
    if (fn == "mxGetN") return static_cast<double>(mxGetN(x));
    if (fn == "mxGetNumberOfElements") return static_cast<double>(mxGetNumberOfElements(x));
    if (fn == "mxGetNumberOfDimensions") return hostNumberOfDimensions(x);
    if (fn == "mxGetDimensions") return hostExtent(x, 0);
    if (fn == "mxIsDouble") return mxIsDouble(x);
    if (fn == "mxIsComplex") return mxIsComplex(x);
    if (fn == "mxIsCell") return mxIsCell(x);
    if (fn == "mxIsStruct") return mxIsStruct(x);
    if (fn == "mxIsChar") return mxIsChar(x);
    if (fn == "mxIsSparse") return mxIsSparse(x);
    if (fn == "mxArrayToString") {
        char* s = mxArrayToString(x);
        mxFree(s);
        return pointer(s);
    }
    if (fn == "mxSetCell") {
        mxSetCell(own, index, mxCreateDoubleMatrix(1, 1, mxREAL));
        return 0.0;
    }
    if (fn == "mxSetCell of a new cell") {
        mxSetCell(mxCreateCellMatrix(1, 2), index, mxCreateDoubleMatrix(1, 1, mxREAL));
        return 0.0;
    }
    if (fn == "mxDestroyArray") {
        mxDestroyArray(own);
        return 0.0;
    }
    if (fn == "mxDestroyArray of an element") {
        mxDestroyArray(mxGetCell(x, index));
        return 0.0;
    }
    if (fn == "mxFree") {
        mxFree(x ? mxGetPr(x) : nullptr);
        return 0.0;
    }
    if (fn == "mxMalloc") {
        void* block = mxMalloc(static_cast<std::size_t>(index));
        mxFree(block);
        return pointer(block);
    }
    if (fn == "mexErrMsgIdAndTxt") mexErrMsgIdAndTxt(nullptr, "no identifier.");
    if (fn == "mxFree twice") {
        void* block = mxMalloc(8);
        mxFree(block);
        mxFree(block);
        return 0.0;
    }
    raiseError("arrayprobe:op", "unknown host function.");
}

}  // namespace

MEX_EXPORT void mexFunction(int /*nlhs*/, mxArray* plhs[], int nrhs, const mxArray* prhs[])
{
    if (nrhs < 1 || !mxIsChar(prhs[0])) raiseError("arrayprobe:nrhs", "first input names the helper.");
    char* command = mxArrayToString(prhs[0]);
    const std::string op(command);
    mxFree(command);

    if (op == "parseScalar") {
        requireArgs(nrhs, 2);
        plhs[0] = mxCreateDoubleMatrix(1, 1, mxREAL);
        mxGetPr(plhs[0])[0] = parseScalar(prhs[1]);
    } else if (op == "parseMatrix") {
        requireArgs(nrhs, 4);
        const double* p = parseMatrix(prhs[1], intArg(prhs[2]), intArg(prhs[3]));
        plhs[0] = column(p, mxGetNumberOfElements(prhs[1]));
    } else if (op == "parseMatrix3") {
        requireArgs(nrhs, 5);
        const double* p = parseMatrix3(prhs[1], intArg(prhs[2]), intArg(prhs[3]), intArg(prhs[4]));
        plhs[0] = column(p, mxGetNumberOfElements(prhs[1]));
    } else if (op == "create3Dmatrix") {
        requireArgs(nrhs, 4);
        plhs[0] = create3Dmatrix(intArg(prhs[1]), intArg(prhs[2]), intArg(prhs[3]));
    } else if (op == "logtrick") {
        requireArgs(nrhs, 4);
        const std::int32_t count = intArg(prhs[3]);
        const std::int32_t len = intArg(prhs[2]);
        plhs[0] = mxCreateDoubleMatrix(1, count, mxREAL);
        const double* given = mxGetPr(prhs[1]);
        std::vector<double> values(given, given + static_cast<std::size_t>(len) * count),
            shifted(values.size());
        logSumExp<F64x1>({values.data()}, len, count, {shifted.data()}, {mxGetPr(plhs[0])});
    } else if (op == "IX" || op == "IX3" || op == "IX4") {
        std::int32_t v[7] = {0, 0, 0, 0, 0, 0, 0};
        for (int k = 1; k < nrhs && k <= 7; ++k) v[k - 1] = intArg(prhs[k]);
        std::int32_t r = op == "IX"    ? IX(v[0], v[1], v[2], v[3])
                         : op == "IX3" ? IX3(v[0], v[1], v[2], v[3], v[4], v[5])
                                       : IX4(v[0], v[1], v[2], v[3], v[4], v[5], v[6]);
        plhs[0] = mxCreateDoubleMatrix(1, 1, mxREAL);
        mxGetPr(plhs[0])[0] = r;
    } else if (op == "dumpMatrix" || op == "dumpMatrix3" || op == "dumpCovMatrix") {
        char* name = mxArrayToString(prhs[1]);
        const double* data = mxGetPr(prhs[2]);
        if (op == "dumpMatrix")
            dumpMatrix(name, data, intArg(prhs[3]), intArg(prhs[4]));
        else if (op == "dumpMatrix3")
            dumpMatrix3(name, data, intArg(prhs[3]), intArg(prhs[4]), intArg(prhs[5]));
        else
            dumpCovMatrix(name, data, intArg(prhs[3]), intArg(prhs[4]));
        mxFree(name);
    } else if (op == "alloc") {
        requireArgs(nrhs, 4);
        void* block = mxMalloc(static_cast<std::size_t>(mxGetScalar(prhs[1])));
        plhs[0] = mxCreateDoubleMatrix(2, 2, mxREAL);
        mxArray* stray = mxCreateCellMatrix(1, 1);
        mxSetCell(stray, 0, mxCreateDoubleMatrix(3, 3, mxREAL));
        if (mxGetScalar(prhs[2]) == 0.0) mxFree(block);
        if (mxGetScalar(prhs[3]) != 0.0) raiseError("arrayprobe:fail", "failed as asked.");
    } else if (op == "interface") {
        if (nrhs < 3 || nrhs > 4) raiseError("arrayprobe:nrhs", "wrong number of inputs.");
        char* fn = mxArrayToString(prhs[1]);
        const std::string name(fn);
        mxFree(fn);
        const double value = applyInterface(name, intArg(prhs[2]), nrhs == 4 ? prhs[3] : nullptr);
        plhs[0] = mxCreateDoubleMatrix(1, 1, mxREAL);
        mxGetPr(plhs[0])[0] = value;
    } else {
        raiseError("arrayprobe:op", "unknown helper.");
    }
}
