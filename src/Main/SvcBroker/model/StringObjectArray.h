// CStringObjectArray: an array of CStringObject (loop categories and invitation recipients), in the record form of its
// base. One thread at a time.
#pragma once

#include "model/DataObjectArray.h"
#include "model/StringObject.h"

class CStringObjectArray : public CDataObjectArray {
 public:
  CStringObjectArray() = default;

  // CPersistentObject
  CStringObjectArray* CreateInstance() const override;
  // CObjectArray
  CStringObject* CreateElement() const override;

  // The item at `position` (0 .. count - 1), still owned by the array.
  CStringObject* GetAt(int position) const { return static_cast<CStringObject*>(CObjectArray::GetAt(position)); }
};
