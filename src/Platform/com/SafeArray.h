// SAFEARRAY: a self-describing array that travels inside a VARIANT. This
// layer supports what the program exchanges: one dimension, elements of a
// plain numeric type, BSTR or VARIANT. Element accesses are bounds-checked
// (DISP_E_BADINDEX), so an array that came from another process can be read
// with any index. An array is used by one thread at a time.
#pragma once

#include "com/Variant.h"

struct SAFEARRAYBOUND {
  ULONG cElements;
  LONG lLbound;
};

// Feature flags that say what the elements own.
constexpr USHORT FADF_BSTR = 0x0100;
constexpr USHORT FADF_VARIANT = 0x0800;
constexpr USHORT FADF_HAVEVARTYPE = 0x0080;

struct SAFEARRAY {
  USHORT cDims;
  USHORT fFeatures;
  ULONG cbElements;
  ULONG cLocks;
  void* pvData;
  SAFEARRAYBOUND rgsabound[1];
  // The element type given at creation.
  VARTYPE vt;
};

// A new array of `dims` dimensions (only 1 is supported), its elements zero
// (VT_EMPTY variants, null BSTRs). nullptr for an unsupported type or
// dimension count, or when memory runs out.
SAFEARRAY* SafeArrayCreate(VARTYPE vt, UINT dims, const SAFEARRAYBOUND* bounds);
SAFEARRAY* SafeArrayCreateVector(VARTYPE vt, LONG lowerBound, ULONG elements);
// Frees the elements and the array; null is accepted. DISP_E_ARRAYISLOCKED
// while locked.
HRESULT SafeArrayDestroy(SAFEARRAY* array);
// Sets the element count and lower bound of the (only) dimension: dropped
// elements are freed, new ones are zero.
HRESULT SafeArrayRedim(SAFEARRAY* array, const SAFEARRAYBOUND* bound);
// A deep copy in `*copy` (nullptr for a null array).
HRESULT SafeArrayCopy(const SAFEARRAY* array, SAFEARRAY** copy);

UINT SafeArrayGetDim(const SAFEARRAY* array);
UINT SafeArrayGetElemsize(const SAFEARRAY* array);
HRESULT SafeArrayGetVartype(const SAFEARRAY* array, VARTYPE* vt);
// Bounds of dimension `dim` (1-based); DISP_E_BADINDEX for another dimension.
HRESULT SafeArrayGetLBound(const SAFEARRAY* array, UINT dim, LONG* bound);
HRESULT SafeArrayGetUBound(const SAFEARRAY* array, UINT dim, LONG* bound);

// Copies the element at `indices[0]` into `out`: a VARIANT element through
// VariantCopy into an initialized VARIANT, a BSTR element as a new BSTR into a
// BSTR, any other as its bytes. DISP_E_BADINDEX outside the bounds.
HRESULT SafeArrayGetElement(const SAFEARRAY* array, const LONG* indices, void* out);
// Copies `value` into the element at `indices[0]`, freeing what it held: a
// VARIANT element takes a VARIANT*, a BSTR element the BSTR itself, any other
// a pointer to the value.
HRESULT SafeArrayPutElement(SAFEARRAY* array, const LONG* indices, const void* value);

// Direct access to the element block while the array is locked.
HRESULT SafeArrayLock(SAFEARRAY* array);
HRESULT SafeArrayUnlock(SAFEARRAY* array);
HRESULT SafeArrayAccessData(SAFEARRAY* array, void** data);
HRESULT SafeArrayUnaccessData(SAFEARRAY* array);

// Number of SafeArrayRedim calls made by this process so far; benchmarks and
// tests use it to show that a record is sized once.
unsigned long SafeArrayRedimCountForTesting();
