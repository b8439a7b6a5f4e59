/*
 * Turns relayed mouse messages and timers into one popup with the text of the tool under the
 * cursor. On a move into a tool, Relay finds it with ToolAt, sets m_pending and starts the show
 * timer; when that fires, Show measures the text, places the window and starts the pop timer,
 * which ends in Pop. A watch timer runs beside them and cancels the tip once its tool's window is
 * hidden or gone. m_pending and m_shown are indexes into m_tools, -1 for none, so code that
 * removes a tool must adjust them.
 */
#include "ui/Tooltip.h"

#include <algorithm>
#include <cstring>

#include "ui/ControlSupport.h"
#include "ui/Desktop.h"
#include "ui/Paint.h"
#include "ui/TextDrawing.h"
#include "ui/WindowClass.h"
#include "ui/WindowGeometry.h"
#include "ui/WindowState.h"

namespace {

constexpr UINT_PTR kShowTimer = 1;
constexpr UINT_PTR kPopTimer = 2;
// While a tip shows or waits to, how often it looks whether its tool's
// window is still on the screen.
constexpr UINT_PTR kWatchTimer = 3;
constexpr UINT kWatchMs = 100;
// The tip sits this far below the cursor, with this much room round its text.
constexpr LONG kCursorGap = 20;
constexpr LONG kPadding = 4;

// The text is copied, so the caller's buffer need not outlive the message. A tool with an empty
// result gets no tip, as Show returns early on it.
std::string ToolText(const TOOLINFO& info) {
  // A resource id or a text callback gives no text here.
  if (!info.lpszText || IS_INTRESOURCE(info.lpszText) || info.lpszText == reinterpret_cast<LPSTR>(-1)) return "";
  return info.lpszText;
}

}  // namespace

int CTooltipControl::FindTool(HWND hwnd, UINT_PTR id) const {
  for (size_t i = 0; i < m_tools.size(); ++i) {
    if (m_tools[i].hwnd == hwnd && m_tools[i].id == id) return static_cast<int>(i);
  }
  return -1;
}

// Where tools overlap, the first in the list wins. With TTF_IDISHWND the id is itself the window,
// and its whole client area is the tool. Right and bottom edges are outside: a rectangle from 0 to
// 50 holds 49 but not 50.
int CTooltipControl::ToolAt(HWND hwnd, POINT point) const {
  for (size_t i = 0; i < m_tools.size(); ++i) {
    const STool& tool = m_tools[i];
    if (tool.flags & TTF_IDISHWND) {
      RECT client;
      if (reinterpret_cast<HWND>(tool.id) == hwnd && GetClientRect(hwnd, &client) && PtInRect(&client, point)) {
        return static_cast<int>(i);
      }
    } else if (tool.hwnd == hwnd && PtInRect(&tool.rect, point)) {
      return static_cast<int>(i);
    }
  }
  return -1;
}

void CTooltipControl::Relay(const MSG& msg) {
  const HWND self = GetHwnd();
  if (msg.message != WM_MOUSEMOVE) {
    // Any click ends the tip, as a person's click would, and so does the
    // pointer leaving the tool's window (WM_MOUSELEAVE).
    Cancel();
    return;
  }
  const POINT point{GET_X_LPARAM(msg.lParam), GET_Y_LPARAM(msg.lParam)};
  const int tool = ToolAt(msg.hwnd, point);
  if (tool < 0 || !m_active) {
    Cancel();
    return;
  }
  // Further moves in the same tool change nothing: the delay runs from the first move into it, and
  // m_anchor stays at that point.
  if (tool == m_shown || tool == m_pending) return;
  // Read before Pop, which clears m_shown. Coming straight from a showing tip, the next one waits
  // m_reshowDelay (100 by default) in place of m_initialDelay (500).
  const bool reshow = m_shown >= 0;
  Pop();
  m_pending = tool;
  m_anchor = point;
  ClientToScreen(msg.hwnd, &m_anchor);
  SetTimer(self, kShowTimer, static_cast<UINT>(std::max(1, reshow ? m_reshowDelay : m_initialDelay)));
  SetTimer(self, kWatchTimer, kWatchMs);
}

bool CTooltipControl::ToolOnScreen(int tool) const {
  if (tool < 0 || tool >= static_cast<int>(m_tools.size())) return false;
  const STool& entry = m_tools[static_cast<size_t>(tool)];
  const HWND window = (entry.flags & TTF_IDISHWND) ? reinterpret_cast<HWND>(entry.id) : entry.hwnd;
  return IsWindow(window) && IsWindowVisible(window);
}

void CTooltipControl::Cancel() {
  const HWND self = GetHwnd();
  KillTimer(self, kShowTimer);
  KillTimer(self, kWatchTimer);
  m_pending = -1;
  Pop();
}

void CTooltipControl::Show(int tool) {
  const HWND self = GetHwnd();
  if (tool < 0 || tool >= static_cast<int>(m_tools.size()) || m_tools[static_cast<size_t>(tool)].text.empty()) return;
  const std::string& text = m_tools[static_cast<size_t>(tool)].text;
  // The size is measured on a memory context before the window is placed. Font and wrapping flags
  // must match those in Draw, or the text would not fit the measured box.
  HDC measure = CreateCompatibleDC(nullptr);
  SelectObject(measure, GetControlFont(self));
  RECT extent{0, 0, m_maxWidth > 0 ? m_maxWidth : 0, 0};
  DrawText(measure, text.c_str(), static_cast<int>(text.size()), &extent,
           DT_CALCRECT | DT_NOPREFIX | (m_maxWidth > 0 ? DT_WORDBREAK : DT_SINGLELINE));
  DeleteDC(measure);
  const LONG width = RectWidth(extent) + 2 * kPadding;
  const LONG height = RectHeight(extent) + 2 * kPadding;
  const SIZE screen = CDesktop::Get().GetScreenSize();
  // The inner max keeps the upper bound from falling below 0, as std::clamp needs; a tip wider
  // than the screen starts at its left edge. On a screen 1024 wide, a tip of 98 has x at most 926.
  const LONG x = std::clamp<LONG>(m_anchor.x, 0, std::max<LONG>(0, screen.cx - width));
  const LONG y = std::clamp<LONG>(m_anchor.y + kCursorGap, 0, std::max<LONG>(0, screen.cy - height));
  // Set before the window is shown, because Draw takes its text from m_shown.
  m_shown = tool;
  SetWindowPos(self, nullptr, x, y, width, height, SWP_NOACTIVATE | SWP_NOZORDER);
  ShowWindow(self, SW_SHOWNA);
  InvalidateRect(self, nullptr, TRUE);
  // Showing again, as after a text change, restarts the full display time.
  SetTimer(self, kPopTimer, static_cast<UINT>(std::max(1, m_autoPopDelay)));
  SetTimer(self, kWatchTimer, kWatchMs);
}

// Unlike Cancel, leaves m_pending and the show and watch timers alone.
void CTooltipControl::Pop() {
  const HWND self = GetHwnd();
  KillTimer(self, kPopTimer);
  if (m_shown < 0) return;
  m_shown = -1;
  ShowWindow(self, SW_HIDE);
}

void CTooltipControl::SetDelay(WPARAM kind, int milliseconds) {
  const bool reset = milliseconds < 0;
  switch (kind) {
    case TTDT_INITIAL:
      m_initialDelay = reset ? 500 : milliseconds;
      break;
    case TTDT_AUTOPOP:
      m_autoPopDelay = reset ? 5000 : milliseconds;
      break;
    case TTDT_RESHOW:
      m_reshowDelay = reset ? 100 : milliseconds;
      break;
    default:  // TTDT_AUTOMATIC sets all three in proportion
      // An unknown kind lands here as well. 200 gives a display time of 2000 and a reshow delay of
      // 40; a reset gives 500, 5000 and 100.
      m_initialDelay = reset ? 500 : milliseconds;
      m_autoPopDelay = m_initialDelay * 10;
      m_reshowDelay = m_initialDelay / 5;
      break;
  }
}

void CTooltipControl::Draw(HWND hwnd, HDC hdc, const RECT& client) {
  FillRect(hdc, &client, GetSysColorBrush(COLOR_INFOBK));
  FrameRect(hdc, &client, GetSysColorBrush(COLOR_WINDOWFRAME));
  if (m_shown >= 0) {
    const std::string& text = m_tools[static_cast<size_t>(m_shown)].text;
    SelectObject(hdc, GetControlFont(hwnd));
    SetBkMode(hdc, TRANSPARENT);
    SetTextColor(hdc, GetSysColor(COLOR_INFOTEXT));
    RECT inner = client;
    // Takes off the padding Show added on each side, which leaves the measured extent for the
    // text.
    InflateRect(&inner, -kPadding, -kPadding);
    DrawText(hdc, text.c_str(), static_cast<int>(text.size()), &inner,
             DT_NOPREFIX | (m_maxWidth > 0 ? DT_WORDBREAK : DT_SINGLELINE));
  }
}

BOOL CTooltipControl::ProcessWindowMessage(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result) {
  if (HandleDrawing(hwnd, message, wParam, lParam, result)) return TRUE;
  const TOOLINFO* info = reinterpret_cast<const TOOLINFO*>(lParam);
  result = 0;
  switch (message) {
    case TTM_ACTIVATE:
      m_active = wParam != 0;
      if (!m_active) Cancel();
      return TRUE;
    case TTM_SETDELAYTIME:
      // The delay is the low word read as signed, so -1 arrives as a reset and the longest delay
      // is 32767 ms.
      SetDelay(wParam, static_cast<SHORT>(LOWORD(static_cast<uintptr_t>(lParam))));
      return TRUE;
    case TTM_GETDELAYTIME:
      result = wParam == TTDT_AUTOPOP ? m_autoPopDelay : wParam == TTDT_RESHOW ? m_reshowDelay : m_initialDelay;
      return TRUE;
    case TTM_ADDTOOL: {
      if (!info) return TRUE;
      STool tool{info->uFlags, info->hwnd, info->uId, info->rect, ToolText(*info)};
      const int existing = FindTool(info->hwnd, info->uId);
      if (existing >= 0) {
        // Replaced in place, so m_shown and m_pending still point at the right tools.
        m_tools[static_cast<size_t>(existing)] = tool;
      } else {
        m_tools.push_back(tool);
      }
      result = TRUE;
      return TRUE;
    }
    case TTM_DELTOOL: {
      const int tool = info ? FindTool(info->hwnd, info->uId) : -1;
      if (tool < 0) return TRUE;
      if (tool == m_shown) Pop();
      // The show timer may still fire after this; Show then gets -1 and returns.
      if (tool == m_pending) m_pending = -1;
      m_tools.erase(m_tools.begin() + tool);
      // Indexes after the removed tool move down one.
      if (m_shown > tool) --m_shown;
      if (m_pending > tool) --m_pending;
      return TRUE;
    }
    case TTM_NEWTOOLRECT: {
      const int tool = info ? FindTool(info->hwnd, info->uId) : -1;
      if (tool >= 0) m_tools[static_cast<size_t>(tool)].rect = info->rect;
      return TRUE;
    }
    case TTM_UPDATETIPTEXT: {
      const int tool = info ? FindTool(info->hwnd, info->uId) : -1;
      if (tool < 0) return TRUE;
      m_tools[static_cast<size_t>(tool)].text = ToolText(*info);
      if (tool == m_shown) Show(tool);
      return TRUE;
    }
    case TTM_GETTEXT: {
      const int tool = info ? FindTool(info->hwnd, info->uId) : -1;
      if (tool < 0 || !info->lpszText || wParam == 0) return TRUE;
      const std::string& text = m_tools[static_cast<size_t>(tool)].text;
      // wParam is the buffer's size including the terminator, so 8 copies at most 7 characters.
      const size_t count = std::min<size_t>(text.size(), wParam - 1);
      std::memcpy(info->lpszText, text.data(), count);
      info->lpszText[count] = '\0';
      result = static_cast<LRESULT>(count);
      return TRUE;
    }
    case TTM_GETTOOLCOUNT:
      result = static_cast<LRESULT>(m_tools.size());
      return TRUE;
    case TTM_GETCURRENTTOOL: {
      if (m_shown < 0) return TRUE;
      auto* out = reinterpret_cast<TOOLINFO*>(lParam);
      if (out) {
        const STool& tool = m_tools[static_cast<size_t>(m_shown)];
        out->uFlags = tool.flags;
        out->hwnd = tool.hwnd;
        out->uId = tool.id;
        out->rect = tool.rect;
      }
      result = TRUE;
      return TRUE;
    }
    case TTM_SETMAXTIPWIDTH:
      result = m_maxWidth;
      m_maxWidth = static_cast<int>(lParam);
      return TRUE;
    case TTM_GETMAXTIPWIDTH:
      result = m_maxWidth;
      return TRUE;
    case TTM_POP:
      Cancel();
      return TRUE;
    case TTM_RELAYEVENT:
      if (lParam) Relay(*reinterpret_cast<const MSG*>(lParam));
      return TRUE;
    case WM_TIMER:
      // This timer must repeat, so it is handled before the KillTimer below. With no tip and no
      // pending tool, as after the display time, the index is -1, ToolOnScreen is false and Cancel
      // stops this timer too.
      if (wParam == kWatchTimer) {
        // A tool hidden or destroyed under the pointer takes its tip along.
        if (!ToolOnScreen(m_shown >= 0 ? m_shown : m_pending)) Cancel();
        return TRUE;
      }
      // Timers repeat until killed, and the show and pop timers are to fire once.
      KillTimer(hwnd, wParam);
      if (wParam == kShowTimer) {
        const int tool = m_pending;
        m_pending = -1;
        if (m_active) Show(tool);
      } else if (wParam == kPopTimer) {
        Pop();
      }
      return TRUE;
    default:
      return FALSE;
  }
}

void RegisterTooltipClass() { RegisterControlClassOf<CTooltipControl>(TOOLTIPS_CLASS, GetSysColorBrush(COLOR_INFOBK)); }

void RelayTooltipEvent(HWND tooltip, HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  if (!tooltip) return;
  MSG relayed;
  relayed.hwnd = hwnd;
  relayed.message = message;
  relayed.wParam = wParam;
  relayed.lParam = lParam;
  // SendMessage returns only after the message is handled, so the MSG on the stack lives long
  // enough. Relay reads just its hwnd, message and lParam.
  SendMessage(tooltip, TTM_RELAYEVENT, 0, reinterpret_cast<LPARAM>(&relayed));
}
