// The tooltip control (TOOLTIPS_CLASS): a small top-level window that shows
// a tool's text near the cursor. Tools are areas of other windows
// (TTM_ADDTOOL); their windows relay mouse messages to the tooltip
// (TTM_RELAYEVENT). When the cursor rests in a tool for the initial delay
// the tip shows, and it hides after the display time, on a click, when the
// cursor leaves the tool (a relayed WM_MOUSEMOVE outside it, or
// WM_MOUSELEAVE: the pointer went to another window or off the program's),
// when the tool's window is hidden or destroyed, or when the tooltip is
// deactivated. Tips are
// drawn as plain text: "&" is never a prefix here.
//
// Tools that subclass their window (TTF_SUBCLASS) and text callbacks are
// not supported: the tool's window relays, and the text is given.
//
// Thread rules: the window's thread.
#pragma once

#include <string>
#include <vector>

#include "ui/Resource.h"
#include "ui/SelfDrawnControl.h"

inline constexpr const char* TOOLTIPS_CLASS = "tooltips_class32";

// Tooltip styles.
constexpr DWORD TTS_ALWAYSTIP = 0x01;
constexpr DWORD TTS_NOPREFIX = 0x02;

// Tooltip messages.
constexpr UINT TTM_ACTIVATE = WM_USER + 1;
constexpr UINT TTM_SETDELAYTIME = WM_USER + 3;
constexpr UINT TTM_ADDTOOL = WM_USER + 4;
constexpr UINT TTM_DELTOOL = WM_USER + 5;
constexpr UINT TTM_NEWTOOLRECT = WM_USER + 6;
constexpr UINT TTM_RELAYEVENT = WM_USER + 7;
constexpr UINT TTM_GETTEXT = WM_USER + 11;
constexpr UINT TTM_UPDATETIPTEXT = WM_USER + 12;
constexpr UINT TTM_GETTOOLCOUNT = WM_USER + 13;
constexpr UINT TTM_GETCURRENTTOOL = WM_USER + 15;
constexpr UINT TTM_GETDELAYTIME = WM_USER + 21;
constexpr UINT TTM_SETMAXTIPWIDTH = WM_USER + 24;
constexpr UINT TTM_GETMAXTIPWIDTH = WM_USER + 25;
constexpr UINT TTM_POP = WM_USER + 28;

// Delay kinds.
constexpr WPARAM TTDT_AUTOMATIC = 0;
constexpr WPARAM TTDT_RESHOW = 1;
constexpr WPARAM TTDT_AUTOPOP = 2;
constexpr WPARAM TTDT_INITIAL = 3;

// Tool flags.
constexpr UINT TTF_IDISHWND = 0x0001;
constexpr UINT TTF_SUBCLASS = 0x0010;

struct TOOLINFO {
  UINT cbSize = sizeof(TOOLINFO);
  UINT uFlags = 0;
  HWND hwnd = nullptr;  // the window the tool is in
  UINT_PTR uId = 0;     // the tool's id, or with TTF_IDISHWND the tool's window
  RECT rect{};          // in `hwnd`'s client area; unused with TTF_IDISHWND
  HINSTANCE hinst = nullptr;
  LPSTR lpszText = nullptr;
  LPARAM lParam = 0;
};

class CTooltipControl : public CSelfDrawnControl {
 public:
  BOOL ProcessWindowMessage(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result) override;

 protected:
  void Draw(HWND hwnd, HDC hdc, const RECT& client) override;

 private:
  struct STool {
    UINT flags = 0;
    HWND hwnd = nullptr;
    UINT_PTR id = 0;
    RECT rect{};
    std::string text;
  };

  int FindTool(HWND hwnd, UINT_PTR id) const;
  // The tool under `point` (client coordinates of `hwnd`); -1 for none.
  int ToolAt(HWND hwnd, POINT point) const;
  void Relay(const MSG& msg);
  void Show(int tool);
  void Pop();
  // Pops the tip and forgets the one waiting to show.
  void Cancel();
  // Whether the tool's window is still there and visible.
  bool ToolOnScreen(int tool) const;
  void SetDelay(WPARAM kind, int milliseconds);

  std::vector<STool> m_tools;
  bool m_active = true;
  int m_initialDelay = 500;
  int m_autoPopDelay = 5000;
  int m_reshowDelay = 100;
  int m_maxWidth = -1;  // -1: one line of any width
  int m_pending = -1;   // the tool waiting for its initial delay
  int m_shown = -1;     // the tool whose tip is showing
  POINT m_anchor{};     // where the cursor rested, on the screen
};

void RegisterTooltipClass();

// What a tool's window does with its mouse messages: hands `message` of
// `hwnd` to `tooltip` (TTM_RELAYEVENT). Nothing without a tooltip.
void RelayTooltipEvent(HWND tooltip, HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
