// CNewsItem: one entry of the popup's news list. The list owns it from its
// insertion to the entry's removal. Immutable once made.
#pragma once

#include <string>

#include "win32/WinTypes.h"

// What the news is about; also the index of the entry's icon. The values
// index the icon list, so they do not change.
enum ENewsKind : int {
  NewsKindLoopDeleted = 0,
  NewsKindNewPhoto = 1,
  NewsKindNewComments = 3,
  NewsKindNewMember = 4,
};

class CNewsItem {
 public:
  int kind = NewsKindLoopDeleted;
  std::string name;      // the member the news is about, as they named themselves
  std::string message;   // what happened, with the loop's caption
  std::string dateText;  // when, in the user's date and time format; empty when unknown
  ULONG firstId = 0;     // the loop's local id, or 0
  ULONG secondId = 0;    // the frame's local id, or 0
};
