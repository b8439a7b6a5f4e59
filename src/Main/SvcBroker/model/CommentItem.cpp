/*
 * Lists a comment's own fields for the log; the base fields are left out. Texts go out unescaped,
 * so a multi-line comment spans several lines.
 */
#include "model/CommentItem.h"

void CCommentItem::Dump(std::ostream& out) const {
  out << "************* CCommentItem *************\n";
  out << "Local ID: " << LOCAL_ID << '\n';
  out << "Comment ID: " << COMMENT_ID << '\n';
  out << "Loop ID:  " << LOOP_ID << '\n';
  out << "Frame ID: " << FRAME_ID << '\n';
  out << "Author Name : " << AUTHOR_NAME << '\n';
  out << "Comment Text : " << COMMENT_TEXT << '\n';
  out << "Creation Date: " << CREATION_DATE << '\n';
  out << '\n';
}
