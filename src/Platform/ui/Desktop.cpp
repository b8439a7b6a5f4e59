/*
 * Keeps one process-wide set of desktop settings behind a mutex and answers the Win32-style free
 * functions from it. The member functions hold the lock only while they copy values in or out, so
 * callers get copies and not references into the shared state. The free functions that take
 * pointers check them before touching the settings. A changed setting is stored first and
 * broadcast after the lock is released, so a window handling WM_SETTINGCHANGE can read the new
 * value without deadlock.
 */
#include "ui/Desktop.h"

#include "ui/Window.h"

namespace {

constexpr int kDefaultScreenWidth = 1280;
constexpr int kDefaultScreenHeight = 1024;
constexpr int kDefaultTaskbarSpace = 40;

}  // namespace

CDesktop& CDesktop::Get() {
  // Never destroyed: windows may ask for metrics while static destructors run.
  static CDesktop* desktop = new CDesktop();
  return *desktop;
}

// Shares one list of defaults with Reset, so a new desktop and a reset one cannot differ.
CDesktop::CDesktop() { Reset(); }

void CDesktop::Reset() {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_screen = SIZE{kDefaultScreenWidth, kDefaultScreenHeight};
  // The bottom edge comes out as 1024 - 40 = 984.
  m_workArea = RECT{0, 0, kDefaultScreenWidth, kDefaultScreenHeight - kDefaultTaskbarSpace};
  m_minimizeAnimation = true;
  m_hasTaskbar = false;
  m_taskbarEdge = ABE_BOTTOM;
  m_taskbar = RECT{};
  m_cursor = POINT{};
  m_animations.clear();
}

SIZE CDesktop::GetScreenSize() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_screen;
}

void CDesktop::SetScreenSize(int width, int height) {
  std::lock_guard<std::mutex> lock(m_mutex);
  // The work area is stored separately and does not follow: after a change to 1920 x 1080 it still
  // ends at 984 until SetWorkArea is called.
  m_screen = SIZE{width, height};
}

RECT CDesktop::GetWorkArea() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_workArea;
}

void CDesktop::SetWorkArea(const RECT& area) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_workArea = area;
}

bool CDesktop::GetMinimizeAnimation() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_minimizeAnimation;
}

void CDesktop::SetMinimizeAnimation(bool on) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_minimizeAnimation = on;
}

bool CDesktop::GetTaskbar(UINT* edge, RECT* rect) const {
  std::lock_guard<std::mutex> lock(m_mutex);
  // Without a taskbar both outputs are left untouched; with one, either pointer may be null when
  // the caller needs only the other value.
  if (!m_hasTaskbar) return false;
  if (edge) *edge = m_taskbarEdge;
  if (rect) *rect = m_taskbar;
  return true;
}

void CDesktop::SetTaskbar(UINT edge, const RECT& rect) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_hasTaskbar = true;
  m_taskbarEdge = edge;
  m_taskbar = rect;
}

void CDesktop::RemoveTaskbar() {
  std::lock_guard<std::mutex> lock(m_mutex);
  // The old edge and rectangle stay stored, but GetTaskbar checks this flag before it reads them.
  m_hasTaskbar = false;
}

POINT CDesktop::GetCursorPos() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_cursor;
}

void CDesktop::SetCursorPos(POINT point) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_cursor = point;
}

void CDesktop::RecordAnimation(const SAnimation& animation) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_animations.push_back(animation);
}

std::vector<CDesktop::SAnimation> CDesktop::GetAnimations() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_animations;
}

int GetSystemMetrics(int index) {
  switch (index) {
    case SM_CXSCREEN:
      return CDesktop::Get().GetScreenSize().cx;
    case SM_CYSCREEN:
      return CDesktop::Get().GetScreenSize().cy;
    case SM_CXVSCROLL:
    case SM_CYHSCROLL:
      return 17;
    case SM_CYCAPTION:
      return 23;
    case SM_CXICON:
    case SM_CYICON:
    case SM_CXCURSOR:
    case SM_CYCURSOR:
      return 32;
    case SM_CXSMICON:
    case SM_CYSMICON:
      return 16;
    default:
      return 0;
  }
}

BOOL SystemParametersInfo(UINT action, UINT, void* param, UINT winIni) {
  if (!param) return FALSE;
  CDesktop& desktop = CDesktop::Get();
  switch (action) {
    case SPI_GETWORKAREA:
      *static_cast<RECT*>(param) = desktop.GetWorkArea();
      return TRUE;
    case SPI_SETWORKAREA:
      desktop.SetWorkArea(*static_cast<const RECT*>(param));
      // Successful sets leave the switch here to reach the broadcast below, while gets return at
      // once, so SPIF_SENDCHANGE has no effect on a get.
      break;
    case SPI_GETANIMATION: {
      auto* info = static_cast<ANIMATIONINFO*>(param);
      // The caller's size must match exactly before the structure is written to.
      if (info->cbSize != sizeof(ANIMATIONINFO)) return FALSE;
      info->iMinAnimate = desktop.GetMinimizeAnimation() ? 1 : 0;
      return TRUE;
    }
    case SPI_SETANIMATION: {
      const auto* info = static_cast<const ANIMATIONINFO*>(param);
      if (info->cbSize != sizeof(ANIMATIONINFO)) return FALSE;
      desktop.SetMinimizeAnimation(info->iMinAnimate != 0);
      break;
    }
    default:
      return FALSE;
  }
  if (winIni & SPIF_SENDCHANGE) SendNotifyMessage(HWND_BROADCAST, WM_SETTINGCHANGE, action, 0);
  return TRUE;
}

UINT_PTR SHAppBarMessage(DWORD message, APPBARDATA* data) {
  if (message != ABM_GETTASKBARPOS || !data) return FALSE;
  return CDesktop::Get().GetTaskbar(&data->uEdge, &data->rc) ? TRUE : FALSE;
}

BOOL DrawAnimatedRects(HWND hwnd, int kind, const RECT* from, const RECT* to) {
  if (!from || !to) return FALSE;
  // The rectangles are copied into the record, so the caller's may go out of scope afterwards.
  CDesktop::Get().RecordAnimation(CDesktop::SAnimation{hwnd, kind, *from, *to});
  return TRUE;
}

BOOL GetCursorPos(POINT* point) {
  if (!point) return FALSE;
  *point = CDesktop::Get().GetCursorPos();
  return TRUE;
}

BOOL SetCursorPos(int x, int y) {
  CDesktop::Get().SetCursorPos(POINT{x, y});
  return TRUE;
}
