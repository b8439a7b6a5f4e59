// CContactItem: an address-book entry; a row of ZB_TAB_CONTACT.
// Texts are UTF-8. A data item: one thread at a time.
#pragma once

#include <ostream>
#include <string>
#include <tuple>

#include "model/DataItem.h"

class CContactItem : public CDataItem_t<CContactItem> {
 public:
  // A readable listing for log lines, one "<label><value>" line per field.
  void Dump(std::ostream& out) const;

  std::string GetName() const { return NAME; }
  std::string GetEmail() const { return EMAIL; }

  // Own fields, in record order.
  ULONG LOCAL_ID = 0;  // local id of the entry
  std::string NAME;    // display name
  std::string EMAIL;   // e-mail address

 private:
  friend class CDataItem_t<CContactItem>;

  // The own fields in record order, as references.
  template <typename Self>
  static auto Fields(Self& self) {
    return std::tie(self.LOCAL_ID, self.NAME, self.EMAIL);
  }
};
