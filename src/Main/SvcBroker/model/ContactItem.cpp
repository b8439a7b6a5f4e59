#include "model/ContactItem.h"

#include "model/RecordFields.h"

CContactItem::CContactItem() = default;

CContactItem* CContactItem::CreateInstance() const { return new CContactItem(); }

void CContactItem::Reset() {
  CDataObject::Reset();
  LOCAL_ID = 0;
  NAME.clear();
  EMAIL.clear();
}

void CContactItem::Assign(const CPersistentObject& source) {
  if (&source == this) return;
  const auto* from = dynamic_cast<const CContactItem*>(&source);
  if (from == nullptr) _com_issue_error(E_INVALIDARG);
  CDataObject::Assign(source);
  Fields(*this) = Fields(*from);
}

bool CContactItem::Equals(const CPersistentObject& other) const {
  const auto* that = dynamic_cast<const CContactItem*>(&other);
  return that != nullptr && Fields(*this) == Fields(*that);
}

ULONG CContactItem::FieldCount() const { return kBaseFieldCount + 3; }

void CContactItem::WriteToArray(CVariantArray& record, LONG& position) const {
  CDataObject::WriteToArray(record, position);
  RecordField::PutAll(record, position, Fields(*this));
}

void CContactItem::ReadFromArray(const CVariantArray& record, LONG& position) {
  CDataObject::ReadFromArray(record, position);
  RecordField::GetAll(record, position, Fields(*this));
}

void CContactItem::Dump(std::ostream& out) const {
  out << "*********** CContactItem ************\n";
  out << "Local ID: " << LOCAL_ID << '\n';
  out << "Name: " << NAME << '\n';
  out << "EMail: " << EMAIL << '\n';
}
