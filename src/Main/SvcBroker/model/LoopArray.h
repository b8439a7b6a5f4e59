// CLoopArray: an array of CLoopItem (loop lists), in the record form of its
// base. One thread at a time.
#pragma once

#include "model/DataObjectArray.h"
#include "model/LoopItem.h"

class CLoopArray : public CDataObjectArray {
 public:
  CLoopArray() = default;

  // CPersistentObject
  CLoopArray* CreateInstance() const override;
  // CObjectArray
  CLoopItem* CreateElement() const override;

  // The item at `position` (0 .. count - 1), still owned by the array.
  CLoopItem* GetAt(int position) const { return static_cast<CLoopItem*>(CObjectArray::GetAt(position)); }
};
