// CDesktop: the headless desktop's settings and what it was asked to show.
// It answers the system-metric and system-parameter calls (screen size, work
// area, minimize animation, icon sizes), the taskbar-position query, the
// cursor position, and records each DrawAnimatedRects call, since nothing is
// animated on screen. Tests (and later a display target) set what a real
// desktop would report.
//
// Defaults: a 1280 x 1024 screen, a work area that leaves 40 pixels at the
// bottom, minimize animation on, no taskbar that answers ABM_GETTASKBARPOS,
// the cursor at (0, 0).
//
// Thread rules: any thread; the settings have their own lock.
#pragma once

#include <mutex>
#include <vector>

#include "ui/Geometry.h"
#include "ui/Message.h"

// GetSystemMetrics indexes.
constexpr int SM_CXSCREEN = 0;
constexpr int SM_CYSCREEN = 1;
constexpr int SM_CXVSCROLL = 2;
constexpr int SM_CYHSCROLL = 3;
constexpr int SM_CYCAPTION = 4;
constexpr int SM_CXICON = 11;
constexpr int SM_CYICON = 12;
constexpr int SM_CXCURSOR = 13;
constexpr int SM_CYCURSOR = 14;
constexpr int SM_CXSMICON = 49;
constexpr int SM_CYSMICON = 50;

// SystemParametersInfo actions and flags.
constexpr UINT SPI_SETWORKAREA = 0x002F;
constexpr UINT SPI_GETWORKAREA = 0x0030;
constexpr UINT SPI_GETANIMATION = 0x0048;
constexpr UINT SPI_SETANIMATION = 0x0049;
constexpr UINT SPIF_UPDATEINIFILE = 0x0001;
constexpr UINT SPIF_SENDCHANGE = 0x0002;

struct ANIMATIONINFO {
  UINT cbSize = sizeof(ANIMATIONINFO);
  int iMinAnimate = 0;
};

// SHAppBarMessage.
constexpr DWORD ABM_GETTASKBARPOS = 0x00000005;
constexpr UINT ABE_LEFT = 0;
constexpr UINT ABE_TOP = 1;
constexpr UINT ABE_RIGHT = 2;
constexpr UINT ABE_BOTTOM = 3;

struct APPBARDATA {
  DWORD cbSize = sizeof(APPBARDATA);
  HWND hWnd = nullptr;
  UINT uCallbackMessage = 0;
  UINT uEdge = 0;
  RECT rc{};
  LPARAM lParam = 0;
};

// DrawAnimatedRects kinds.
constexpr int IDANI_OPEN = 1;
constexpr int IDANI_CAPTION = 3;

class CDesktop {
 public:
  struct SAnimation {
    HWND hwnd = nullptr;
    int kind = 0;
    RECT from{};
    RECT to{};
  };

  // The process's desktop.
  static CDesktop& Get();

  // Back to the defaults, with no animation recorded.
  void Reset();

  SIZE GetScreenSize() const;
  void SetScreenSize(int width, int height);
  RECT GetWorkArea() const;
  void SetWorkArea(const RECT& area);
  bool GetMinimizeAnimation() const;
  void SetMinimizeAnimation(bool on);

  // What ABM_GETTASKBARPOS reports; false when there is no taskbar.
  bool GetTaskbar(UINT* edge, RECT* rect) const;
  void SetTaskbar(UINT edge, const RECT& rect);
  void RemoveTaskbar();

  POINT GetCursorPos() const;
  void SetCursorPos(POINT point);

  void RecordAnimation(const SAnimation& animation);
  std::vector<SAnimation> GetAnimations() const;

 private:
  CDesktop();

  // m_mutex guards everything below.
  mutable std::mutex m_mutex;
  SIZE m_screen{};
  RECT m_workArea{};
  bool m_minimizeAnimation = true;
  bool m_hasTaskbar = false;
  UINT m_taskbarEdge = ABE_BOTTOM;
  RECT m_taskbar{};
  POINT m_cursor{};
  std::vector<SAnimation> m_animations;
};

// Icon sizes are fixed (32 and 16 pixels), as is the scroll-bar width (17).
int GetSystemMetrics(int index);
// SPI_GETWORKAREA and SPI_SETWORKAREA (`param` a RECT*), SPI_GETANIMATION
// and SPI_SETANIMATION (an ANIMATIONINFO* whose cbSize matches). A set with
// SPIF_SENDCHANGE tells every top-level window with WM_SETTINGCHANGE
// (wParam the action), as the desktop does when the taskbar moves.
BOOL SystemParametersInfo(UINT action, UINT uiParam, void* param, UINT winIni);
// ABM_GETTASKBARPOS only: fills uEdge and rc; FALSE without a taskbar.
UINT_PTR SHAppBarMessage(DWORD message, APPBARDATA* data);
// Records the animation; nothing moves on a headless desktop.
BOOL DrawAnimatedRects(HWND hwnd, int kind, const RECT* from, const RECT* to);
BOOL GetCursorPos(POINT* point);
BOOL SetCursorPos(int x, int y);
