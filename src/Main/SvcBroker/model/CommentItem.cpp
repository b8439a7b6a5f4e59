#include "model/CommentItem.h"

#include "model/RecordFields.h"

CCommentItem::CCommentItem() = default;

CCommentItem::CCommentItem(const CCommentItem& source) : CDataObject() { Assign(source); }

CCommentItem* CCommentItem::CreateInstance() const { return new CCommentItem(); }

void CCommentItem::Reset() {
  CDataObject::Reset();
  LOCAL_ID = 0;
  COMMENT_ID = 0;
  LOOP_ID = 0;
  FRAME_ID = 0;
  AUTHOR_NAME.clear();
  COMMENT_TEXT.clear();
  CREATION_DATE = 0;
}

void CCommentItem::Assign(const CPersistentObject& source) {
  if (&source == this) return;
  const auto* from = dynamic_cast<const CCommentItem*>(&source);
  if (from == nullptr) _com_issue_error(E_INVALIDARG);
  CDataObject::Assign(source);
  Fields(*this) = Fields(*from);
}

bool CCommentItem::Equals(const CPersistentObject& other) const {
  const auto* that = dynamic_cast<const CCommentItem*>(&other);
  return that != nullptr && Fields(*this) == Fields(*that);
}

ULONG CCommentItem::FieldCount() const { return kBaseFieldCount + 7; }

void CCommentItem::WriteToArray(CVariantArray& record, LONG& position) const {
  CDataObject::WriteToArray(record, position);
  RecordField::PutAll(record, position, Fields(*this));
}

void CCommentItem::ReadFromArray(const CVariantArray& record, LONG& position) {
  CDataObject::ReadFromArray(record, position);
  RecordField::GetAll(record, position, Fields(*this));
}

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
