/*
 * Turns a dialog description into a window with its controls, measures text in the same units and
 * supplies the dialog class's default handling. Creation runs in a fixed order: window, size and
 * move messages, font, controls, WM_INITDIALOG, then showing. Handlers run during these steps and
 * may destroy the dialog, so the window is checked again along the way. Conversions from units to
 * pixels all go through DialogUnitsToPixels, which keeps creation, measuring and MapDialogRect in
 * agreement.
 */
#include "ui/Dialog.h"

#include <cstring>

#include "ui/DeviceContext.h"
#include "ui/GdiObjects.h"
#include "ui/TextDrawing.h"
#include "ui/WindowAttributes.h"
#include "ui/WindowClass.h"
#include "ui/WindowGeometry.h"
#include "ui/WindowState.h"
#include "ui/WindowTable.h"

namespace {

constexpr LONG kBaseUnitX = 6;
constexpr LONG kBaseUnitY = 13;
constexpr const char* kDialogClass = "#32770";
// Points to pixels at 96 dots per inch.
constexpr int kDotsPerInch = 96;
constexpr int kPointsPerInch = 72;

// Converts edges rather than sizes, so controls that share an edge in units share it in pixels.
// With x 7 and cx 293 the edges are 42 / 4 = 10 and 1800 / 4 = 450, a width of 440; converting 293
// alone would give 439.
RECT DialogUnitsToPixels(short x, short y, short cx, short cy) {
  RECT rect{x, y, x + cx, y + cy};
  rect.left = rect.left * kBaseUnitX / 4;
  rect.right = rect.right * kBaseUnitX / 4;
  rect.top = rect.top * kBaseUnitY / 8;
  rect.bottom = rect.bottom * kBaseUnitY / 8;
  return rect;
}

HFONT MakeDialogFont(const DialogTemplate& description) {
  LOGFONT font;
  // Adding 36 before dividing by 72 rounds to the nearest pixel: 8 points give (768 + 36) / 72 =
  // 11. The sign marks it as an em height, not a cell height.
  font.lfHeight = -(static_cast<LONG>(description.pointSize) * kDotsPerInch + kPointsPerInch / 2) / kPointsPerInch;
  font.lfWeight = FW_NORMAL;
  // The array starts zeroed and its last byte is not written, so a longer name is cut but stays
  // terminated.
  std::strncpy(font.lfFaceName, description.fontFace.c_str(), LF_FACESIZE - 1);
  return CreateFontIndirect(&font);
}

bool CreateItems(HWND dialog, const DialogTemplate& description, HFONT font, HWND* firstTabStop) {
  for (const DialogItemTemplate& item : description.items) {
    const RECT rect = DialogUnitsToPixels(item.x, item.y, item.cx, item.cy);
    HWND control = CreateWindowEx(item.exStyle, item.className.c_str(), item.text.c_str(), item.style | WS_CHILD,
                                  rect.left, rect.top, RectWidth(rect), RectHeight(rect), dialog,
                                  static_cast<UINT_PTR>(static_cast<intptr_t>(item.id)), nullptr, nullptr);
    // Controls made so far stay in place; the caller removes them by destroying the dialog.
    if (!control) return false;
    if (font) SendMessage(control, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
    if (!*firstTabStop && (item.style & WS_TABSTOP)) *firstTabStop = control;
  }
  return true;
}

// Pixels to dialog units, rounded up so that nothing measured is cut.
LONG PixelsToUnits(LONG pixels, LONG base, LONG unitsPerBase) { return (pixels * unitsPerBase + base - 1) / base; }

}  // namespace

SIZE DialogTextExtent(const DialogTemplate& description, const std::string& text, short maxWidth) {
  HFONT font = (description.style & DS_SETFONT) ? MakeDialogFont(description) : nullptr;
  HDC dc = CreateCompatibleDC(nullptr);
  SelectObject(dc, font ? static_cast<HGDIOBJ>(font) : GetStockObject(DEFAULT_GUI_FONT));
  RECT rect{0, 0, maxWidth > 0 ? DialogUnitsToPixels(0, 0, maxWidth, 0).right : 0, 0};
  const UINT format = DT_CALCRECT | DT_NOPREFIX | (maxWidth > 0 ? DT_WORDBREAK : DT_SINGLELINE);
  DrawText(dc, text.c_str(), static_cast<int>(text.size()), &rect, format);
  // The context goes before the font, which is then no longer selected when it is deleted.
  DeleteDC(dc);
  if (font) DeleteObject(font);
  // One unit more across: a text exactly as wide as its box may still
  // break at its last word.
  return SIZE{PixelsToUnits(RectWidth(rect), kBaseUnitX, 4) + 1, PixelsToUnits(RectHeight(rect), kBaseUnitY, 8)};
}

HWND CreateDialogIndirectParam(const DialogTemplate& description, HWND parent, CWindowObject* dialog,
                               LPARAM initParam) {
  // An object that already has a window is refused before anything is made.
  if (!dialog || dialog->GetHwnd()) return nullptr;
  SWindowCreation creation;
  creation.className = kDialogClass;
  creation.text = description.caption;
  creation.style = description.style & ~WS_CHILD;
  creation.exStyle = description.exStyle;
  creation.rect = DialogUnitsToPixels(description.x, description.y, description.cx, description.cy);
  creation.parent = parent;
  const HWND hwnd = MakeWindow(creation, dialog);
  if (!hwnd) return nullptr;
  SendSizeAndMove(hwnd);

  HFONT font = nullptr;
  if ((description.style & DS_SETFONT) && IsWindow(hwnd)) {
    font = MakeDialogFont(description);
    // The window's record holds the font as its own, so no path in this function deletes it.
    CWindowTable::Get().With(hwnd, [font](SWindowRecord& record) { record.ownedFont = font; });
    SendMessage(hwnd, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
  }
  HWND firstTabStop = nullptr;
  if (!IsWindow(hwnd) || !CreateItems(hwnd, description, font, &firstTabStop)) {
    DestroyWindow(hwnd);
    return nullptr;
  }
  // The handler's answer is not used, so the first tab stop is passed on but no focus is set here.
  SendMessage(hwnd, WM_INITDIALOG, reinterpret_cast<WPARAM>(firstTabStop), initParam);
  if (IsWindow(hwnd) && (description.style & WS_VISIBLE)) ShowWindow(hwnd, SW_SHOWNORMAL);
  return IsWindow(hwnd) ? hwnd : nullptr;
}

// Converts in place. The size is taken from the edges as a short and added back in the conversion,
// so values must fit 16 bits.
BOOL MapDialogRect(HWND dialog, RECT* rect) {
  if (!rect || !IsWindow(dialog)) return FALSE;
  *rect =
      DialogUnitsToPixels(static_cast<short>(rect->left), static_cast<short>(rect->top),
                          static_cast<short>(rect->right - rect->left), static_cast<short>(rect->bottom - rect->top));
  return TRUE;
}

LONG GetDialogBaseUnits() { return static_cast<LONG>(MAKELPARAM(kBaseUnitX, kBaseUnitY)); }

LRESULT DefDlgProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  // Closing destroys nothing by itself: the dialog's own WM_COMMAND handler decides. The command
  // carries the Cancel control's handle, as a click on it would.
  if (message == WM_CLOSE) {
    // The close box acts as the Cancel button.
    SendMessage(hwnd, WM_COMMAND, MAKEWPARAM(IDCANCEL, 0), reinterpret_cast<LPARAM>(GetDlgItem(hwnd, IDCANCEL)));
    return 0;
  }
  return DefWindowProc(hwnd, message, wParam, lParam);
}

void RegisterDialogClass() {
  SWindowClassInfo info;
  info.name = kDialogClass;
  info.classDefault = DefDlgProc;
  info.background = GetSysColorBrush(COLOR_BTNFACE);
  RegisterControlClass(info);
}
