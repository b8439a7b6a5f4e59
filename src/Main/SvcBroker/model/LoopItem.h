// CLoopItem: a loop (a shared photo album) as the stores, the codec and the COM classes
// exchange it; a row of ZB_TAB_LOOP.
// Texts are UTF-8. A data item: one thread at a time.
#pragma once

#include <ostream>
#include <string>
#include <tuple>

#include "model/DataItem.h"

class CLoopItem : public CDataItem_t<CLoopItem> {
 public:
  CLoopItem() = default;
  // Default construction followed by Assign of `source`.
  CLoopItem(const CLoopItem& source) : CDataItem_t() { Assign(source); }

  // A readable listing for log lines, one "<label><value>" line per field.
  void Dump(std::ostream& out) const;

  std::string GetOwnerName() const { return OWNER_NAME; }
  std::string GetCaption() const { return CAPTION; }
  std::string GetDescription() const { return DESCRIPTION; }
  std::string GetKeywords() const { return KEYWORDS; }
  std::string GetType() const { return TYPE; }
  std::string GetUserCategory() const { return USER_CATEGORY; }

  // Own fields, in record order.
  ULONG LOCAL_ID = 0;          // local id of the loop
  ULONG LOOP_ID = 0;           // server id of the loop (0 until the server has it)
  std::string OWNER_NAME;      // owner's display name
  std::string CAPTION;         // loop name
  std::string DESCRIPTION;     // description
  std::string KEYWORDS;        // keywords (tags)
  bool PUBLIC = false;         // loop is public
  bool COLLABORATIVE = false;  // members may add photos
  bool SHAREABLE = false;      // loop may be shared
  bool COMMENTABLE = false;    // members may comment
  std::string TYPE;            // loop type name given by the server
  LONG MAX_FRAMES = 200;       // most photos the loop may hold
  LONG CREATION_DATE = 0;      // creation time, seconds since 1970
  LONG MODIFIED_DATE = 0;      // time of the last local change, seconds since 1970
  SHORT LOOP_TYPE = 1;         // 1 = a loop the user owns, 2 = a loop the user joined
  bool NOW_PLAYING = false;    // loop is in the player's now-playing set
  std::string USER_CATEGORY;   // the user's own category for the loop

 private:
  friend class CDataItem_t<CLoopItem>;

  // The own fields in record order, as references.
  template <typename Self>
  static auto Fields(Self& self) {
    return std::tie(self.LOCAL_ID, self.LOOP_ID, self.OWNER_NAME, self.CAPTION, self.DESCRIPTION, self.KEYWORDS,
                    self.PUBLIC, self.COLLABORATIVE, self.SHAREABLE, self.COMMENTABLE, self.TYPE, self.MAX_FRAMES,
                    self.CREATION_DATE, self.MODIFIED_DATE, self.LOOP_TYPE, self.NOW_PLAYING, self.USER_CATEGORY);
  }
};
