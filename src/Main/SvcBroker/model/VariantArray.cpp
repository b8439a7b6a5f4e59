/*
 * Manages one VARIANT and the SAFEARRAY in it, turning failed COM calls into thrown _com_error
 * values. Construction from a source and Create end in RecordShape, which caches the dimension
 * count and element size; Clear and Detach reset both. Redim and PutElement pass RequireOwned
 * first, because a borrowed VARIANT shares its array with the owner.
 */
#include "model/VariantArray.h"

#include <cstring>

CVariantArray::CVariantArray() noexcept { VariantInit(&m_variant); }

CVariantArray::CVariantArray(const VARIANT& source) {
  // VariantCopy clears its destination before filling it, so m_variant must already be a valid
  // VARIANT.
  VariantInit(&m_variant);
  ThrowIfFailed(VariantCopy(&m_variant, &source));
  RecordShape();
}

// Copies only the VARIANT structure, so parray points at the owner's array; m_borrowed keeps Clear
// from freeing it.
CVariantArray::CVariantArray(const VARIANT& source, BorrowTag) : m_variant(source), m_borrowed(true) { RecordShape(); }

CVariantArray::~CVariantArray() { Clear(); }

void CVariantArray::Create(VARTYPE elementType, ULONG dims, const SAFEARRAYBOUND* bounds) {
  // Clearing comes before the argument check, so a rejected call also leaves the wrapper empty. It
  // resets m_borrowed too, so the new array is owned and freed later.
  Clear();
  if (dims != 1 || bounds == nullptr) _com_issue_error(E_INVALIDARG);
  SAFEARRAY* array = SafeArrayCreate(elementType, dims, bounds);
  if (array == nullptr) _com_issue_error(E_OUTOFMEMORY);
  m_variant.vt = static_cast<VARTYPE>(VT_ARRAY | elementType);
  m_variant.parray = array;
  RecordShape();
}

void CVariantArray::CreateOneDim(VARTYPE elementType, ULONG count, const void* data, LONG lowerBound) {
  const SAFEARRAYBOUND bound = {count, lowerBound};
  Create(elementType, 1, &bound);
  if (data == nullptr || count == 0) return;
  SAFEARRAY* array = m_variant.parray;
  const auto* source = static_cast<const unsigned char*>(data);
  if (elementType == VT_VARIANT) {
    // SafeArrayCreate zeroes the elements, which makes each a VT_EMPTY that VariantCopy can clear
    // and overwrite.
    for (ULONG i = 0; i < count; ++i) {
      ThrowIfFailed(
          VariantCopy(&static_cast<VARIANT*>(array->pvData)[i], reinterpret_cast<const VARIANT*>(source) + i));
    }
  } else if (elementType == VT_BSTR) {
    for (ULONG i = 0; i < count; ++i) {
      // SafeArrayPutElement takes real indexes, not offsets: with lowerBound 3, the second element
      // (i = 1) goes to index 4. It stores its own copy of the text.
      const LONG index = lowerBound + static_cast<LONG>(i);
      BSTR text = nullptr;
      std::memcpy(&text, source + i * sizeof(BSTR), sizeof(BSTR));
      ThrowIfFailed(SafeArrayPutElement(array, &index, text));
    }
  } else {
    // Other types are copied as raw bytes, using the size Create has just recorded: 2 VT_I4
    // elements take 2 * 4 = 8 bytes.
    std::memcpy(array->pvData, data, static_cast<size_t>(count) * m_elementSize);
  }
}

void CVariantArray::Redim(ULONG count) {
  RequireOwned();
  SAFEARRAY* array = HeldArray();
  if (array == nullptr) _com_issue_error(E_INVALIDARG);
  const SAFEARRAYBOUND bound = {count, 0};
  ThrowIfFailed(SafeArrayRedim(array, &bound));
}

void CVariantArray::Clear() {
  if (!m_borrowed) VariantClear(&m_variant);
  m_borrowed = false;
  // A record whose type no VARIANT can hold was never copied in, so there is
  // nothing left to free; the wrapper starts over empty either way.
  VariantInit(&m_variant);
  m_elementSize = 0;
  m_dims = 0;
}

LONG CVariantArray::GetCount() const {
  const SAFEARRAY* array = HeldArray();
  if (array == nullptr) return 0;
  LONG lower = 0;
  LONG upper = 0;
  ThrowIfFailed(SafeArrayGetLBound(array, 1, &lower));
  ThrowIfFailed(SafeArrayGetUBound(array, 1, &upper));
  // Both bounds are inclusive: 3 to 4 gives 4 - 3 + 1 = 2, and an empty array has its upper bound
  // one below the lower, giving 0.
  return upper - lower + 1;
}

void CVariantArray::GetElement(LONG position, VARIANT* out) const {
  const SAFEARRAY* array = HeldArray();
  if (array == nullptr) _com_issue_error(DISP_E_TYPEMISMATCH);
  ThrowIfFailed(SafeArrayGetElement(array, &position, out));
}

void CVariantArray::PutElement(LONG position, const VARIANT& value) {
  RequireOwned();
  SAFEARRAY* array = HeldArray();
  if (array == nullptr) _com_issue_error(DISP_E_TYPEMISMATCH);
  ThrowIfFailed(SafeArrayPutElement(array, &position, &value));
}

VARIANT CVariantArray::Detach() noexcept {
  if (m_borrowed) {
    Clear();
    return m_variant;
  }
  VARIANT value = m_variant;
  // The returned structure now owns the array, so m_variant is only re-initialized; VariantClear
  // here would free what the caller receives.
  VariantInit(&m_variant);
  m_elementSize = 0;
  m_dims = 0;
  return value;
}

void CVariantArray::RecordShape() {
  const SAFEARRAY* array = HeldArray();
  m_dims = SafeArrayGetDim(array);
  m_elementSize = SafeArrayGetElemsize(array);
}
