// CStringObject: one text: an element of a string list (loop categories, invitation
// recipients).
// Texts are UTF-8. A data item: one thread at a time.
#pragma once

#include <string>
#include <tuple>

#include "model/DataItem.h"

class CStringObject : public CDataItem_t<CStringObject> {
 public:
  std::string GetText() const { return Text; }

  // Own fields, in record order.
  std::string Text;  // the text

 private:
  friend class CDataItem_t<CStringObject>;

  // The own fields in record order, as references.
  template <typename Self>
  static auto Fields(Self& self) {
    return std::tie(self.Text);
  }
};
