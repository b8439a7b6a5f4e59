// Reading and writing single fields as elements of a record (a SAFEARRAY of
// VARIANT), position by position. Records come from other processes, so
// reading is reading untrusted input: every access is bounds-checked, and a
// text is read only from a BSTR element. Numbers take the element's value
// bits whatever its type, so a client that sends a VT_I4 where a VT_UI4
// belongs still gets its number through.
#pragma once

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

// Every field of a tuple of references, in order.
template <typename Fields>
void PutAll(CVariantArray& record, LONG& position, const Fields& fields) {
  std::apply([&](const auto&... field) { (Put(record, position, field), ...); }, fields);
}
template <typename Fields>
void GetAll(const CVariantArray& record, LONG& position, const Fields& fields) {
  std::apply([&](auto&... field) { (Get(record, position, field), ...); }, fields);
}

}  // namespace RecordField
