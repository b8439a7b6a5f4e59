// CXcbDisplay: the X display the window layer shows its top-level windows
// on. Opened from the thread that owns the windows (the program's main
// thread), it makes the surface of each top-level window that thread
// creates from then on an X window (CXcbWindowSurface), serves the display
// connection from that thread's message loop, and turns what a person does
// in those windows into the layer's messages: clicks, double clicks, moves
// of the mouse and the window manager's close request.
//
// Opening also tells the layer's desktop the screen's size, its work area
// (the window manager's, when it publishes one) and where the mouse is.
//
// Without a display (DISPLAY unset, or a server that does not answer),
// Open fails and the headless layer serves alone.
//
// Thread rules: the thread that opened it, for everything; windows of other
// threads stay headless.
#pragma once

#include <cairo.h>
#include <xcb/xcb.h>

#include <map>
#include <memory>
#include <string>

#include "ui/Window.h"

class CXcbWindowSurface;

class CXcbDisplay : public std::enable_shared_from_this<CXcbDisplay> {
 public:
  // Opens the display named by DISPLAY. Null, with the reason in `error`,
  // when there is none to open.
  static std::shared_ptr<CXcbDisplay> Open(std::string* error);

  CXcbDisplay(const CXcbDisplay&) = delete;
  CXcbDisplay& operator=(const CXcbDisplay&) = delete;
  // Disconnects; every surface has let go of it by then.
  ~CXcbDisplay();

  // Makes the surfaces of this thread's new top-level windows X windows, and
  // serves the connection from this thread's loop. Windows made before keep
  // their headless surfaces.
  void Attach();
  // Back to headless surfaces for new windows; the connection is no longer
  // served. Windows still shown keep their X windows until they go.
  void Detach();

  xcb_connection_t* GetConnection() const { return m_connection; }
  xcb_screen_t* GetScreen() const { return m_screen; }
  xcb_visualtype_t* GetVisual() const { return m_visual; }
  xcb_atom_t GetProtocolsAtom() const { return m_protocolsAtom; }
  xcb_atom_t GetDeleteWindowAtom() const { return m_deleteWindowAtom; }
  // The atom of `name`, asked of the server once and then remembered.
  xcb_atom_t Atom(const char* name);
  // Whether a window manager runs on the screen now (it owns WM_Sn).
  bool HasWindowManager();

  // For CXcbWindowSurface: the surfaces whose X events this display hands on,
  // and cairo's device for the connection, which must be finished before
  // the connection closes (cairo keeps its state per connection address).
  void AddSurface(xcb_window_t window, CXcbWindowSurface* surface);
  void KeepCairoDevice(cairo_device_t* device);
  void RemoveSurface(xcb_window_t window);

  // Handles every event that has arrived.
  void ServeEvents();
  // Whether an event waits that the connection read while waiting for a
  // reply (drawing, geometry): the descriptor no longer reports it, so the
  // thread's loop asks here before it waits.
  bool HasQueuedEvent();

 private:
  CXcbDisplay() = default;
  bool Connect(std::string* error);
  xcb_atom_t InternAtom(const char* name);
  // The screen size and the work area the window manager gives, for the
  // layer's desktop settings.
  void PublishDesktopArea();

  xcb_connection_t* m_connection = nullptr;  // owned
  xcb_screen_t* m_screen = nullptr;          // in the connection's setup
  xcb_visualtype_t* m_visual = nullptr;      // the screen's root visual
  xcb_atom_t m_protocolsAtom = XCB_ATOM_NONE;
  xcb_atom_t m_deleteWindowAtom = XCB_ATOM_NONE;
  cairo_device_t* m_cairoDevice = nullptr;  // a reference of ours, or null
  int m_screenNumber = 0;
  std::map<std::string, xcb_atom_t> m_atoms;
  DWORD m_threadId = 0;
  int m_waitCookie = 0;
  // Taken from the connection's queue by HasQueuedEvent; served first.
  xcb_generic_event_t* m_queuedEvent = nullptr;
  // Not owned: each surface removes itself before it goes.
  std::map<xcb_window_t, CXcbWindowSurface*> m_surfaces;
};
