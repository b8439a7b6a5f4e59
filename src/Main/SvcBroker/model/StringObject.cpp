#include "model/StringObject.h"

#include "model/RecordFields.h"

CStringObject::CStringObject() = default;

CStringObject* CStringObject::CreateInstance() const { return new CStringObject(); }

void CStringObject::Reset() {
  CDataObject::Reset();
  Text.clear();
}

void CStringObject::Assign(const CPersistentObject& source) {
  if (&source == this) return;
  const auto* from = dynamic_cast<const CStringObject*>(&source);
  if (from == nullptr) _com_issue_error(E_INVALIDARG);
  CDataObject::Assign(source);
  Fields(*this) = Fields(*from);
}

bool CStringObject::Equals(const CPersistentObject& other) const {
  const auto* that = dynamic_cast<const CStringObject*>(&other);
  return that != nullptr && Fields(*this) == Fields(*that);
}

ULONG CStringObject::FieldCount() const { return kBaseFieldCount + 1; }

void CStringObject::WriteToArray(CVariantArray& record, LONG& position) const {
  CDataObject::WriteToArray(record, position);
  RecordField::PutAll(record, position, Fields(*this));
}

void CStringObject::ReadFromArray(const CVariantArray& record, LONG& position) {
  CDataObject::ReadFromArray(record, position);
  RecordField::GetAll(record, position, Fields(*this));
}
