// CSubscriber: a member of a loop; a row of ZB_TAB_SUBSCRIBER. LOOP_ID is the local id of
// the loop.
// Texts are UTF-8. A data item: one thread at a time.
#pragma once

#include <ostream>
#include <string>
#include <tuple>

#include "model/DataItem.h"

class CSubscriber : public CDataItem_t<CSubscriber> {
 public:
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
  friend class CDataItem_t<CSubscriber>;

  // The own fields in record order, as references.
  template <typename Self>
  static auto Fields(Self& self) {
    return std::tie(self.LOCAL_ID, self.SUBSCRIBER_ID, self.LOOP_ID, self.SUBSCRIBER_NAME, self.JOINING_DATE);
  }
};
