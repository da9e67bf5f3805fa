// Test-only module: exposes each array helper to tests through a real module
// file, so that the helpers are tested as a host calls them, for both hosts.
//   arrayprobe('parseScalar', x)                  -> value
//   arrayprobe('parseMatrix', x, rows, cols)      -> x's data as a column
//   arrayprobe('parseMatrix3', x, d0, d1, d2)     -> x's data as a column
//   arrayprobe('create3Dmatrix', d0, d1, d2)      -> the new array
//   arrayprobe('logtrick', values, len, count)    -> 1-by-count results
//   arrayprobe('IX' | 'IX3' | 'IX4', ...)         -> the index
//   arrayprobe('dumpMatrix', name, data, rows, cols)
//   arrayprobe('dumpMatrix3', name, data, d0, d1, d2)
//   arrayprobe('dumpCovMatrix', name, data, dim, form)
//   arrayprobe('alloc', bytes, keep, fail)        -> mxMalloc a block and create
//       an array; keep the block unfreed if keep, then fail if fail
#include <cstring>
#include <string>

#include "arrays.h"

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
        plhs[0] = mxCreateDoubleMatrix(1, count, mxREAL);
        logtrick(mxGetPr(prhs[1]), intArg(prhs[2]), count, mxGetPr(plhs[0]));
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
    } else {
        raiseError("arrayprobe:op", "unknown helper.");
    }
}
