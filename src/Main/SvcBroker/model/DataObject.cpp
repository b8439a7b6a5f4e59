/*
 * Carries the base fields of an item through copying, the record form and the stream form.
 * ToVariant and FromVariant check and size the record, then call the virtual WriteToArray and
 * ReadFromArray, which item classes extend with their own fields after the base ones. The stream
 * methods build on the same record and turn _com_error and bad_alloc into HRESULTs.
 */
#include "model/DataObject.h"

#include <memory>
#include <new>

#include "com/VariantStream.h"
#include "model/RecordFields.h"
#include "model/RecordStream.h"

CDataObject::CDataObject()
    : BaseText1(_bstr_t::Empty()),
      BaseText2(_bstr_t::Empty()),
      BaseText3(_bstr_t::Empty()),
      BaseText4(_bstr_t::Empty()) {}

CDataObject* CDataObject::CreateInstance() const { return new CDataObject(); }

void CDataObject::Reset() {
  // The constructor is the one place the base defaults are written.
  const CDataObject defaults;
  // Qualified on purpose: a virtual call would reach the item class's Assign, which refuses a bare
  // data object with E_INVALIDARG.
  CDataObject::Assign(defaults);
}

void CDataObject::Assign(const CPersistentObject& source) {
  if (&source == this) return;
  const auto* from = dynamic_cast<const CDataObject*>(&source);
  if (from == nullptr) _com_issue_error(E_INVALIDARG);
  BaseText1 = from->BaseText1;
  BaseText2 = from->BaseText2;
  BaseText3 = from->BaseText3;
  BaseValue = from->BaseValue;
  BaseText4 = from->BaseText4;
}

// Item classes replace this without calling it, so base fields do not count in their comparison.
bool CDataObject::Equals(const CPersistentObject& /*other*/) const { return false; }

ULONG CDataObject::FieldCount() const { return kBaseFieldCount; }

void CDataObject::WriteToArray(CVariantArray& record, LONG& position) const {
  // FieldCount() is virtual, so the growth also covers the item's own fields: a contact written at
  // position 8 of an 8-element record grows it to 16.
  if (position >= record.GetCount()) record.Redim(static_cast<ULONG>(position) + FieldCount());
  RecordField::Put(record, position, BaseValue);
  RecordField::Put(record, position, BaseText1);
  RecordField::Put(record, position, BaseText2);
  RecordField::Put(record, position, BaseText3);
  RecordField::Put(record, position, BaseText4);
}

void CDataObject::ReadFromArray(const CVariantArray& record, LONG& position) {
  // The order must match WriteToArray, where BaseValue comes first although it is declared fourth.
  BaseValue = RecordField::GetValueBits(record, position);
  RecordField::Get(record, position, BaseText1);
  RecordField::Get(record, position, BaseText2);
  RecordField::Get(record, position, BaseText3);
  RecordField::Get(record, position, BaseText4);
}

void CDataObject::ToVariant(VARIANT* out) const {
  if (out == nullptr) _com_issue_error(E_POINTER);
  CVariantArray record;
  record.CreateOneDim(VT_VARIANT, FieldCount());
  LONG position = 0;
  WriteToArray(record, position);
  // The record is complete by now, so a failure while building it leaves the caller's value as it
  // was.
  ThrowIfFailed(VariantClear(out));
  *out = record.Detach();
}

void CDataObject::FromVariant(const VARIANT& in) {
  const CVariantArray record(in, CVariantArray::kBorrow);
  if (record.Variant().vt != VT_EMPTY && !record.HoldsVariantArray()) _com_issue_error(DISP_E_TYPEMISMATCH);
  Reset();
  if (record.Variant().vt == VT_EMPTY || record.GetElemSize() == 0) return;
  LONG position = 0;
  // Reads straight into this object, so an error part-way can leave the earlier elements loaded;
  // ReadFromStream avoids that with a second object.
  ReadFromArray(record, position);
}

HRESULT CDataObject::WriteToStream(IStream* stream) const {
  if (stream == nullptr) return E_POINTER;
  try {
    _variant_t record;
    ToVariant(&record);
    return WriteRecordToStream(record, stream);
  } catch (const _com_error& error) {
    return error.Error();
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
}

HRESULT CDataObject::ReadFromStream(IStream* stream) {
  if (stream == nullptr) return E_POINTER;
  try {
    const ULONG count = FieldCount();
    CVariantArray record;
    record.CreateOneDim(VT_VARIANT, count);
    // The class decides how many elements to read, 8 for a contact. A failure does not move the
    // stream back.
    for (ULONG i = 0; i < count; ++i) {
      const HRESULT hr = ReadVariantFromStream(stream, &record.ElementAt(static_cast<LONG>(i)));
      if (FAILED(hr)) return hr;
    }
    // Loaded into a fresh object first, so that a record this class cannot
    // read leaves the object as it was.
    std::unique_ptr<CDataObject, PersistentObjectDestroyer> loaded(CreateInstance());
    LONG position = 0;
    loaded->ReadFromArray(record, position);
    Assign(*loaded);
    return S_OK;
  } catch (const _com_error& error) {
    return error.Error();
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
}
