// CSubscriber: a member of a loop; a row of ZB_TAB_SUBSCRIBER. LOOP_ID is the local id of
// the loop.
// Texts are UTF-8. A data item: one thread at a time.
#pragma once

#include <ostream>
#include <string>
#include <tuple>

#include "model/DataObject.h"

class CSubscriber : public CDataObject {
 public:
  CSubscriber();
  CSubscriber(const CSubscriber&) = delete;
  CSubscriber& operator=(const CSubscriber&) = delete;
  ~CSubscriber() override = default;

  // CPersistentObject
  CSubscriber* CreateInstance() const override;
  void Reset() override;
  // Base fields, then own fields. Raises _com_error(E_INVALIDARG) for a
  // source of another class.
  void Assign(const CPersistentObject& source) override;
  // Own fields only, texts exactly; false for another class.
  bool Equals(const CPersistentObject& other) const override;

  // CDataObject
  ULONG FieldCount() const override;
  void WriteToArray(CVariantArray& record, LONG& position) const override;
  void ReadFromArray(const CVariantArray& record, LONG& position) override;

  // A readable listing for log lines, one "<label><value>" line per field.
  void Dump(std::ostream& out) const;

  std::string GetSubscriberName() const { return SUBSCRIBER_NAME; }

  // Own fields, in record order.
  ULONG LOCAL_ID = 0;           // local id of the member row
  ULONG SUBSCRIBER_ID = 0;      // server id of the member
  ULONG LOOP_ID = 0;            // local id of the loop
  std::string SUBSCRIBER_NAME;  // member's display name
  LONG JOINING_DATE = 0;        // time the member joined

 private:
  // The own fields in record order, as references.
  template <typename Self>
  static auto Fields(Self& self) {
    return std::tie(self.LOCAL_ID, self.SUBSCRIBER_ID, self.LOOP_ID, self.SUBSCRIBER_NAME, self.JOINING_DATE);
  }
};
