// CPictureControl: turns a static control into an image view for the
// popup's sponsored picture. It loads an image file, shrinks it to fit
// (never enlarging it), paints it through a memory bitmap so that it does
// not flicker, shows a tooltip, and opens its target when clicked. A target
// opens only when it is an http or https address (ShellExecute refuses any
// other), since targets come from the advertising server.
//
//   CPictureControl picture;
//   picture.SubclassWindow(GetDlgItem(popup, 1188));
//   picture.SetBackgroundColor(GetSysColor(COLOR_BTNFACE));
//   picture.SetMaxImageHeight(144);
//   picture.SetFixedHeight(true);
//   ...
//   picture.SetImage(ad.imagePath.c_str());
//   picture.SetTarget(ad.clickUrl);
//   picture.SetTooltipText(ad.caption);
//
// Thread rules: the control's thread (the main thread in the popup).
#pragma once

#include <string>

#include "imaging/Image.h"
#include "ui/Colors.h"
#include "ui/Icon.h"
#include "ui/Window.h"

class CPictureControl : public CWindowObject {
 public:
  CPictureControl() = default;
  ~CPictureControl() override;

  // Subclasses the static control, gives it a tooltip (one tool over the
  // client area, shown after 1 s for 10 s, at most 300 pixels wide) and the
  // hand cursor, and adds SS_NOTIFY to a static so that it hears clicks.
  // FALSE as CWindowObject::SubclassWindow; nothing else is done then.
  BOOL SubclassWindow(HWND hwnd);

  // The colour the control is filled with around and behind the image.
  void SetBackgroundColor(COLORREF color) { m_background = color; }
  // The height an image must fit in. It is used only with the fixed-height
  // flag; without it every paint takes the drawing box's height instead.
  void SetMaxImageHeight(int height) { m_maxImageHeight = height; }
  void SetFixedHeight(bool fixed) { m_fixedHeight = fixed; }

  // Shows nothing but the background from the next paint.
  void ClearImage();
  // Shows the image in the file at `path`, its format taken from the path's
  // extension (ImageFormatFromPath), or the one given. A null path does
  // nothing; a file that does not load leaves the control empty.
  void SetImage(const char* path);
  void SetImage(const char* path, EImageFormat format);
  // What a click opens; an empty target opens nothing.
  void SetTarget(const std::string& target) { m_target = target; }
  // The tooltip's text, shown as plain text, over the current client area.
  void SetTooltipText(const std::string& text);

  // Where an image of `width` x `height` is drawn in `box`: shrunk, keeping
  // its proportions, until it fits the box's width and the image height
  // (the stored maximum with the fixed-height flag, else the box's height,
  // which is then stored), centred horizontally and within the image height
  // from the box's top. Worked out in single precision throughout, so 300
  // pixels scaled by 144 / 300 give 144, not 143.
  RECT FitImage(int width, int height, const RECT& box);

  // The imaging kit's format for a path's extension (the text after the
  // last "." without regard to case, or the whole path without one);
  // ImageFormatUnknown, which leaves the format to the content, for any
  // other. WMF and EMF are known but never load.
  static EImageFormat ImageFormatFromPath(const std::string& path);

  const CImage& GetImage() const { return m_image; }
  const std::string& GetImagePath() const { return m_imagePath; }
  const std::string& GetTarget() const { return m_target; }
  int GetMaxImageHeight() const { return m_maxImageHeight; }
  HWND GetTooltip() const { return m_tooltip; }

  BOOL ProcessWindowMessage(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result) override;

 private:
  void CreateTooltip(HWND hwnd);
  void OpenTarget(HWND hwnd);
  void OnPaint(HWND hwnd);
  // Draws the background and the fitted image into `hdc`, `client` large.
  void DrawPicture(HDC hdc, const RECT& client);

  CImage m_image;
  std::string m_imagePath;
  COLORREF m_background = 0;
  HCURSOR m_cursor = nullptr;
  std::string m_target;
  HWND m_tooltip = nullptr;  // owned by the control's window
  int m_maxImageHeight = 0;
  bool m_fixedHeight = false;
};
