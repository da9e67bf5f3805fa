// Test-only module that leaks on purpose, built only for
// scripts/valgrind-mcode.sh --self-check (-DHMMSWEEP_LEAK_PROBE=ON): each
// call takes a malloc block and a plain new array and drops both, so that
// the check can prove valgrind's leak records are traced to a module's own
// frames after the host has unloaded it.
//   leakprobe(bytes)   -> bytes, after leaking two blocks of that size
#include <cstdlib>
#include <cstring>

#include "host_interface.h"

namespace {

// Kept out of line, so that the records name these frames.
__attribute__((noinline)) void leakMalloc(std::size_t bytes)
{
    void* volatile block = std::malloc(bytes);
    if (block) std::memset(block, 0x5a, bytes);
}

__attribute__((noinline)) void leakNew(std::size_t bytes)
{
    char* volatile block = new char[bytes];
    std::memset(block, 0x5a, bytes);
}

}  // namespace

MEX_EXPORT void mexFunction(int /*nlhs*/, mxArray* plhs[], int nrhs, const mxArray* prhs[])
{
    if (nrhs != 1 || !mxIsDouble(prhs[0]) || mxGetNumberOfElements(prhs[0]) != 1)
        raiseError("leakprobe:nrhs", "one input: the bytes to leak.");
    const double bytes = mxGetScalar(prhs[0]);
    if (!(bytes >= 1 && bytes <= 1 << 20)) raiseError("leakprobe:bytes", "1 to 2^20 bytes.");
    leakMalloc(static_cast<std::size_t>(bytes));
    leakNew(static_cast<std::size_t>(bytes));
    plhs[0] = mxCreateDoubleScalar(bytes);
}
