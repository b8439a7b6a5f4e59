// CCommentItemArray: an array of CCommentItem (the comments on a frame), in the record form of its
// base. One thread at a time.
#pragma once

#include "model/CommentItem.h"
#include "model/DataObjectArray.h"

class CCommentItemArray : public CDataObjectArray {
 public:
  CCommentItemArray() = default;

  // CPersistentObject
  CCommentItemArray* CreateInstance() const override;
  // CObjectArray
  CCommentItem* CreateElement() const override;

  // The item at `position` (0 .. count - 1), still owned by the array.
  CCommentItem* GetAt(int position) const { return static_cast<CCommentItem*>(CObjectArray::GetAt(position)); }
};
