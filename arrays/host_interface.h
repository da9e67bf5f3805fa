// The one boundary between the modules and the host. It pulls in the host's
// declarations for whichever host the module is built for, and it is the only
// code that knows the host's own size type:
//   MEXHOST_MATLAB   MATLAB's mex.h in its 32-bit-dimension form (mwSize is int)
//   MEXHOST_OCTAVE   Octave's mex.h (mwSize is a 64-bit octave_idx_type)
//   neither          our standalone host (mwSize is int32_t)
// Everything above this header works in 32-bit signed sizes and indices.
#ifndef ARRAYS_HOST_INTERFACE_H
#define ARRAYS_HOST_INTERFACE_H

#include <cstddef>
#include <cstdint>
#include <cstdlib>

#if defined(MEXHOST_OCTAVE) && defined(__GLIBC__)
#  include <malloc.h>
#  include <cstring>
#endif

#if defined(MEXHOST_MATLAB)
#  ifndef MX_COMPAT_32
#    define MX_COMPAT_32
#  endif
#  include "mex.h"
#elif defined(MEXHOST_OCTAVE)
#  include "mex.h"
#else
#  include "mexapi.h"
#endif

#if defined(_WIN32)
#  define MEX_EXPORT extern "C" __declspec(dllexport)
#else
#  define MEX_EXPORT extern "C" __attribute__((visibility("default")))
#endif

// Identifier of every argument check in both modules.
constexpr const char* kInvalidInput = "seqsweep:invalidinput";

// Ends the MEX call with an error. Every message is a fixed text with no
// conversion, passed with no further arguments (raiseErrorAbout, arrays.h,
// passes two fixed texts through "%s%s"). The host never returns from
// mexErrMsgIdAndTxt; the abort only tells the compiler so for hosts whose
// declaration does not say it.
[[noreturn]] inline void raiseError(const char* id, const char* message)
{
    mexErrMsgIdAndTxt(id, message);
    std::abort();
}

// Octave on glibc: the outputs and scratch of a call are the C library's
// malloc blocks. By default glibc serves blocks above a threshold (128 KiB,
// raised as such blocks are freed, up to 32 MiB) by mmap and gives them back
// at free, and returns a free heap top above a trim threshold (twice the
// other): so a module's outputs, freed after the next call made its own,
// come back as fresh pages that fault again, one fault per 4 KiB page.
// Called on every call, this sets both thresholds once per process at the
// values glibc's own adjustment reaches at most (blocks up to 32 MiB from
// the heap, up to 64 MiB of free heap top kept), unless the user set any of
// glibc's malloc tunables (GLIBC_TUNABLES glibc.malloc.*, MALLOC_*_), which
// then stand. MATLAB's allocator and our standalone host are left alone.
inline void hostKeepFreedPages()
{
#if defined(MEXHOST_OCTAVE) && defined(__GLIBC__)
    static const bool set = [] {
        const char* tunables = std::getenv("GLIBC_TUNABLES");
        if (tunables && std::strstr(tunables, "glibc.malloc.")) return false;
        const char* const names[] = {"MALLOC_MMAP_THRESHOLD_", "MALLOC_TRIM_THRESHOLD_", "MALLOC_TOP_PAD_",
                                     "MALLOC_MMAP_MAX_"};
        for (const char* name : names)
            if (std::getenv(name)) return false;
        return mallopt(M_MMAP_THRESHOLD, 32 << 20) == 1 && mallopt(M_TRIM_THRESHOLD, 64 << 20) == 1;
    }();
    (void)set;
#endif
}

// Number of dimensions, as a 32-bit count.
inline std::int32_t hostNumberOfDimensions(const mxArray* a)
{
#if defined(MEXHOST_OCTAVE)
    return static_cast<std::int32_t>(mxGetNumberOfDimensions(a));
#elif defined(MEXHOST_MATLAB)
    return static_cast<std::int32_t>(mxGetNumberOfDimensions(a));
#else
    return mxGetNumberOfDimensions_700(a);
#endif
}

// Extent of dimension `dim` (0-based, below the number of dimensions) as a
// 32-bit signed value. A host with 64-bit sizes can hold extents beyond that
// range (an empty 3e9-by-0 array costs no memory); they are refused here.
inline std::int32_t hostExtent(const mxArray* a, std::int32_t dim)
{
#if defined(MEXHOST_OCTAVE)
    const mwSize e = mxGetDimensions(a)[dim];
    if (e < 0 || e > static_cast<mwSize>(INT32_MAX))
        raiseError(kInvalidInput, "array extent exceeds the 32-bit range.");
    return static_cast<std::int32_t>(e);
#elif defined(MEXHOST_MATLAB)
    return static_cast<std::int32_t>(mxGetDimensions(a)[dim]);
#else
    return mxGetDimensions_700(a)[dim];
#endif
}

// Whether the array is sparse: its data then holds only the nonzeros, so no
// module reads it as a full column-major block.
inline bool hostIsSparse(const mxArray* a) { return mxIsSparse(a); }

// New zero-filled real double array of three extents.
inline mxArray* hostCreateDoubleArray3(std::int32_t d0, std::int32_t d1, std::int32_t d2)
{
    const mwSize dims[3] = {static_cast<mwSize>(d0), static_cast<mwSize>(d1),
                            static_cast<mwSize>(d2)};
#if defined(MEXHOST_OCTAVE) || defined(MEXHOST_MATLAB)
    return mxCreateNumericArray(3, dims, mxDOUBLE_CLASS, mxREAL);
#else
    return mxCreateNumericArray_700(3, dims, mxDOUBLE_CLASS, mxREAL);
#endif
}

#endif
