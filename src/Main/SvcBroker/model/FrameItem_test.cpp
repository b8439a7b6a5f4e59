/*
 * Checks the full Dump text of a frame with one exact string comparison, so a changed label, space
 * or line order fails the test.
 */
#include "model/FrameItem.h"

#include <gtest/gtest.h>

#include <sstream>

namespace {

// SAVEABLE is not set, so its line shows the default of true as 1.
TEST(FrameItemTest, DumpListsTheLoopIdBeforeTheFrameId) {
  CFrameItem frame;
  frame.LOCAL_ID = 3;
  frame.FRAME_ID = 900;
  frame.LOOP_ID = 7;
  frame.CAPTION = "Pier";
  frame.ORDER_NUM = 2;
  frame.ROTATION = 90;
  frame.URL = "http://example.test/pier";
  frame.CREATION_DATE = 1100000000;
  // A negative value shows that the date is printed as a signed number.
  frame.EXPIRATION_DATE = -1;
  frame.MY_FRAME = true;
  frame.AUTHOR_NAME = "Ann";
  frame.THUMB_IMAGE_URL = "http://img.test/t/900.jpg";
  frame.ZOOM_IMAGE_URL = "http://img.test/z/900.jpg";
  // An empty text still gets its line, which then ends in the space after the colon.
  frame.ZOOM_AD_URL = "";
  frame.THUMB_IMAGE_WIDTH = 120;
  frame.ThumbImagePath = "/cache/900.jpg";

  // Dumping a copy makes the test cover the copy constructor, and so Assign, as well.
  const CFrameItem copy(frame);
  std::ostringstream out;
  copy.Dump(out);
  EXPECT_EQ(out.str(),
            "************* CFrameItem *************\n"
            "Local ID: 3\n"
            "Loop ID:  7\n"
            "Frame ID: 900\n"
            "Caption: Pier\n"
            "Order: 2\n"
            "Rotation: 90\n"
            "URL: http://example.test/pier\n"
            "Creation Date: 1100000000\n"
            "Expiration Date: -1\n"
            "Saveable: 1\n"
            "MyFrame: 1\n"
            "Author Name : Ann\n"
            "Thumb Image URL: http://img.test/t/900.jpg\n"
            "Zoom Image URL: http://img.test/z/900.jpg\n"
            "Zoom Ad URL: \n"
            "ThumbImage Width: 120\n"
            "ThumbImage Path: /cache/900.jpg\n"
            "\n");
}

}  // namespace
