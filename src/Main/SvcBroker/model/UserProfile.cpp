#include "model/UserProfile.h"

#include "model/RecordFields.h"

CUserProfile::CUserProfile() = default;

CUserProfile* CUserProfile::CreateInstance() const { return new CUserProfile(); }

void CUserProfile::Reset() {
  CDataObject::Reset();
  FirstName.clear();
  LastName.clear();
  Email.clear();
  Country.clear();
  ZipCode.clear();
  Age.clear();
  Gender = 0;
  ExtraText.clear();
  Income.clear();
}

void CUserProfile::Assign(const CPersistentObject& source) {
  if (&source == this) return;
  const auto* from = dynamic_cast<const CUserProfile*>(&source);
  if (from == nullptr) _com_issue_error(E_INVALIDARG);
  CDataObject::Assign(source);
  Fields(*this) = Fields(*from);
}

bool CUserProfile::Equals(const CPersistentObject& other) const {
  const auto* that = dynamic_cast<const CUserProfile*>(&other);
  return that != nullptr && Fields(*this) == Fields(*that);
}

ULONG CUserProfile::FieldCount() const { return kBaseFieldCount + 9; }

void CUserProfile::WriteToArray(CVariantArray& record, LONG& position) const {
  CDataObject::WriteToArray(record, position);
  RecordField::PutAll(record, position, Fields(*this));
}

void CUserProfile::ReadFromArray(const CVariantArray& record, LONG& position) {
  CDataObject::ReadFromArray(record, position);
  RecordField::GetAll(record, position, Fields(*this));
}
