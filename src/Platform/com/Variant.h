// VARIANT: the tagged value that carries arguments, results and record
// elements across the COM boundary. The type codes are the Windows ones: they
// reach other processes and persisted streams, so they must never change.
// A VARIANT owns what it holds (a BSTR, an interface reference, a SAFEARRAY)
// unless VT_BYREF is set. Free functions; a VARIANT is used by one thread at a
// time.
#pragma once

#include "com/Bstr.h"
#include "com/ComError.h"
#include "com/HResult.h"
#include "com/Unknown.h"
#include "win32/WinTypes.h"

struct SAFEARRAY;

using VARTYPE = unsigned short;
using VARIANT_BOOL = short;
using SCODE = LONG;
using DATE = double;

enum VARENUM : VARTYPE {
  VT_EMPTY = 0,
  VT_NULL = 1,
  VT_I2 = 2,
  VT_I4 = 3,
  VT_R4 = 4,
  VT_R8 = 5,
  VT_DATE = 7,
  VT_BSTR = 8,
  VT_DISPATCH = 9,
  VT_ERROR = 10,
  VT_BOOL = 11,
  VT_VARIANT = 12,
  VT_UNKNOWN = 13,
  VT_I1 = 16,
  VT_UI1 = 17,
  VT_UI2 = 18,
  VT_UI4 = 19,
  VT_I8 = 20,
  VT_UI8 = 21,
  VT_INT = 22,
  VT_UINT = 23,
  VT_ARRAY = 0x2000,
  VT_BYREF = 0x4000,
  VT_TYPEMASK = 0x0FFF,
};

constexpr VARIANT_BOOL VARIANT_TRUE = -1;
constexpr VARIANT_BOOL VARIANT_FALSE = 0;

struct VARIANT {
  VARTYPE vt;
  WORD wReserved1;
  WORD wReserved2;
  WORD wReserved3;
  union {
    LONGLONG llVal;
    LONG lVal;
    BYTE bVal;
    SHORT iVal;
    float fltVal;
    double dblVal;
    VARIANT_BOOL boolVal;
    SCODE scode;
    DATE date;
    BSTR bstrVal;
    IUnknown* punkVal;
    // An IDispatch reference; released and added to through IUnknown, from
    // which every dispatch interface derives first.
    IUnknown* pdispVal;
    SAFEARRAY* parray;
    char cVal;
    USHORT uiVal;
    ULONG ulVal;
    ULONGLONG ullVal;
    INT intVal;
    UINT uintVal;
    BYTE* pbVal;
    SHORT* piVal;
    LONG* plVal;
    BSTR* pbstrVal;
    VARIANT_BOOL* pboolVal;
    VARIANT* pvarVal;
    SAFEARRAY** pparray;
    void* byref;
  };
};

using VARIANTARG = VARIANT;
using LPVARIANT = VARIANT*;

// Makes `v` VT_EMPTY with a zero value; owns nothing afterwards. Does not free
// what `v` held.
void VariantInit(VARIANT* v);
// Frees what `v` owns and makes it VT_EMPTY with a zero value.
// DISP_E_BADVARTYPE for an unknown type (nothing is freed then),
// DISP_E_ARRAYISLOCKED for a locked SAFEARRAY.
HRESULT VariantClear(VARIANT* v);
// Clears `dest`, then makes it a deep copy of `source` (a new BSTR, a new
// SAFEARRAY with copied elements, one more interface reference). A VT_BYREF
// value copies the reference only. On failure `dest` is left VT_EMPTY.
// Copying a VARIANT onto itself changes nothing.
HRESULT VariantCopy(VARIANT* dest, const VARIANT* source);

// True when `vt` is a type this layer can hold, copy and free.
bool IsSupportedVarType(VARTYPE vt);

// Bytes of the value of a numeric type (VT_I1 to VT_UI8, VT_INT, VT_UINT,
// VT_BOOL, VT_ERROR, VT_R4, VT_R8, VT_DATE): 1, 2, 4 or 8. 0 for every other
// type: VT_EMPTY and VT_NULL hold no value, and texts, interfaces, arrays and
// references own or point to theirs, so each user sizes those its own way.
ULONG VarTypeValueSize(VARTYPE vt);

// A VARIANT owned by one object: copied deeply, cleared on destruction. It is
// a VARIANT, so it goes wherever one is read or written. Copy failures raise
// _com_error.
class _variant_t : public VARIANT {
 public:
  _variant_t() noexcept { VariantInit(this); }
  explicit _variant_t(const VARIANT& source);
  _variant_t(const _variant_t& source) : _variant_t(static_cast<const VARIANT&>(source)) {}
  _variant_t(_variant_t&& source) noexcept;
  _variant_t& operator=(const _variant_t& source);
  _variant_t& operator=(_variant_t&& source) noexcept;
  ~_variant_t() { VariantClear(this); }

  // Clears the value; the variant is VT_EMPTY afterwards.
  void Clear() noexcept { VariantClear(this); }
  // Takes over `source`'s value, freeing the held one; `source` is left
  // VT_EMPTY.
  void Attach(VARIANT& source) noexcept;
  // Hands the value over; the wrapper is VT_EMPTY afterwards.
  VARIANT Detach() noexcept;
  // Clears the value and returns the address for an out-parameter.
  VARIANT* GetAddress() noexcept;
};
