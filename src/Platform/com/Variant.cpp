/*
 * Manages what a VARIANT owns, with the vt tag deciding how the value is freed or duplicated.
 * VariantClear releases it, VariantCopy clears the target and then builds the new value, and the
 * copying members of _variant_t turn a failed copy into an exception. Moves, Attach and Detach
 * transfer the bytes and reset the giver, so one holder remains responsible. A variant must be
 * initialized before it is cleared or copied into, because its old contents are read as a value to
 * free.
 */
#include "com/Variant.h"

#include <cstring>

#include "com/SafeArray.h"

namespace {

// A type whose value is its bytes alone: nothing to free or copy deeply.
bool IsPlainType(VARTYPE vt) { return vt == VT_EMPTY || vt == VT_NULL || VarTypeValueSize(vt) != 0; }

void ZeroValue(VARIANT* v) {
  v->vt = VT_EMPTY;
  v->wReserved1 = v->wReserved2 = v->wReserved3 = 0;
  v->ullVal = 0;
}

}  // namespace

ULONG VarTypeValueSize(VARTYPE vt) {
  switch (vt) {
    case VT_I1:
    case VT_UI1:
      return 1;
    case VT_I2:
    case VT_UI2:
    case VT_BOOL:
      return 2;
    case VT_I4:
    case VT_UI4:
    case VT_INT:
    case VT_UINT:
    case VT_R4:
    case VT_ERROR:
      return 4;
    case VT_R8:
    case VT_DATE:
    case VT_I8:
    case VT_UI8:
      return 8;
    // Zero also marks types that are not plain; VT_EMPTY and VT_NULL land here too, which is why
    // IsPlainType names them itself.
    default:
      return 0;
  }
}

bool IsSupportedVarType(VARTYPE vt) {
  if (vt & VT_BYREF) return true;
  if (vt & VT_ARRAY) {
    const VARTYPE element = vt & VT_TYPEMASK;
    if ((vt & ~(VT_ARRAY | VT_TYPEMASK)) != 0) return false;
    return element == VT_VARIANT || element == VT_BSTR ||
           (IsPlainType(element) && element != VT_EMPTY && element != VT_NULL);
  }
  return IsPlainType(vt) || vt == VT_BSTR || vt == VT_UNKNOWN || vt == VT_DISPATCH;
}

void VariantInit(VARIANT* v) { ZeroValue(v); }

HRESULT VariantClear(VARIANT* v) {
  if (v == nullptr) return E_INVALIDARG;
  if (!IsSupportedVarType(v->vt)) return DISP_E_BADVARTYPE;
  if (v->vt & VT_BYREF) {
    // A reference is not owned.
  } else if (v->vt & VT_ARRAY) {
    const HRESULT hr = SafeArrayDestroy(v->parray);
    // Returning before ZeroValue keeps the array in the variant, so a locked one can be cleared
    // after it is unlocked.
    if (FAILED(hr)) return hr;
  } else if (v->vt == VT_BSTR) {
    SysFreeString(v->bstrVal);
  } else if (v->vt == VT_UNKNOWN || v->vt == VT_DISPATCH) {
    if (v->punkVal != nullptr) v->punkVal->Release();
  }
  ZeroValue(v);
  return S_OK;
}

HRESULT VariantCopy(VARIANT* dest, const VARIANT* source) {
  if (dest == nullptr || source == nullptr) return E_INVALIDARG;
  // Without this exit, clearing the target would free the very value about to be copied.
  if (dest == source) return S_OK;
  if (!IsSupportedVarType(source->vt)) return DISP_E_BADVARTYPE;
  const HRESULT cleared = VariantClear(dest);
  if (FAILED(cleared)) return cleared;

  // Plain values and references are complete after this; the branches below duplicate or count
  // what the type owns. The target is assigned last, so a failed duplication leaves it VT_EMPTY.
  VARIANT copy = *source;
  if (source->vt & VT_BYREF) {
    // The reference itself is the value.
  } else if (source->vt & VT_ARRAY) {
    const HRESULT hr = SafeArrayCopy(source->parray, &copy.parray);
    if (FAILED(hr)) return hr;
  } else if (source->vt == VT_BSTR) {
    if (source->bstrVal != nullptr) {
      // Copying by byte length keeps embedded NULs and an odd byte count.
      copy.bstrVal =
          SysAllocStringByteLen(reinterpret_cast<const char*>(source->bstrVal), SysStringByteLen(source->bstrVal));
      if (copy.bstrVal == nullptr) return E_OUTOFMEMORY;
    }
  } else if (source->vt == VT_UNKNOWN || source->vt == VT_DISPATCH) {
    if (source->punkVal != nullptr) source->punkVal->AddRef();
  }
  *dest = copy;
  return S_OK;
}

_variant_t::_variant_t(const VARIANT& source) {
  VariantInit(this);
  ThrowIfFailed(VariantCopy(this, &source));
}

_variant_t::_variant_t(_variant_t&& source) noexcept : VARIANT(source) { VariantInit(&source); }

_variant_t& _variant_t::operator=(const _variant_t& source) {
  ThrowIfFailed(VariantCopy(this, &source));
  return *this;
}

_variant_t& _variant_t::operator=(_variant_t&& source) noexcept {
  if (this != &source) Attach(source);
  return *this;
}

void _variant_t::Attach(VARIANT& source) noexcept {
  if (&source == this) return;
  VariantClear(this);
  std::memcpy(static_cast<VARIANT*>(this), &source, sizeof(VARIANT));
  VariantInit(&source);
}

VARIANT _variant_t::Detach() noexcept {
  VARIANT value;
  std::memcpy(&value, static_cast<VARIANT*>(this), sizeof(VARIANT));
  VariantInit(this);
  return value;
}

VARIANT* _variant_t::GetAddress() noexcept {
  // The old value goes first, because a callee that fills the variant through this pointer may
  // overwrite it without freeing.
  VariantClear(this);
  return this;
}
