/*
 * Writes a frame's 17 own fields to a stream as labelled lines, closed by a blank line; the base
 * fields are left out.
 */
#include "model/FrameItem.h"

// LOOP_ID comes before FRAME_ID here, the reverse of the record order. Bools are written as 1 or
// 0, whatever boolalpha setting the stream has.
void CFrameItem::Dump(std::ostream& out) const {
  out << "************* CFrameItem *************\n";
  out << "Local ID: " << LOCAL_ID << '\n';
  out << "Loop ID:  " << LOOP_ID << '\n';
  out << "Frame ID: " << FRAME_ID << '\n';
  out << "Caption: " << CAPTION << '\n';
  out << "Order: " << ORDER_NUM << '\n';
  out << "Rotation: " << ROTATION << '\n';
  out << "URL: " << URL << '\n';
  out << "Creation Date: " << CREATION_DATE << '\n';
  out << "Expiration Date: " << EXPIRATION_DATE << '\n';
  out << "Saveable: " << (SAVEABLE ? 1 : 0) << '\n';
  out << "MyFrame: " << (MY_FRAME ? 1 : 0) << '\n';
  out << "Author Name : " << AUTHOR_NAME << '\n';
  out << "Thumb Image URL: " << THUMB_IMAGE_URL << '\n';
  out << "Zoom Image URL: " << ZOOM_IMAGE_URL << '\n';
  out << "Zoom Ad URL: " << ZOOM_AD_URL << '\n';
  out << "ThumbImage Width: " << THUMB_IMAGE_WIDTH << '\n';
  out << "ThumbImage Path: " << ThumbImagePath << '\n';
  out << '\n';
}
