// CXcbWindowSurface: a top-level window's surface on an X display. The
// window layer draws into its pixels exactly as into the headless surface
// (it holds one); what is presented, and what the server asks to be shown
// again, is copied onto an X window of the client area's size, which
// follows the layer's window in place and show state.
//
// A person's input in the X window becomes the layer's messages, posted to
// the deepest visible window under the mouse (a list box in the popup, for
// instance) in its client coordinates: WM_MOUSEMOVE, WM_LBUTTONDOWN and
// WM_LBUTTONUP (a second press within the double-click time and distance
// is WM_LBUTTONDBLCLK, as for a class that takes double clicks), the same
// for the right button, and the window manager's close request as
// WM_CLOSE to the top-level window, whose procedure decides what closing
// means.
//
// A popup window (WS_POPUP) is placed where the layer puts it, outside the
// window manager's control, as menus and notifications are; other windows
// are managed.
//
// Thread rules: the display's thread.
#pragma once

#include <xcb/xcb.h>

#include <memory>

#include "ui/ImageSurface.h"

class CXcbDisplay;

class CXcbWindowSurface : public IDrawingSurface {
 public:
  // Win32's defaults for telling a double click from two clicks.
  static constexpr uint32_t kDoubleClickMs = 500;
  static constexpr int kDoubleClickDistance = 4;

  CXcbWindowSurface(std::shared_ptr<CXcbDisplay> display, HWND hwnd, int width, int height);
  CXcbWindowSurface(const CXcbWindowSurface&) = delete;
  CXcbWindowSurface& operator=(const CXcbWindowSurface&) = delete;
  ~CXcbWindowSurface() override;

  // Whether the X window could be made; the surface is unusable otherwise.
  bool IsShown() const { return m_window != XCB_WINDOW_NONE && m_target != nullptr; }
  xcb_window_t GetXWindow() const { return m_window; }

  // IDrawingSurface
  int GetWidth() const override { return m_pixels.GetWidth(); }
  int GetHeight() const override { return m_pixels.GetHeight(); }
  cairo_surface_t* GetCairoSurface() override { return m_pixels.GetCairoSurface(); }
  bool Resize(int width, int height) override;
  void Present(const RECT& rect) override;
  void Place(const RECT& screen, bool shown) override;

  // For CXcbDisplay: an event for this X window.
  void HandleEvent(const xcb_generic_event_t* event);

 private:
  void OnButton(const xcb_button_press_event_t& event, bool pressed);
  void OnMotion(const xcb_motion_notify_event_t& event);
  // The deepest visible window under the client point, and the point in its
  // client area.
  HWND TargetAt(POINT client, POINT* targetPoint) const;

  const std::shared_ptr<CXcbDisplay> m_display;
  const HWND m_hwnd;
  CImageSurface m_pixels;
  xcb_window_t m_window = XCB_WINDOW_NONE;
  cairo_surface_t* m_target = nullptr;  // owned: cairo's view of m_window
  bool m_mapped = false;
  // The last left press, to tell a double click.
  HWND m_lastPressTarget = nullptr;
  uint32_t m_lastPressTime = 0;
  POINT m_lastPressAt{};
  bool m_lastPressWasDouble = false;
};
