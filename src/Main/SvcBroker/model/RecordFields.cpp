#include "model/RecordFields.h"

#include <cstring>

#include "com/TextConversion.h"

namespace RecordField {

namespace {

VARIANT& Slot(CVariantArray& record, LONG& position) {
  VARIANT& slot = record.ElementAt(position);
  ThrowIfFailed(VariantClear(&slot));
  ++position;
  return slot;
}

const VARIANT& Element(const CVariantArray& record, LONG& position) {
  const VARIANT& element = record.ElementAt(position);
  ++position;
  return element;
}

bool IsAbsent(const VARIANT& element) { return element.vt == VT_EMPTY || element.vt == VT_NULL; }

uint32_t Bits32(const VARIANT& element) {
  uint32_t bits = 0;
  std::memcpy(&bits, &element.llVal, sizeof(bits));
  return bits;
}

uint16_t Bits16(const VARIANT& element) {
  uint16_t bits = 0;
  std::memcpy(&bits, &element.llVal, sizeof(bits));
  return bits;
}

void PutBstr(VARIANT& slot, BSTR text, bool failed) {
  if (failed) {
    slot.vt = VT_ERROR;
    slot.scode = E_OUTOFMEMORY;
    return;
  }
  slot.vt = VT_BSTR;
  slot.bstrVal = text;
}

}  // namespace

void Put(CVariantArray& record, LONG& position, ULONG value) {
  VARIANT& slot = Slot(record, position);
  slot.vt = VT_UI4;
  slot.ulVal = value;
}

void Put(CVariantArray& record, LONG& position, LONG value) {
  VARIANT& slot = Slot(record, position);
  slot.vt = VT_I4;
  slot.lVal = value;
}

void Put(CVariantArray& record, LONG& position, SHORT value) {
  VARIANT& slot = Slot(record, position);
  slot.vt = VT_I2;
  slot.iVal = value;
}

void Put(CVariantArray& record, LONG& position, bool value) {
  VARIANT& slot = Slot(record, position);
  slot.vt = VT_BOOL;
  slot.boolVal = value ? VARIANT_TRUE : VARIANT_FALSE;
}

void Put(CVariantArray& record, LONG& position, const std::string& value) {
  VARIANT& slot = Slot(record, position);
  BSTR text = Utf8ToBstr(value);
  PutBstr(slot, text, text == nullptr);
}

void Put(CVariantArray& record, LONG& position, const _bstr_t& value) {
  VARIANT& slot = Slot(record, position);
  if (value.IsNull()) {
    PutBstr(slot, nullptr, false);
    return;
  }
  BSTR text = SysAllocStringByteLen(reinterpret_cast<const char*>(value.GetBSTR()), SysStringByteLen(value.GetBSTR()));
  PutBstr(slot, text, text == nullptr);
}

void Get(const CVariantArray& record, LONG& position, ULONG& field) {
  const VARIANT& element = Element(record, position);
  field = IsAbsent(element) ? 0 : Bits32(element);
}

void Get(const CVariantArray& record, LONG& position, LONG& field) {
  const VARIANT& element = Element(record, position);
  field = IsAbsent(element) ? 0 : static_cast<LONG>(Bits32(element));
}

void Get(const CVariantArray& record, LONG& position, SHORT& field) {
  const VARIANT& element = Element(record, position);
  field = IsAbsent(element) ? 0 : static_cast<SHORT>(Bits16(element));
}

void Get(const CVariantArray& record, LONG& position, bool& field) {
  const VARIANT& element = Element(record, position);
  field = !IsAbsent(element) && static_cast<SHORT>(Bits16(element)) == VARIANT_TRUE;
}

void Get(const CVariantArray& record, LONG& position, std::string& field) {
  const VARIANT& element = Element(record, position);
  if (IsAbsent(element)) {
    field.clear();
    return;
  }
  if (element.vt != VT_BSTR) _com_issue_error(DISP_E_TYPEMISMATCH);
  field = BstrToUtf8(element.bstrVal);
}

void Get(const CVariantArray& record, LONG& position, _bstr_t& field) {
  const VARIANT& element = Element(record, position);
  if (IsAbsent(element)) {
    field.Attach(nullptr);
    return;
  }
  if (element.vt != VT_BSTR) _com_issue_error(DISP_E_TYPEMISMATCH);
  field = _bstr_t::FromBstr(element.bstrVal);
}

LONG GetValueBits(const CVariantArray& record, LONG& position) {
  return static_cast<LONG>(Bits32(Element(record, position)));
}

}  // namespace RecordField
