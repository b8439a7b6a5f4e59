// Reading and writing single fields as elements of a record (a SAFEARRAY of
// VARIANT), position by position. Records come from other processes, so
// reading is reading untrusted input: every access is bounds-checked, and a
// text is read only from a BSTR element. Numbers take the element's value
// bits whatever its type, so a client that sends a VT_I4 where a VT_UI4
// belongs still gets its number through.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <tuple>

#include "com/Bstr.h"
#include "model/VariantArray.h"

namespace RecordField {

// Writers: each fills the element at `position` (freeing what it held) and
// advances the position. ULONG VT_UI4, LONG VT_I4, short VT_I2, bool VT_BOOL
// (-1 or 0), text VT_BSTR (VT_ERROR with E_OUTOFMEMORY when the BSTR cannot be
// made). A base text is copied as it is; null stays null.
void Put(CVariantArray& record, LONG& position, ULONG value);
void Put(CVariantArray& record, LONG& position, LONG value);
void Put(CVariantArray& record, LONG& position, SHORT value);
void Put(CVariantArray& record, LONG& position, bool value);
void Put(CVariantArray& record, LONG& position, const std::string& value);
void Put(CVariantArray& record, LONG& position, const _bstr_t& value);

// Readers: each reads the element at `position` and advances the position.
// VT_EMPTY and VT_NULL give 0, false, an empty text, or a null base text. A
// bool is true only for -1. A text element of any other type than VT_BSTR
// raises DISP_E_TYPEMISMATCH.
void Get(const CVariantArray& record, LONG& position, ULONG& field);
void Get(const CVariantArray& record, LONG& position, LONG& field);
void Get(const CVariantArray& record, LONG& position, SHORT& field);
void Get(const CVariantArray& record, LONG& position, bool& field);
void Get(const CVariantArray& record, LONG& position, std::string& field);
void Get(const CVariantArray& record, LONG& position, _bstr_t& field);

// The 32 value bits of the element whatever its type (the base value and an
// array's count).
LONG GetValueBits(const CVariantArray& record, LONG& position);

// The same conversions on one element already found; Put and Get are these
// after the bounds check. A slot is freed before it is filled.
namespace Element {

inline void Prepare(VARIANT& slot) {
  // A record being built is all VT_EMPTY; only a reused one holds values.
  if (slot.vt != VT_EMPTY) ThrowIfFailed(VariantClear(&slot));
}
inline bool IsAbsent(const VARIANT& element) { return element.vt == VT_EMPTY || element.vt == VT_NULL; }
inline uint32_t Bits32(const VARIANT& element) {
  uint32_t bits = 0;
  std::memcpy(&bits, &element.llVal, sizeof(bits));
  return bits;
}
inline uint16_t Bits16(const VARIANT& element) {
  uint16_t bits = 0;
  std::memcpy(&bits, &element.llVal, sizeof(bits));
  return bits;
}

inline void Store(VARIANT& slot, ULONG value) {
  Prepare(slot);
  slot.vt = VT_UI4;
  slot.ulVal = value;
}
inline void Store(VARIANT& slot, LONG value) {
  Prepare(slot);
  slot.vt = VT_I4;
  slot.lVal = value;
}
inline void Store(VARIANT& slot, SHORT value) {
  Prepare(slot);
  slot.vt = VT_I2;
  slot.iVal = value;
}
inline void Store(VARIANT& slot, bool value) {
  Prepare(slot);
  slot.vt = VT_BOOL;
  slot.boolVal = value ? VARIANT_TRUE : VARIANT_FALSE;
}
void Store(VARIANT& slot, const std::string& value);
void Store(VARIANT& slot, const _bstr_t& value);

inline void Load(const VARIANT& element, ULONG& field) { field = IsAbsent(element) ? 0 : Bits32(element); }
inline void Load(const VARIANT& element, LONG& field) {
  field = IsAbsent(element) ? 0 : static_cast<LONG>(Bits32(element));
}
inline void Load(const VARIANT& element, SHORT& field) {
  field = IsAbsent(element) ? 0 : static_cast<SHORT>(Bits16(element));
}
inline void Load(const VARIANT& element, bool& field) {
  field = !IsAbsent(element) && static_cast<SHORT>(Bits16(element)) == VARIANT_TRUE;
}
void Load(const VARIANT& element, std::string& field);
void Load(const VARIANT& element, _bstr_t& field);

}  // namespace Element

// The `count` elements from `position` on, when the record holds them all;
// nullptr when it ends before. Raises as ElementAt does for the first one.
VARIANT* ElementsAt(CVariantArray& record, LONG position, size_t count);
const VARIANT* ElementsAt(const CVariantArray& record, LONG position, size_t count);

// Every field of a tuple of references, in order. The bounds are checked once
// for the whole tuple; a record that ends early is handled element by element,
// so it fails at the same element as single Puts and Gets would.
template <typename Fields>
void PutAll(CVariantArray& record, LONG& position, const Fields& fields) {
  VARIANT* slots = ElementsAt(record, position, std::tuple_size_v<Fields>);
  if (slots == nullptr) {
    std::apply([&](const auto&... field) { (Put(record, position, field), ...); }, fields);
    return;
  }
  std::apply([&](const auto&... field) { ((Element::Store(*slots++, field), ++position), ...); }, fields);
}
template <typename Fields>
void GetAll(const CVariantArray& record, LONG& position, const Fields& fields) {
  const VARIANT* elements = ElementsAt(record, position, std::tuple_size_v<Fields>);
  if (elements == nullptr) {
    std::apply([&](auto&... field) { (Get(record, position, field), ...); }, fields);
    return;
  }
  std::apply([&](auto&... field) { ((++position, Element::Load(*elements++, field)), ...); }, fields);
}

}  // namespace RecordField
