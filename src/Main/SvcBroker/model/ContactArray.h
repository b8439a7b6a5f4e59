// CContactArray: an array of CContactItem (the address book), in the record form of its
// base. One thread at a time.
#pragma once

#include "model/ContactItem.h"
#include "model/DataObjectArray.h"

class CContactArray : public CDataObjectArray {
 public:
  CContactArray() = default;

  // CPersistentObject
  CContactArray* CreateInstance() const override;
  // CObjectArray
  CContactItem* CreateElement() const override;

  // The item at `position` (0 .. count - 1), still owned by the array.
  CContactItem* GetAt(int position) const { return static_cast<CContactItem*>(CObjectArray::GetAt(position)); }
};
