// CFrameItem: a frame (one photo of a loop); a row of ZB_TAB_FRAME. LOOP_ID is the local id
// of its loop.
// Texts are UTF-8. A data item: one thread at a time.
#pragma once

#include <ostream>
#include <string>
#include <tuple>

#include "model/DataItem.h"

class CFrameItem : public CDataItem_t<CFrameItem> {
 public:
  CFrameItem() = default;
  // Default construction followed by Assign of `source`.
  CFrameItem(const CFrameItem& source) : CDataItem_t() { Assign(source); }

  // A readable listing for log lines, one "<label><value>" line per field.
  void Dump(std::ostream& out) const;

  std::string GetCaption() const { return CAPTION; }
  std::string GetUrl() const { return URL; }
  std::string GetAuthorName() const { return AUTHOR_NAME; }
  std::string GetThumbImageUrl() const { return THUMB_IMAGE_URL; }
  std::string GetZoomImageUrl() const { return ZOOM_IMAGE_URL; }
  std::string GetZoomAdUrl() const { return ZOOM_AD_URL; }
  std::string GetThumbImagePath() const { return ThumbImagePath; }

  // Own fields, in record order.
  ULONG LOCAL_ID = 0;           // local id of the frame
  ULONG FRAME_ID = 0;           // server id of the frame
  ULONG LOOP_ID = 0;            // local id of its loop
  std::string CAPTION;          // caption
  ULONG ORDER_NUM = 0;          // position in the loop
  SHORT ROTATION = 0;           // rotation of the photo
  std::string URL;              // link opened when the photo is clicked
  LONG CREATION_DATE = 0;       // time the photo was posted
  LONG EXPIRATION_DATE = 0;     // expiry time
  bool SAVEABLE = true;         // the photo may be saved
  bool MY_FRAME = false;        // posted by this user
  std::string AUTHOR_NAME;      // poster's display name
  std::string THUMB_IMAGE_URL;  // server address of the thumbnail
  std::string ZOOM_IMAGE_URL;   // server address of the full image
  std::string ZOOM_AD_URL;      // address of the advertisement shown with the full image
  ULONG THUMB_IMAGE_WIDTH = 0;  // thumbnail width
  std::string ThumbImagePath;   // path of the cached thumbnail file; no column

 private:
  friend class CDataItem_t<CFrameItem>;

  // The own fields in record order, as references.
  template <typename Self>
  static auto Fields(Self& self) {
    return std::tie(self.LOCAL_ID, self.FRAME_ID, self.LOOP_ID, self.CAPTION, self.ORDER_NUM, self.ROTATION, self.URL,
                    self.CREATION_DATE, self.EXPIRATION_DATE, self.SAVEABLE, self.MY_FRAME, self.AUTHOR_NAME,
                    self.THUMB_IMAGE_URL, self.ZOOM_IMAGE_URL, self.ZOOM_AD_URL, self.THUMB_IMAGE_WIDTH,
                    self.ThumbImagePath);
  }
};
