/*
 * The factories return new heap objects: an empty array, a default comment.
 */
#include "model/CommentItemArray.h"

CCommentItemArray* CCommentItemArray::CreateInstance() const { return new CCommentItemArray(); }

CCommentItem* CCommentItemArray::CreateElement() const { return new CCommentItem(); }
