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
// for the right button, a notch of the wheel as WM_MOUSEWHEEL, a press on a
// window's scroll bar as WM_NCLBUTTONDOWN (HTVSCROLL), WM_MOUSELEAVE to the
// window the pointer leaves (for another, or off the window, or when the
// window goes from the screen), and the window manager's close request as
// WM_CLOSE to the top-level window, whose procedure decides what closing
// means. A window that holds the mouse capture takes the mouse messages
// wherever the pointer is.
//
// A popup window without a caption (a tooltip, a menu) is placed where the
// layer puts it, outside the window manager's control. Every other window
// is the window manager's: framed, titled with its text and shown with its
// icons, its process and machine, first placed where the layer put it (the
// frame kept on the side of the nearer screen edges, or centred with the
// window), moved, minimized and closed from its frame, shown again where
// the person left it, its frame offering only what its styles do (a
// minimize box, a close box, a sizing border). An owned window is a dialog
// over its owner, modal while the owner is disabled.
//
// Its show state is carried to the window manager: minimized is iconic
// (on the task bar, ICCCM's initial state and WM_CHANGE_STATE), asking for
// attention is the urgency hint and _NET_WM_STATE_DEMANDS_ATTENTION; what
// the window manager does from the frame or the task bar (minimize,
// restore) reaches the window as WM_SYSCOMMAND, and the keyboard focus
// makes it the foreground window. Without a window manager a minimized
// window is not mapped: nothing could show it again.
//
// Thread rules: the display's thread.
#pragma once

#include <xcb/xcb.h>

#include <chrono>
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
  void Place(const RECT& screen, const SSurfaceState& state) override;
  bool IsOnDisplay() const override { return IsShown(); }

  // For CXcbDisplay: an event for this X window.
  void HandleEvent(const xcb_generic_event_t* event);

 private:
  // What the X server and its window manager hold of the window.
  enum class EXState { Withdrawn, Normal, Iconic };

  // Where a managed window is mapped and the gravity that frames it there.
  struct SPlacement {
    LONG x = 0;
    LONG y = 0;
    uint32_t gravity = 0;  // 0: none worked out yet
  };
  // How long the window manager is given to say how wide its frame is.
  static constexpr std::chrono::milliseconds kFrameExtentsWait{100};

  void SetManagedProperties(xcb_connection_t* connection);
  // Where the window is mapped so that it shows where it was put (see the
  // comments inside).
  SPlacement PlaceForMapping();
  // The widths of the frame the window manager will give the window (left,
  // right, top, bottom), asked for before it is mapped; false when the
  // window manager does not say within kFrameExtentsWait.
  bool AskFrameExtents(uint32_t extents[4]);
  void WriteHints(bool iconic, bool urgent);
  void ChangeState(EXState state);
  void SetUrgent(bool urgent);
  // Asks the window manager to add or remove a _NET_WM_STATE of a mapped
  // window.
  void SendNetState(bool add, xcb_atom_t state);
  void OnWindowManagerState();
  void OnConfigure(const xcb_configure_notify_event_t& event);
  void OnFocus(const xcb_focus_in_event_t& event, bool focused);
  void OnButton(const xcb_button_press_event_t& event, bool pressed);
  void OnMotion(const xcb_motion_notify_event_t& event);
  // The pointer is now over `next` (null: none of this window's); the
  // window it was over before hears WM_MOUSELEAVE.
  void LeavePointer(HWND next);
  // Hands a mouse message to its window: sent to the one holding the mouse
  // capture, posted to any other.
  static void Deliver(HWND target, UINT message, WPARAM wParam, LPARAM lParam);
  // The mouse messages' wParam: the buttons held after the event.
  static WPARAM Buttons(uint16_t state, xcb_button_t changed, bool pressed);
  // The deepest visible window under the client point, and the point in its
  // client area.
  HWND TargetAt(POINT client, POINT* targetPoint) const;

  const std::shared_ptr<CXcbDisplay> m_display;
  const HWND m_hwnd;
  CImageSurface m_pixels;
  xcb_window_t m_window = XCB_WINDOW_NONE;
  cairo_surface_t* m_target = nullptr;  // owned: cairo's view of m_window
  bool m_managed = false;
  EXState m_state = EXState::Withdrawn;
  bool m_urgent = false;
  // The WM_STATE the window manager is asked to reach; 0 when nothing is
  // asked.
  uint32_t m_awaitedWmState = 0;
  RECT m_placed{};  // where the window was asked to be, or reported to be
  // Whether m_placed is where the window manager put the window (after a
  // person moved it), rather than where the program asked for it.
  bool m_placedByManager = false;
  SPlacement m_mapping;   // the placement of the last mapping
  bool m_framed = false;  // in the window manager's frame
  // The last left press, to tell a double click.
  HWND m_lastPressTarget = nullptr;
  uint32_t m_lastPressTime = 0;
  POINT m_lastPressAt{};
  bool m_lastPressWasDouble = false;
  HWND m_pointerWindow = nullptr;  // the window the pointer is over
};
