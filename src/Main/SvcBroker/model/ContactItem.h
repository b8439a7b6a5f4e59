// CContactItem: an address-book entry; a row of ZB_TAB_CONTACT.
// Texts are UTF-8. A data item: one thread at a time.
#pragma once

#include <ostream>
#include <string>
#include <tuple>

#include "model/DataObject.h"

class CContactItem : public CDataObject {
 public:
  CContactItem();
  CContactItem(const CContactItem&) = delete;
  CContactItem& operator=(const CContactItem&) = delete;
  ~CContactItem() override = default;

  // CPersistentObject
  CContactItem* CreateInstance() const override;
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

  std::string GetName() const { return NAME; }
  std::string GetEmail() const { return EMAIL; }

  // Own fields, in record order.
  ULONG LOCAL_ID = 0;  // local id of the entry
  std::string NAME;    // display name
  std::string EMAIL;   // e-mail address

 private:
  // The own fields in record order, as references.
  template <typename Self>
  static auto Fields(Self& self) {
    return std::tie(self.LOCAL_ID, self.NAME, self.EMAIL);
  }
};
