// CSubscriberArray: an array of CSubscriber (the members of a loop), in the record form of its
// base. One thread at a time.
#pragma once

#include "model/DataObjectArray.h"
#include "model/Subscriber.h"

class CSubscriberArray : public CDataObjectArray {
 public:
  CSubscriberArray() = default;

  // CPersistentObject
  CSubscriberArray* CreateInstance() const override;
  // CObjectArray
  CSubscriber* CreateElement() const override;

  // The item at `position` (0 .. count - 1), still owned by the array.
  CSubscriber* GetAt(int position) const { return static_cast<CSubscriber*>(CObjectArray::GetAt(position)); }
};
