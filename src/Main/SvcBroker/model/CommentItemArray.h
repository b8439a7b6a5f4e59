// CCommentItemArray: an array of CCommentItem (the comments on a frame), in the record form of its
// base. One thread at a time.
#pragma once

#include "model/CommentItem.h"
#include "model/DataArray.h"

class CCommentItemArray : public CDataArray_t<CCommentItemArray, CCommentItem> {};
