/*
 * Moves single values between C++ variables and the VARIANT elements of a record. Put and Get find
 * the element through ElementAt and leave the conversion to the Element overloads, of which the
 * text ones are defined here. ElementsAt checks a whole run of elements once, so that a caller can
 * then walk it by pointer. The caller's position ties the calls together: it moves by one per
 * field, so fields must be read in the order they were written.
 */
#include "model/RecordFields.h"

#include "com/TextConversion.h"

namespace RecordField {

namespace {

// The element a writer fills; the position moves on once it is filled.
template <typename Value>
void PutAt(CVariantArray& record, LONG& position, const Value& value) {
  // If Store raises, the position still names the element that failed.
  Element::Store(record.ElementAt(position), value);
  ++position;
}

// The element a reader takes; the position moves past it first.
const VARIANT& ElementOf(const CVariantArray& record, LONG& position) { return record.ElementAt(position++); }

// Hands `text` over to the slot, which must have been through Prepare because its old value is
// overwritten without being freed. Failure is a separate flag since a null BSTR is also a valid
// value: a null base text is stored as VT_BSTR with a null pointer.
void PutBstr(VARIANT& slot, BSTR text, bool failed) {
  if (failed) {
    slot.vt = VT_ERROR;
    slot.scode = E_OUTOFMEMORY;
    return;
  }
  slot.vt = VT_BSTR;
  slot.bstrVal = text;
}

// Whether `count` elements from `first` (an element ElementAt found) stay
// within the record.
bool HoldsRange(const CVariantArray& record, const VARIANT& first, size_t count) {
  const SAFEARRAY* array = record.Variant().parray;
  const auto* elements = static_cast<const VARIANT*>(array->pvData);
  const size_t offset = static_cast<size_t>(&first - elements);
  // Subtracting cannot wrap, because `first` lies inside the array, while adding a large count to
  // the offset could. With 10 elements and an offset of 7, a count of 3 fits and 4 does not.
  return count <= array->rgsabound[0].cElements - offset;
}

}  // namespace

namespace Element {

void Store(VARIANT& slot, const std::string& value) {
  Prepare(slot);
  BSTR text = Utf8ToBstr(value);
  PutBstr(slot, text, text == nullptr);
}

void Store(VARIANT& slot, const _bstr_t& value) {
  Prepare(slot);
  if (value.IsNull()) {
    PutBstr(slot, nullptr, false);
    return;
  }
  // Copying by byte length keeps embedded null characters, which a copy up to the terminator would
  // cut off.
  BSTR text = SysAllocStringByteLen(reinterpret_cast<const char*>(value.GetBSTR()), SysStringByteLen(value.GetBSTR()));
  PutBstr(slot, text, text == nullptr);
}

void Load(const VARIANT& element, std::string& field) {
  if (IsAbsent(element)) {
    field.clear();
    return;
  }
  // The type is checked before bstrVal is touched: for another type those bits are no string
  // pointer.
  if (element.vt != VT_BSTR) _com_issue_error(DISP_E_TYPEMISMATCH);
  BstrToUtf8(element.bstrVal, field);
}

void Load(const VARIANT& element, _bstr_t& field) {
  if (IsAbsent(element)) {
    field.Attach(nullptr);
    return;
  }
  if (element.vt != VT_BSTR) _com_issue_error(DISP_E_TYPEMISMATCH);
  field = _bstr_t::FromBstr(element.bstrVal);
}

}  // namespace Element

VARIANT* ElementsAt(CVariantArray& record, LONG position, size_t count) {
  VARIANT& first = record.ElementAt(position);
  return HoldsRange(record, first, count) ? &first : nullptr;
}

const VARIANT* ElementsAt(const CVariantArray& record, LONG position, size_t count) {
  const VARIANT& first = record.ElementAt(position);
  return HoldsRange(record, first, count) ? &first : nullptr;
}

void Put(CVariantArray& record, LONG& position, ULONG value) { PutAt(record, position, value); }
void Put(CVariantArray& record, LONG& position, LONG value) { PutAt(record, position, value); }
void Put(CVariantArray& record, LONG& position, SHORT value) { PutAt(record, position, value); }
void Put(CVariantArray& record, LONG& position, bool value) { PutAt(record, position, value); }
void Put(CVariantArray& record, LONG& position, const std::string& value) { PutAt(record, position, value); }
void Put(CVariantArray& record, LONG& position, const _bstr_t& value) { PutAt(record, position, value); }

void Get(const CVariantArray& record, LONG& position, ULONG& field) {
  Element::Load(ElementOf(record, position), field);
}
void Get(const CVariantArray& record, LONG& position, LONG& field) {
  Element::Load(ElementOf(record, position), field);
}
void Get(const CVariantArray& record, LONG& position, SHORT& field) {
  Element::Load(ElementOf(record, position), field);
}
void Get(const CVariantArray& record, LONG& position, bool& field) {
  Element::Load(ElementOf(record, position), field);
}
void Get(const CVariantArray& record, LONG& position, std::string& field) {
  Element::Load(ElementOf(record, position), field);
}
void Get(const CVariantArray& record, LONG& position, _bstr_t& field) {
  Element::Load(ElementOf(record, position), field);
}

// Goes straight to Bits32, without the test for absent values that Load makes.
LONG GetValueBits(const CVariantArray& record, LONG& position) {
  return static_cast<LONG>(Element::Bits32(ElementOf(record, position)));
}

}  // namespace RecordField
