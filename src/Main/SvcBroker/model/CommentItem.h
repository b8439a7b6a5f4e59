// CCommentItem: a comment on a frame; a row of ZB_TAB_COMMENTS. LOOP_ID and FRAME_ID are
// local ids.
// Texts are UTF-8. A data item: one thread at a time.
#pragma once

#include <ostream>
#include <string>
#include <tuple>

#include "model/DataObject.h"

class CCommentItem : public CDataObject {
 public:
  CCommentItem();
  // Default construction followed by Assign of `source`.
  CCommentItem(const CCommentItem& source);
  CCommentItem& operator=(const CCommentItem&) = delete;
  ~CCommentItem() override = default;

  // CPersistentObject
  CCommentItem* CreateInstance() const override;
  void Reset() override;
  // Base fields, then own fields. Raises _com_error(E_INVALIDARG) for a
  // source of another class.
  void Assign(const CPersistentObject& source) override;
  // Own fields only, texts exactly; false for another class.
  bool Equals(const CPersistentObject& other) const override;

  // CDataObject
  ULONG FieldCount() const override;
  void WriteToArray(CVariantArray& record, LONG& position) const override;
  void ReadFromArray(const CVariantArray& record, LONG& position) override;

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
  // The own fields in record order, as references.
  template <typename Self>
  static auto Fields(Self& self) {
    return std::tie(self.LOCAL_ID, self.COMMENT_ID, self.LOOP_ID, self.FRAME_ID, self.AUTHOR_NAME, self.COMMENT_TEXT,
                    self.CREATION_DATE);
  }
};
