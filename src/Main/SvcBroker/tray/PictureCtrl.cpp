#include "tray/PictureCtrl.h"

#include <strings.h>

#include <cmath>
#include <limits>

#include "ui/DeviceContext.h"
#include "ui/Geometry.h"
#include "ui/ImageDrawing.h"
#include "ui/Paint.h"
#include "ui/Static.h"
#include "ui/TextDrawing.h"
#include "ui/Tooltip.h"
#include "ui/UrlOpener.h"
#include "ui/WindowAttributes.h"
#include "ui/WindowGeometry.h"

namespace {

// The program's hand cursor resource.
constexpr WORD kHandCursorId = 210;
// The one tool of the tooltip, covering the whole control.
constexpr UINT_PTR kToolId = 1;
constexpr int kTooltipInitialDelayMs = 1000;
constexpr int kTooltipDisplayMs = 10000;
constexpr int kTooltipMaxWidth = 300;
// The image keeps this far from the control's edges.
constexpr int kImageMargin = 2;

// Truncates toward zero; a value no int holds (or none at all) gives 0
// rather than undefined behaviour. Only a degenerate box gets there.
int TruncateToInt(float value) {
  if (!(std::fabs(value) < static_cast<float>(std::numeric_limits<int>::max()))) return 0;
  return static_cast<int>(value);
}

TOOLINFO Tool(HWND hwnd) {
  TOOLINFO tool;
  tool.hwnd = hwnd;
  tool.uId = kToolId;
  GetClientRect(hwnd, &tool.rect);
  return tool;
}

}  // namespace

CPictureControl::~CPictureControl() {
  if (m_tooltip) DestroyWindow(m_tooltip);
  // A stock cursor is not ours to destroy, and DestroyIcon leaves it.
  if (m_cursor) DestroyIcon(m_cursor);
}

BOOL CPictureControl::SubclassWindow(HWND hwnd) {
  if (!CWindowObject::SubclassWindow(hwnd)) return FALSE;
  CreateTooltip(hwnd);
  m_cursor = LoadCursor(GetModuleHandle(nullptr), MAKEINTRESOURCE(kHandCursorId));
  // Without the program's own cursor the stock hand says the same.
  if (!m_cursor) m_cursor = LoadCursor(nullptr, IDC_HAND);
  char className[8] = {};
  GetClassName(hwnd, className, sizeof(className));
  const LONG_PTR style = GetWindowLongPtr(hwnd, GWL_STYLE);
  if (::strcasecmp(className, "static") == 0 && !(style & SS_NOTIFY)) {
    SetWindowLongPtr(hwnd, GWL_STYLE, style | SS_NOTIFY);
  }
  return TRUE;
}

void CPictureControl::CreateTooltip(HWND hwnd) {
  m_tooltip = CreateWindowEx(0, TOOLTIPS_CLASS, nullptr, WS_POPUP, 0, 0, 0, 0, hwnd, 0, nullptr, nullptr);
  if (!m_tooltip) return;
  TOOLINFO tool = Tool(hwnd);
  SendMessage(m_tooltip, TTM_ADDTOOL, 0, reinterpret_cast<LPARAM>(&tool));
  SendMessage(m_tooltip, TTM_SETDELAYTIME, TTDT_INITIAL, kTooltipInitialDelayMs);
  SendMessage(m_tooltip, TTM_SETDELAYTIME, TTDT_AUTOPOP, kTooltipDisplayMs);
  SendMessage(m_tooltip, TTM_SETMAXTIPWIDTH, 0, kTooltipMaxWidth);
}

void CPictureControl::ClearImage() {
  m_image.Clear();
  if (GetHwnd()) InvalidateRect(GetHwnd(), nullptr, TRUE);
}

void CPictureControl::SetImage(const char* path) {
  if (!path) return;
  SetImage(path, ImageFormatFromPath(path));
}

void CPictureControl::SetImage(const char* path, EImageFormat format) {
  if (!path) return;
  m_image.Clear();
  m_imagePath = path;
  // A file that does not load leaves the image empty: only the background
  // shows.
  (void)m_image.Load(path, format);
  if (GetHwnd()) InvalidateRect(GetHwnd(), nullptr, TRUE);
}

void CPictureControl::SetTooltipText(const std::string& text) {
  if (!m_tooltip) return;
  TOOLINFO tool = Tool(GetHwnd());
  SendMessage(m_tooltip, TTM_NEWTOOLRECT, 0, reinterpret_cast<LPARAM>(&tool));
  std::string copy = text;
  tool.lpszText = copy.data();
  SendMessage(m_tooltip, TTM_UPDATETIPTEXT, 0, reinterpret_cast<LPARAM>(&tool));
  SendMessage(m_tooltip, TTM_ACTIVATE, TRUE, 0);
}

RECT CPictureControl::FitImage(int width, int height, const RECT& box) {
  if (!m_fixedHeight) m_maxImageHeight = box.bottom - box.top;
  const int boxWidth = box.right - box.left;
  const int boxHeight = m_maxImageHeight;
  // Single precision throughout, products included, so that sizes come out
  // as they always have: the float scale 144 / 300 times 300 is 144 in
  // float but 143.99999... in double, which truncates to 143.
  float scale = 1.0f;
  if (height > boxHeight || width > boxWidth) {
    const float imageAspect = static_cast<float>(width) / static_cast<float>(height);
    const float boxAspect = static_cast<float>(boxWidth) / static_cast<float>(boxHeight);
    // A relatively taller image fits the height; any other, also when a
    // zero side makes the comparison unordered, fits the width.
    scale = imageAspect < boxAspect ? static_cast<float>(boxHeight) / static_cast<float>(height)
                                    : static_cast<float>(boxWidth) / static_cast<float>(width);
  }
  const int newWidth = TruncateToInt(static_cast<float>(width) * scale);
  const int newHeight = TruncateToInt(static_cast<float>(height) * scale);
  RECT fitted;
  fitted.left = box.left + (boxWidth - newWidth) / 2;
  fitted.top = box.top + (boxHeight - newHeight) / 2;
  fitted.right = fitted.left + newWidth;
  fitted.bottom = fitted.top + newHeight;
  return fitted;
}

EImageFormat CPictureControl::ImageFormatFromPath(const std::string& path) {
  const size_t dot = path.rfind('.');
  const std::string extension = dot == std::string::npos ? path : path.substr(dot + 1);
  static const struct {
    const char* extension;
    EImageFormat format;
  } kFormats[] = {
      {"bmp", ImageFormatBmp},   {"jpg", ImageFormatJpeg}, {"jpeg", ImageFormatJpeg},
      {"gif", ImageFormatGif},   {"png", ImageFormatPng},  {"ico", ImageFormatIco},
      {"wbmp", ImageFormatWbmp}, {"wmf", ImageFormatWmf},  {"emf", ImageFormatWmf},
  };
  for (const auto& known : kFormats) {
    if (::strcasecmp(extension.c_str(), known.extension) == 0) return known.format;
  }
  return ImageFormatUnknown;
}

BOOL CPictureControl::ProcessWindowMessage(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result) {
  switch (message) {
    case WM_PAINT:
      OnPaint(hwnd);
      result = 0;
      return TRUE;
    case WM_ERASEBKGND:
      // The paint covers every pixel; erasing first would only flicker.
      result = 0;
      return TRUE;
    case WM_SETCURSOR:
      SetCursor(m_cursor);
      result = 0;
      return TRUE;
    case WM_MOUSEMOVE:
    case WM_LBUTTONUP:
    case WM_MOUSELEAVE:
      RelayTooltipEvent(m_tooltip, hwnd, message, wParam, lParam);
      return FALSE;
    case WM_LBUTTONDOWN:
      RelayTooltipEvent(m_tooltip, hwnd, message, wParam, lParam);
      OpenTarget(hwnd);
      result = 0;
      return TRUE;
    case WM_DESTROY:
      // The tooltip goes with the window that owns it.
      m_tooltip = nullptr;
      return FALSE;
    default:
      return FALSE;
  }
}

void CPictureControl::OpenTarget(HWND hwnd) {
  if (m_target.empty()) return;
  // The target comes from the advertising server: ShellExecute opens only
  // http and https addresses, and a refused one is simply not opened.
  (void)ShellExecute(hwnd, "Open", m_target.c_str(), nullptr, nullptr, SW_SHOWMAXIMIZED);
}

void CPictureControl::OnPaint(HWND hwnd) {
  PAINTSTRUCT paint;
  HDC hdc = BeginPaint(hwnd, &paint);
  if (!hdc) return;
  RECT client;
  GetClientRect(hwnd, &client);
  const int width = client.right - client.left;
  const int height = client.bottom - client.top;
  HDC memory = CreateCompatibleDC(hdc);
  HBITMAP bitmap = memory ? CreateCompatibleBitmap(hdc, width, height) : nullptr;
  if (bitmap) {
    HGDIOBJ previous = SelectObject(memory, bitmap);
    DrawPicture(memory, client);
    BitBlt(hdc, 0, 0, width, height, memory, 0, 0, SRCCOPY);
    SelectObject(memory, previous);
    DeleteObject(bitmap);
  }
  if (memory) DeleteDC(memory);
  EndPaint(hwnd, &paint);
}

void CPictureControl::DrawPicture(HDC hdc, const RECT& client) {
  SetBkColor(hdc, m_background);
  ExtTextOut(hdc, 0, 0, ETO_OPAQUE, &client, nullptr, 0, nullptr);
  if (!m_image.IsValid()) return;
  RECT box = client;
  InflateRect(&box, -kImageMargin, -kImageMargin);
  const RECT fitted = FitImage(m_image.GetWidth(), m_image.GetHeight(), box);
  // DrawImage takes a zero size for the image's own: a picture shrunk to
  // nothing is not drawn at all.
  if (fitted.right <= fitted.left || fitted.bottom <= fitted.top) return;
  DrawImage(hdc, m_image, fitted.left, fitted.top, fitted.right - fitted.left, fitted.bottom - fitted.top);
}
