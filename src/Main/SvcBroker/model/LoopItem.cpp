/*
 * Writes a loop's own fields to a stream as labelled lines, closed by a blank line.
 */
#include "model/LoopItem.h"

// USER_CATEGORY and the base fields are not listed. Texts go out as they are, so a description
// with a line break spans several lines of the listing.
void CLoopItem::Dump(std::ostream& out) const {
  out << "************* CLoopItem *************\n";
  out << "Local ID: " << LOCAL_ID << '\n';
  out << "Loop ID:  " << LOOP_ID << '\n';
  out << "Owner Name: " << OWNER_NAME << '\n';
  out << "Caption: " << CAPTION << '\n';
  out << "Description: " << DESCRIPTION << '\n';
  out << "Keywords: " << KEYWORDS << '\n';
  out << "Public: " << (PUBLIC ? 1 : 0) << '\n';
  out << "Collaborative: " << (COLLABORATIVE ? 1 : 0) << '\n';
  out << "Shareable: " << (SHAREABLE ? 1 : 0) << '\n';
  out << "Commentable: " << (COMMENTABLE ? 1 : 0) << '\n';
  out << "Type: " << TYPE << '\n';
  out << "Max Frames: " << MAX_FRAMES << '\n';
  out << "Creation Date: " << CREATION_DATE << '\n';
  out << "Modified Date: " << MODIFIED_DATE << '\n';
  out << "Loop Type: " << LOOP_TYPE << '\n';
  out << "Now Playing: " << (NOW_PLAYING ? 1 : 0) << '\n';
  out << '\n';
}
