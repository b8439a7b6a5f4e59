/*
 * Draws the tray's pictures with cairo, encodes them as PNG in memory and registers them, together
 * with the tray menu, under numeric resource ids. RegisterTrayResources runs both registrations
 * once per process, and the PNG bytes stay in a static map because the resource table is given
 * pointers into them. NotificationPopupDialog shares no state with that: it builds a fresh
 * template on each call and then fits the hint to its measured text.
 */
#include "tray/TrayResources.h"

#include <cairo.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <mutex>
#include <vector>

#include "ui/Button.h"
#include "ui/ListBox.h"
#include "ui/Menu.h"
#include "ui/Static.h"

namespace {

constexpr int kNewsIconSide = 16;
constexpr int kApplicationIconSide = 32;

// Components run from 0 to 1, the range cairo_set_source_rgb expects.
struct SColor {
  double r, g, b;
};

// Cairo delivers the encoded PNG in pieces, so each call appends to the vector that DrawIconPng
// passes as the closure.
cairo_status_t AppendPng(void* closure, const unsigned char* data, unsigned int length) {
  auto* out = static_cast<std::vector<uint8_t>*>(closure);
  out->insert(out->end(), data, data + length);
  return CAIRO_STATUS_SUCCESS;
}

// A round badge in the kind's colour with a white mark: a cross for a
// deleted loop, a frame for a photo, a speech bubble for comments, a head
// for a member, a dot for the kinds no news uses.
std::vector<uint8_t> DrawIconPng(int side, SColor color, UINT id) {
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, side, side);
  cairo_t* cr = cairo_create(surface);
  const double s = side / 16.0;
  cairo_scale(cr, s, s);
  cairo_set_source_rgb(cr, color.r, color.g, color.b);
  cairo_arc(cr, 8, 8, 7.5, 0, 2 * M_PI);
  cairo_fill(cr);
  cairo_set_source_rgb(cr, 1, 1, 1);
  cairo_set_line_width(cr, 1.6);
  switch (id) {
    case IDI_NEWS_LOOP_DELETED:
      cairo_move_to(cr, 5, 5), cairo_line_to(cr, 11, 11), cairo_move_to(cr, 11, 5), cairo_line_to(cr, 5, 11);
      cairo_stroke(cr);
      break;
    case IDI_NEWS_NEW_PHOTO:
      cairo_rectangle(cr, 4.5, 5.5, 7, 5);
      cairo_stroke(cr);
      break;
    case IDI_NEWS_NEW_COMMENTS:
      cairo_rectangle(cr, 4, 4.5, 8, 5);
      cairo_fill(cr);
      // The bubble's tail is an open path of three points; cairo_fill closes it by itself.
      cairo_move_to(cr, 6, 9), cairo_line_to(cr, 6, 12), cairo_line_to(cr, 9, 9);
      cairo_fill(cr);
      break;
    case IDI_NEWS_NEW_MEMBER:
      cairo_arc(cr, 8, 6, 2.2, 0, 2 * M_PI);
      cairo_fill(cr);
      // Cairo's y axis points down, so the arc from pi to two pi is the upper half of the circle:
      // shoulders from x 4 to 12 that reach up to y 9.
      cairo_arc(cr, 8, 13, 4, M_PI, 2 * M_PI);
      cairo_fill(cr);
      break;
    case IDI_APPLICATION_ICON:
      cairo_move_to(cr, 5, 5), cairo_line_to(cr, 11, 5), cairo_line_to(cr, 5, 11), cairo_line_to(cr, 11, 11);
      cairo_stroke(cr);
      break;
    default:
      cairo_arc(cr, 8, 8, 2, 0, 2 * M_PI);
      cairo_fill(cr);
      break;
  }
  cairo_destroy(cr);
  std::vector<uint8_t> png;
  cairo_surface_write_to_png_stream(surface, AppendPng, &png);
  cairo_surface_destroy(surface);
  return png;
}

// The resource table borrows the bytes for the process's life.
std::map<UINT, std::vector<uint8_t>>& IconBytes() {
  static std::map<UINT, std::vector<uint8_t>> bytes;
  return bytes;
}

void RegisterMenu() {
  std::vector<MenuTemplateItem> commands = {
      {"Open Player...", ID_OPEN_PLAYER, 0},
      {"Show Notifications", ID_SHOW_NOTIFICATIONS, 0},
      {"", 0, MF_SEPARATOR},
      {"Exit", ID_EXIT, 0},
  };
  // The commands sit one level down, as the submenu of the single POP_UP entry.
  RegisterMenuResource(MAKEINTRESOURCE(IDR_TRAYMENU), {{"POP_UP", 0, MF_POPUP, commands}});
}

void RegisterIcons() {
  const struct {
    UINT id;
    SColor color;
  } newsIcons[] = {
      {IDI_NEWS_LOOP_DELETED, {0.80, 0.20, 0.20}}, {IDI_NEWS_NEW_PHOTO, {0.15, 0.55, 0.25}},
      {IDI_NEWS_UNUSED_2, {0.50, 0.50, 0.50}},     {IDI_NEWS_NEW_COMMENTS, {0.95, 0.60, 0.10}},
      {IDI_NEWS_NEW_MEMBER, {0.20, 0.40, 0.80}},   {IDI_NEWS_UNUSED_5, {0.50, 0.50, 0.50}},
  };
  auto& bytes = IconBytes();
  for (const auto& icon : newsIcons) {
    // A std::map does not move its elements when others are inserted, so the pointers registered
    // for earlier icons stay valid. Drawing an id again would replace bytes the table still points
    // to, which is why this runs only once.
    bytes[icon.id] = DrawIconPng(kNewsIconSide, icon.color, icon.id);
    const std::vector<uint8_t>& png = bytes[icon.id];
    RegisterResource(kPngResourceType, MAKEINTRESOURCE(static_cast<WORD>(icon.id)), png.data(), png.size());
  }
  bytes[IDI_APPLICATION_ICON] = DrawIconPng(kApplicationIconSide, {0.10, 0.35, 0.70}, IDI_APPLICATION_ICON);
  const std::vector<uint8_t>& application = bytes[IDI_APPLICATION_ICON];
  RegisterResource(RT_ICON, MAKEINTRESOURCE(IDI_APPLICATION_ICON), application.data(), application.size());
}

}  // namespace

void RegisterTrayResources() {
  static std::once_flag once;
  // A second thread waits here until the first has finished, so the resources are registered
  // whenever the call returns.
  std::call_once(once, [] {
    RegisterMenu();
    RegisterIcons();
  });
}

DialogTemplate NotificationPopupDialog() {
  static constexpr char kHint[] = "Double click to see details.";
  DialogTemplate dialog;
  dialog.style = WS_POPUP | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX | DS_MODALFRAME | DS_SETFONT | DS_FIXEDSYS;
  dialog.exStyle = WS_EX_APPWINDOW;
  dialog.caption = "Zembla Messages";
  dialog.fontFace = "MS Shell Dlg";
  dialog.pointSize = 8;
  // The controls keep a margin of 7 units: the group box and the Close button both end at x 446,
  // and the button at y 155.
  dialog.cx = 453;
  dialog.cy = 162;
  const DWORD shown = WS_VISIBLE;
  dialog.items = {
      {"ListBox", "", IDC_NEWS_LIST, 7, 7, 293, 128,
       shown | WS_BORDER | WS_VSCROLL | WS_TABSTOP | LBS_NOTIFY | LBS_OWNERDRAWFIXED | LBS_NOINTEGRALHEIGHT},
      {"Button", " Sponsored by ", -1, 306, 7, 140, 127, shown | BS_GROUPBOX},
      {"Static", kHint, -1, 7, 140, 85, 8, shown | SS_LEFT | WS_GROUP},
      {"Button", "Close", IDC_CLOSE, 396, 141, 50, 14, shown | BS_PUSHBUTTON | WS_TABSTOP},
      {"Static", "", IDC_AD_PICTURE, 314, 20, 125, 96, shown | SS_BLACKRECT},
      {"Static", "Click Here", IDC_AD_LINK, 358, 119, 36, 8, shown | SS_CENTER | WS_GROUP},
  };
  // The hint was laid out for a narrower face than the desktop may have: it
  // takes the size its text needs in the font it is drawn in (there is
  // room up to the Close button), so it is never cut to its first words.
  DialogItemTemplate& hint = dialog.items[2];
  // The hint is picked by its position in the list, so reordering the items must change the index
  // too. The font fields have to be set before measuring. The size only grows: a needed width of
  // 120 replaces 85, while one of 70 leaves 85.
  const SIZE needed = DialogTextExtent(dialog, kHint);
  hint.cx = std::max<short>(hint.cx, static_cast<short>(needed.cx));
  hint.cy = std::max<short>(hint.cy, static_cast<short>(needed.cy));
  return dialog;
}
