// CCommentItem: a comment on a frame; a row of ZB_TAB_COMMENTS. LOOP_ID and FRAME_ID are
// local ids.
// Texts are UTF-8. A data item: one thread at a time.
#pragma once

#include <ostream>
#include <string>
#include <tuple>

#include "model/DataItem.h"

class CCommentItem : public CDataItem_t<CCommentItem> {
 public:
  CCommentItem() = default;
  // Default construction followed by Assign of `source`.
  CCommentItem(const CCommentItem& source) : CDataItem_t() { Assign(source); }

  // A readable listing for log lines, one "<label><value>" line per field.
  void Dump(std::ostream& out) const;

  std::string GetAuthorName() const { return AUTHOR_NAME; }
  std::string GetCommentText() const { return COMMENT_TEXT; }

  // Own fields, in record order.
  ULONG LOCAL_ID = 0;        // local id of the comment
  ULONG COMMENT_ID = 0;      // server id of the comment
  ULONG LOOP_ID = 0;         // local id of the loop
  ULONG FRAME_ID = 0;        // local id of the frame
  std::string AUTHOR_NAME;   // author's display name
  std::string COMMENT_TEXT;  // the comment
  LONG CREATION_DATE = 0;    // time of the comment

 private:
  friend class CDataItem_t<CCommentItem>;

  // The own fields in record order, as references.
  template <typename Self>
  static auto Fields(Self& self) {
    return std::tie(self.LOCAL_ID, self.COMMENT_ID, self.LOOP_ID, self.FRAME_ID, self.AUTHOR_NAME, self.COMMENT_TEXT,
                    self.CREATION_DATE);
  }
};
