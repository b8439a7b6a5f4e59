// CStringObject: one text: an element of a string list (loop categories, invitation
// recipients).
// Texts are UTF-8. A data item: one thread at a time.
#pragma once

#include <string>
#include <tuple>

#include "model/DataObject.h"

class CStringObject : public CDataObject {
 public:
  CStringObject();
  CStringObject(const CStringObject&) = delete;
  CStringObject& operator=(const CStringObject&) = delete;
  ~CStringObject() override = default;

  // CPersistentObject
  CStringObject* CreateInstance() const override;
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

  std::string GetText() const { return Text; }

  // Own fields, in record order.
  std::string Text;  // the text

 private:
  // The own fields in record order, as references.
  template <typename Self>
  static auto Fields(Self& self) {
    return std::tie(self.Text);
  }
};
