// CVariantArray: owns one VARIANT that holds a SAFEARRAY and does all SAFEARRAY
// work of the record form. Every failing call raises _com_error with its
// HRESULT, so a record built or read through it either works or throws. Local
// to one call; one thread.
#pragma once

#include "com/ComError.h"
#include "com/SafeArray.h"
#include "com/Variant.h"

class CVariantArray {
 public:
  // An empty wrapper (VT_EMPTY).
  CVariantArray() noexcept;
  // A deep copy of `source`, with the dimensions and element size of its
  // SAFEARRAY when it holds one.
  explicit CVariantArray(const VARIANT& source);
  // A read-only view of `source`, which must outlive the wrapper and stay
  // unchanged meanwhile. Reading a record this way saves a deep copy of every
  // text; only const methods may be used (the others raise E_UNEXPECTED).
  enum BorrowTag { kBorrow };
  CVariantArray(const VARIANT& source, BorrowTag);
  CVariantArray(const CVariantArray&) = delete;
  CVariantArray& operator=(const CVariantArray&) = delete;
  ~CVariantArray();

  // Replaces what is held by a new SAFEARRAY of `elementType` (one dimension
  // only: E_INVALIDARG otherwise; E_OUTOFMEMORY when it cannot be made).
  void Create(VARTYPE elementType, ULONG dims, const SAFEARRAYBOUND* bounds);
  // A one-dimensional array of `count` elements from `lowerBound`; when `data`
  // is given, the first `count` elements are copied from it (VARIANTs and
  // BSTRs deeply).
  void CreateOneDim(VARTYPE elementType, ULONG count, const void* data = nullptr, LONG lowerBound = 0);
  // Resizes to `count` elements from index 0.
  void Redim(ULONG count);
  // Destroys the SAFEARRAY (or clears the VARIANT); the wrapper is then empty.
  void Clear();

  // Elements of dimension 1; 0 when no SAFEARRAY is held.
  LONG GetCount() const;
  ULONG GetDim() const { return m_dims; }
  ULONG GetElemSize() const { return m_elementSize; }

  // Copy one element out (into an initialized VARIANT) or in. Out of bounds:
  // DISP_E_BADINDEX.
  void GetElement(LONG position, VARIANT* out) const;
  void PutElement(LONG position, const VARIANT& value);

  // The element itself, for reading or filling in place. Raises
  // DISP_E_TYPEMISMATCH unless the wrapper holds a SAFEARRAY of VARIANT, and
  // DISP_E_BADINDEX outside its bounds.
  VARIANT& ElementAt(LONG position) {
    RequireOwned();
    return const_cast<VARIANT&>(static_cast<const CVariantArray*>(this)->ElementAt(position));
  }
  const VARIANT& ElementAt(LONG position) const {
    // Defined here: records are read and written element by element, so the
    // checks must cost next to nothing.
    if (!HoldsVariantArray()) _com_issue_error(DISP_E_TYPEMISMATCH);
    const SAFEARRAY* array = m_variant.parray;
    const long long offset = static_cast<long long>(position) - array->rgsabound[0].lLbound;
    if (offset < 0 || offset >= static_cast<long long>(array->rgsabound[0].cElements)) {
      _com_issue_error(DISP_E_BADINDEX);
    }
    return static_cast<const VARIANT*>(array->pvData)[offset];
  }

  // True when the wrapper holds a VT_ARRAY|VT_VARIANT with a SAFEARRAY of
  // VARIANT elements: a record.
  bool HoldsVariantArray() const {
    const SAFEARRAY* array = HeldArray();
    return m_variant.vt == (VT_ARRAY | VT_VARIANT) && array != nullptr && (array->fFeatures & FADF_VARIANT) != 0 &&
           array->cbElements == sizeof(VARIANT);
  }

  const VARIANT& Variant() const noexcept { return m_variant; }
  operator const VARIANT&() const noexcept { return m_variant; }
  // Hands the VARIANT to the caller, who clears it; the wrapper is then empty.
  // A borrowed wrapper hands over VT_EMPTY.
  VARIANT Detach() noexcept;

 private:
  SAFEARRAY* HeldArray() const {
    if ((m_variant.vt & VT_ARRAY) == 0 || (m_variant.vt & VT_BYREF) != 0) return nullptr;
    return m_variant.parray;
  }
  void RecordShape();
  void RequireOwned() const {
    if (m_borrowed) _com_issue_error(E_UNEXPECTED);
  }

  VARIANT m_variant;
  ULONG m_elementSize = 0;
  ULONG m_dims = 0;
  bool m_borrowed = false;
};
