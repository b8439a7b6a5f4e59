// CFrameArray: an array of CFrameItem (the frames of a loop), in the record form of its
// base. One thread at a time.
#pragma once

#include "model/DataObjectArray.h"
#include "model/FrameItem.h"

class CFrameArray : public CDataObjectArray {
 public:
  CFrameArray() = default;

  // CPersistentObject
  CFrameArray* CreateInstance() const override;
  // CObjectArray
  CFrameItem* CreateElement() const override;

  // The item at `position` (0 .. count - 1), still owned by the array.
  CFrameItem* GetAt(int position) const { return static_cast<CFrameItem*>(CObjectArray::GetAt(position)); }
};
