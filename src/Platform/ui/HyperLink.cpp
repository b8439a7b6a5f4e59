/*
 * Makes a subclassed static control behave as a link. SubclassWindow has to come first: it
 * attaches to the window and creates the underlined font, the hand cursor and the tooltip that the
 * message handler uses. From then on ProcessWindowMessage offers each message to the drawing code,
 * which ends in Draw, and handles the cursor, font and mouse messages itself. A press and a
 * release inside the control lead to Navigate, which opens m_url.
 */
#include "ui/HyperLink.h"

#include "ui/ControlSupport.h"
#include "ui/Paint.h"
#include "ui/Static.h"
#include "ui/TextDrawing.h"
#include "ui/Tooltip.h"
#include "ui/UrlOpener.h"
#include "ui/WindowAttributes.h"
#include "ui/WindowGeometry.h"

CHyperLink::~CHyperLink() { ReleaseResources(); }

void CHyperLink::ReleaseResources() {
  if (m_font) DeleteObject(m_font);
  m_font = nullptr;
  if (m_tooltip) DestroyWindow(m_tooltip);
  m_tooltip = nullptr;
}

BOOL CHyperLink::SubclassWindow(HWND hwnd) {
  if (!CWindowObject::SubclassWindow(hwnd)) return FALSE;
  // A static without SS_NOTIFY lets mouse input pass through to its parent, so the link would get
  // no clicks.
  SetWindowLongPtr(hwnd, GWL_STYLE, GetWindowLongPtr(hwnd, GWL_STYLE) | SS_NOTIFY);
  MakeFont(hwnd);
  m_cursor = LoadCursor(nullptr, IDC_HAND);
  m_tooltip =
      CreateWindowEx(0, TOOLTIPS_CLASS, nullptr, WS_POPUP | TTS_NOPREFIX, 0, 0, 0, 0, hwnd, 0, nullptr, nullptr);
  TOOLINFO tool;
  tool.uFlags = TTF_IDISHWND;
  tool.hwnd = hwnd;
  tool.uId = reinterpret_cast<UINT_PTR>(hwnd);
  SendMessage(m_tooltip, TTM_ADDTOOL, 0, reinterpret_cast<LPARAM>(&tool));
  // An address set before the control was subclassed had no tooltip to go to; it is handed over
  // here.
  UpdateTooltip();
  InvalidateRect(hwnd, nullptr, TRUE);
  return TRUE;
}

void CHyperLink::MakeFont(HWND hwnd) {
  LOGFONT font;
  GetObject(GetControlFont(hwnd), sizeof(font), &font);
  font.lfUnderline = 1;
  // MakeFont runs again on each WM_SETFONT, so the previous underlined font is released before it
  // is replaced.
  if (m_font) DeleteObject(m_font);
  m_font = CreateFontIndirect(&font);
}

void CHyperLink::UpdateTooltip() {
  if (!m_tooltip) return;
  TOOLINFO tool;
  tool.uFlags = TTF_IDISHWND;
  tool.hwnd = GetHwnd();
  tool.uId = reinterpret_cast<UINT_PTR>(GetHwnd());
  // lpszText points to writable characters, so it gets a local copy, which lives until SendMessage
  // has returned.
  std::string text = m_url;
  tool.lpszText = text.data();
  SendMessage(m_tooltip, TTM_UPDATETIPTEXT, 0, reinterpret_cast<LPARAM>(&tool));
}

void CHyperLink::SetHyperLink(const char* url) {
  m_url = url ? url : "";
  UpdateTooltip();
}

BOOL CHyperLink::SetLabel(const char* label) { return SetWindowText(GetHwnd(), label); }

bool CHyperLink::Navigate() {
  if (m_url.empty()) return false;
  const uintptr_t result =
      reinterpret_cast<uintptr_t>(ShellExecute(GetHwnd(), "open", m_url.c_str(), nullptr, nullptr, SW_SHOWNORMAL));
  // ShellExecute reports success with a value above 32; smaller values are error codes.
  return result > 32;
}

void CHyperLink::Draw(HWND hwnd, HDC hdc, const RECT& client) {
  FillRect(hdc, &client, GetControlBrush(hwnd, hdc, WM_CTLCOLORSTATIC));
  SelectObject(hdc, m_font ? static_cast<HGDIOBJ>(m_font) : GetControlFont(hwnd));
  SetTextColor(hdc, GetSysColor(COLOR_HOTLIGHT));
  SetBkMode(hdc, TRANSPARENT);
  // The alignment is one value within the type bits, not a flag of its own, so the style is masked
  // before it is compared.
  const DWORD kind = static_cast<DWORD>(GetWindowLongPtr(hwnd, GWL_STYLE)) & SS_TYPEMASK;
  const UINT align = kind == SS_CENTER ? DT_CENTER : kind == SS_RIGHT ? DT_RIGHT : DT_LEFT;
  const std::string label = GetControlText(hwnd);
  RECT area = client;
  DrawText(hdc, label.c_str(), static_cast<int>(label.size()), &area, align | DT_SINGLELINE | DT_NOPREFIX);
}

BOOL CHyperLink::ProcessWindowMessage(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result) {
  if (message == WM_MOUSEMOVE || message == WM_LBUTTONDOWN || message == WM_LBUTTONUP) {
    // The tooltip sees mouse messages only when they are relayed to it. This comes before the
    // handling below, which returns early.
    RelayTooltipEvent(m_tooltip, hwnd, message, wParam, lParam);
  }
  if (HandleDrawing(hwnd, message, wParam, lParam, result)) return TRUE;
  switch (message) {
    case WM_SETCURSOR:
      SetCursor(m_cursor);
      result = TRUE;
      return TRUE;
    case WM_SETFONT:
      // The new font is passed on first, because MakeFont then reads the control's font to build
      // the underlined copy.
      result = DefWindowProc(message, wParam, lParam);
      MakeFont(hwnd);
      return TRUE;
    case WM_LBUTTONDOWN:
      m_pressed = true;
      result = 0;
      return TRUE;
    case WM_LBUTTONUP: {
      RECT client;
      GetClientRect(hwnd, &client);
      const bool inside = PtInRect(&client, POINT{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)}) != FALSE;
      // The release alone is not enough: a button pressed elsewhere and let go over the link opens
      // nothing.
      if (m_pressed && inside) Navigate();
      m_pressed = false;
      result = 0;
      return TRUE;
    }
    case WM_DESTROY:
      // The tooltip goes with the window it belongs to; the font stays ours.
      m_tooltip = nullptr;
      return FALSE;
    default:
      return FALSE;
  }
}
