#include "model/Subscriber.h"

#include "model/RecordFields.h"

CSubscriber::CSubscriber() = default;

CSubscriber* CSubscriber::CreateInstance() const { return new CSubscriber(); }

void CSubscriber::Reset() {
  CDataObject::Reset();
  LOCAL_ID = 0;
  SUBSCRIBER_ID = 0;
  LOOP_ID = 0;
  SUBSCRIBER_NAME.clear();
  JOINING_DATE = 0;
}

void CSubscriber::Assign(const CPersistentObject& source) {
  if (&source == this) return;
  const auto* from = dynamic_cast<const CSubscriber*>(&source);
  if (from == nullptr) _com_issue_error(E_INVALIDARG);
  CDataObject::Assign(source);
  Fields(*this) = Fields(*from);
}

bool CSubscriber::Equals(const CPersistentObject& other) const {
  const auto* that = dynamic_cast<const CSubscriber*>(&other);
  return that != nullptr && Fields(*this) == Fields(*that);
}

ULONG CSubscriber::FieldCount() const { return kBaseFieldCount + 5; }

void CSubscriber::WriteToArray(CVariantArray& record, LONG& position) const {
  CDataObject::WriteToArray(record, position);
  RecordField::PutAll(record, position, Fields(*this));
}

void CSubscriber::ReadFromArray(const CVariantArray& record, LONG& position) {
  CDataObject::ReadFromArray(record, position);
  RecordField::GetAll(record, position, Fields(*this));
}

void CSubscriber::Dump(std::ostream& out) const {
  out << "************* CSubscriberItem *************\n";
  out << "Local ID: " << LOCAL_ID << '\n';
  out << "Subscriber ID:  " << SUBSCRIBER_ID << '\n';
  out << "Loop ID:  " << LOOP_ID << '\n';
  out << "Subscriber Name: " << SUBSCRIBER_NAME << '\n';
  out << "Joining Date: " << JOINING_DATE << '\n';
  out << '\n';
}
