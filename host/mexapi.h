// The MEX and array interface as our standalone host provides it: the C entry
// points a module links against, in the 32-bit-dimension form (sizes and
// indices are 32-bit signed; the dimension queries and the N-d constructor
// carry the _700 suffix). Modules reach this header only through
// arrays/host_interface.h.
#ifndef MEXHOST_MEXAPI_H
#define MEXHOST_MEXAPI_H

#include <stddef.h>
#include <stdint.h>
#ifndef __cplusplus
#  include <stdbool.h>
#endif

#if defined(_WIN32)
#  if defined(MEXHOST_BUILDING)
#    define MEXHOST_API __declspec(dllexport)
#  else
#    define MEXHOST_API __declspec(dllimport)
#  endif
#else
#  define MEXHOST_API __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
#  define MEXHOST_NORETURN [[noreturn]]
extern "C" {
#else
#  define MEXHOST_NORETURN _Noreturn
#endif

typedef struct mxArray_tag mxArray;
typedef int32_t mwSize;
typedef int32_t mwIndex;
typedef uint16_t mxChar;

/* Class identifiers, numbered as the host numbers them. */
typedef enum {
    mxUNKNOWN_CLASS = 0,
    mxCELL_CLASS,
    mxSTRUCT_CLASS,
    mxLOGICAL_CLASS,
    mxCHAR_CLASS,
    mxVOID_CLASS,
    mxDOUBLE_CLASS,
    mxSINGLE_CLASS,
    mxINT8_CLASS,
    mxUINT8_CLASS,
    mxINT16_CLASS,
    mxUINT16_CLASS,
    mxINT32_CLASS,
    mxUINT32_CLASS,
    mxINT64_CLASS,
    mxUINT64_CLASS,
    mxFUNCTION_CLASS
} mxClassID;

typedef enum { mxREAL = 0, mxCOMPLEX = 1 } mxComplexity;

/* Gateway that every module defines. */
void mexFunction(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]);

MEXHOST_NORETURN MEXHOST_API void mexErrMsgIdAndTxt(const char* id, const char* fmt, ...);
MEXHOST_API int mexPrintf(const char* fmt, ...);

MEXHOST_API void* mxMalloc(size_t n);
MEXHOST_API void* mxCalloc(size_t n, size_t size);
MEXHOST_API void mxFree(void* ptr);

MEXHOST_API bool mxIsDouble(const mxArray* a);
MEXHOST_API bool mxIsComplex(const mxArray* a);
MEXHOST_API bool mxIsCell(const mxArray* a);
MEXHOST_API bool mxIsStruct(const mxArray* a);
MEXHOST_API bool mxIsChar(const mxArray* a);
MEXHOST_API bool mxIsLogical(const mxArray* a);
MEXHOST_API bool mxIsEmpty(const mxArray* a);
MEXHOST_API bool mxIsSparse(const mxArray* a);
MEXHOST_API mxClassID mxGetClassID(const mxArray* a);

MEXHOST_API double mxGetScalar(const mxArray* a);
MEXHOST_API mwSize mxGetNumberOfDimensions_700(const mxArray* a);
MEXHOST_API const mwSize* mxGetDimensions_700(const mxArray* a);
MEXHOST_API size_t mxGetM(const mxArray* a);
MEXHOST_API size_t mxGetN(const mxArray* a);
MEXHOST_API size_t mxGetNumberOfElements(const mxArray* a);
MEXHOST_API double* mxGetPr(const mxArray* a);
MEXHOST_API double* mxGetPi(const mxArray* a);
MEXHOST_API void* mxGetData(const mxArray* a);

MEXHOST_API mxArray* mxGetCell(const mxArray* a, mwIndex index);
MEXHOST_API void mxSetCell(mxArray* a, mwIndex index, mxArray* value);
MEXHOST_API int mxGetNumberOfFields(const mxArray* a);
MEXHOST_API mxArray* mxGetField(const mxArray* a, mwIndex index, const char* name);
MEXHOST_API void mxSetField(mxArray* a, mwIndex index, const char* name, mxArray* value);

MEXHOST_API mxArray* mxCreateDoubleMatrix(mwSize m, mwSize n, mxComplexity complexity);
MEXHOST_API mxArray* mxCreateDoubleScalar(double value);
MEXHOST_API mxArray* mxCreateNumericArray_700(mwSize ndim, const mwSize* dims,
                                              mxClassID classid, mxComplexity complexity);
MEXHOST_API mxArray* mxCreateCellMatrix(mwSize m, mwSize n);
MEXHOST_API mxArray* mxCreateCellArray_700(mwSize ndim, const mwSize* dims);
MEXHOST_API mxArray* mxCreateStructMatrix(mwSize m, mwSize n, int nfields, const char** names);
MEXHOST_API mxArray* mxCreateString(const char* text);
/* Text of a char array in a new mxMalloc block (null if not char). */
MEXHOST_API char* mxArrayToString(const mxArray* a);
MEXHOST_API void mxDestroyArray(mxArray* a);

#ifdef __cplusplus
}
#endif

#endif
