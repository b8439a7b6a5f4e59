/*
 * Ties the window layer to an X server. Open connects, finds the root visual and notes the calling
 * thread; Attach then installs a surface factory and puts the connection's descriptor into that
 * thread's loop, from where ServeEvents hands events to the surfaces registered by window. Waiting
 * for a reply can pull events into xcb's own queue, where the descriptor no longer shows them, so
 * HasQueuedEvent looks there and keeps what it finds for ServeEvents to take first. Detach undoes
 * Attach, and ServeEvents does the same itself when the connection is lost.
 */
#include "desktop/XcbDisplay.h"

#include <cstdlib>
#include <cstring>
#include <vector>

#include "desktop/XcbWindowSurface.h"
#include "ui/Desktop.h"
#include "ui/DrawingSurface.h"
#include "ui/MessageQueue.h"
#include "win32/Thread.h"

std::shared_ptr<CXcbDisplay> CXcbDisplay::Open(std::string* error) {
  // Built with new because the constructor is private, and held by a shared_ptr from the start
  // because Attach calls weak_from_this.
  std::shared_ptr<CXcbDisplay> display(new CXcbDisplay());
  if (!display->Connect(error)) return nullptr;
  display->m_threadId = GetCurrentThreadId();
  display->PublishDesktopArea();
  return display;
}

CXcbDisplay::~CXcbDisplay() {
  std::free(m_queuedEvent);
  if (m_cairoDevice) {
    // Destroying only drops our reference, and others may remain. Finishing is what cuts the
    // device off from the connection while that is still open.
    cairo_device_finish(m_cairoDevice);
    cairo_device_destroy(m_cairoDevice);
  }
  if (m_connection) xcb_disconnect(m_connection);
}

bool CXcbDisplay::Connect(std::string* error) {
  const char* name = std::getenv("DISPLAY");
  if (!name || !*name) {
    if (error) *error = "DISPLAY is not set";
    return false;
  }
  int screenNumber = 0;
  m_connection = xcb_connect(name, &screenNumber);
  // xcb_connect returns an object even when it fails, and that object must be disconnected too.
  // The pointer is then cleared so the destructor doesn't do it again.
  if (xcb_connection_has_error(m_connection)) {
    if (error) *error = std::string("cannot connect to display ") + name;
    xcb_disconnect(m_connection);
    m_connection = nullptr;
    return false;
  }
  xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(m_connection));
  m_screenNumber = screenNumber;
  // A screen number beyond the last screen runs the iterator out and leaves m_screen null; no
  // visual is found then, and the check below reports it.
  for (int i = 0; screens.rem && i < screenNumber; ++i) xcb_screen_next(&screens);
  m_screen = screens.rem ? screens.data : nullptr;
  for (xcb_depth_iterator_t depths = m_screen ? xcb_screen_allowed_depths_iterator(m_screen) : xcb_depth_iterator_t{};
       m_screen && depths.rem && !m_visual; xcb_depth_next(&depths)) {
    for (xcb_visualtype_iterator_t visuals = xcb_depth_visuals_iterator(depths.data); visuals.rem;
         xcb_visualtype_next(&visuals)) {
      // The inner break leaves only this depth's visuals; the outer loop stops because m_visual is
      // now set.
      if (visuals.data->visual_id == m_screen->root_visual) {
        m_visual = visuals.data;
        break;
      }
    }
  }
  if (!m_visual) {
    if (error) *error = std::string("display ") + name + " has no usable screen";
    return false;
  }
  m_protocolsAtom = InternAtom("WM_PROTOCOLS");
  m_deleteWindowAtom = InternAtom("WM_DELETE_WINDOW");
  return true;
}

xcb_atom_t CXcbDisplay::InternAtom(const char* name) {
  // The 0 asks the server to create a missing atom, so XCB_ATOM_NONE here means the request
  // failed, not that the name is unknown.
  xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(
      m_connection, xcb_intern_atom(m_connection, 0, static_cast<uint16_t>(std::strlen(name)), name), nullptr);
  const xcb_atom_t atom = reply ? reply->atom : static_cast<xcb_atom_t>(XCB_ATOM_NONE);
  std::free(reply);
  return atom;
}

xcb_atom_t CXcbDisplay::Atom(const char* name) {
  auto it = m_atoms.find(name);
  if (it != m_atoms.end()) return it->second;
  const xcb_atom_t atom = InternAtom(name);
  // A failure is not remembered, so the next call asks the server again.
  if (atom != XCB_ATOM_NONE) m_atoms[name] = atom;
  return atom;
}

bool CXcbDisplay::HasWindowManager() {
  // On screen 0 the selection is "WM_S0".
  const std::string selection = "WM_S" + std::to_string(m_screenNumber);
  xcb_get_selection_owner_reply_t* reply = xcb_get_selection_owner_reply(
      m_connection, xcb_get_selection_owner(m_connection, Atom(selection.c_str())), nullptr);
  const bool owned = reply && reply->owner != XCB_WINDOW_NONE;
  std::free(reply);
  return owned;
}

void CXcbDisplay::PublishDesktopArea() {
  CDesktop& desktop = CDesktop::Get();
  desktop.SetScreenSize(m_screen->width_in_pixels, m_screen->height_in_pixels);
  RECT workArea{0, 0, m_screen->width_in_pixels, m_screen->height_in_pixels};
  // _NET_WORKAREA: x, y, width and height for each virtual desktop; the
  // first one stands for all.
  const xcb_atom_t workAreaAtom = InternAtom("_NET_WORKAREA");
  if (workAreaAtom != XCB_ATOM_NONE) {
    xcb_get_property_reply_t* reply = xcb_get_property_reply(
        m_connection, xcb_get_property(m_connection, 0, m_screen->root, workAreaAtom, XCB_ATOM_CARDINAL, 0, 4),
        nullptr);
    // Four 32-bit values make 16 bytes; anything shorter or in another format leaves the whole
    // screen as the work area.
    if (reply && reply->format == 32 && xcb_get_property_value_length(reply) >= 16) {
      const uint32_t* values = static_cast<const uint32_t*>(xcb_get_property_value(reply));
      // From position and size to edges: 0, 24, 1920, 1056 becomes left 0, top 24, right 1920,
      // bottom 1080.
      workArea = RECT{static_cast<LONG>(values[0]), static_cast<LONG>(values[1]),
                      static_cast<LONG>(values[0] + values[2]), static_cast<LONG>(values[1] + values[3])};
    }
    std::free(reply);
  }
  desktop.SetWorkArea(workArea);
  xcb_query_pointer_reply_t* pointer =
      xcb_query_pointer_reply(m_connection, xcb_query_pointer(m_connection, m_screen->root), nullptr);
  if (pointer) desktop.SetCursorPos(POINT{pointer->root_x, pointer->root_y});
  std::free(pointer);
}

void CXcbDisplay::Attach() {
  if (m_waitCookie) return;
  // The factory is kept outside this object, so it holds only a weak reference and does not keep
  // the display alive.
  std::weak_ptr<CXcbDisplay> weak = weak_from_this();
  const DWORD threadId = m_threadId;
  SetWindowSurfaceFactory([weak, threadId](HWND hwnd, int width, int height) -> std::shared_ptr<IDrawingSurface> {
    std::shared_ptr<CXcbDisplay> display = weak.lock();
    if (!display || GetCurrentThreadId() != threadId) return nullptr;  // headless
    auto surface = std::make_shared<CXcbWindowSurface>(display, hwnd, width, height);
    // A surface that could not be shown is dropped, and null leaves the window headless.
    return surface->IsShown() ? surface : nullptr;
  });
  // Both callbacks use a plain `this`, so Detach has to run before the last reference to the
  // display goes.
  m_waitCookie = AddWaitFd(
      xcb_get_file_descriptor(m_connection), POLLIN, [this](int, short) { ServeEvents(); },
      [this] { return HasQueuedEvent(); });
  // Replies read during opening may have brought events along.
  ServeEvents();
}

void CXcbDisplay::Detach() {
  if (!m_waitCookie) return;
  SetWindowSurfaceFactory(nullptr);
  RemoveWaitFd(m_waitCookie);
  m_waitCookie = 0;
}

void CXcbDisplay::AddSurface(xcb_window_t window, CXcbWindowSurface* surface) { m_surfaces[window] = surface; }

void CXcbDisplay::KeepCairoDevice(cairo_device_t* device) {
  // The first device is kept and later calls change nothing.
  if (!m_cairoDevice && device) m_cairoDevice = cairo_device_reference(device);
}

void CXcbDisplay::RemoveSurface(xcb_window_t window) { m_surfaces.erase(window); }

bool CXcbDisplay::HasQueuedEvent() {
  // Polling takes the event off xcb's queue, so it is held here until ServeEvents handles it. At
  // most one is held at a time.
  if (!m_queuedEvent) m_queuedEvent = xcb_poll_for_queued_event(m_connection);
  return m_queuedEvent != nullptr;
}

void CXcbDisplay::ServeEvents() {
  for (;;) {
    xcb_generic_event_t* event = m_queuedEvent ? m_queuedEvent : xcb_poll_for_event(m_connection);
    m_queuedEvent = nullptr;
    if (!event) break;
    xcb_window_t window = XCB_WINDOW_NONE;
    // The top bit marks events sent by another client; masking it off handles those like the
    // server's own.
    switch (event->response_type & 0x7F) {
      case XCB_EXPOSE:
        window = reinterpret_cast<xcb_expose_event_t*>(event)->window;
        break;
      case XCB_BUTTON_PRESS:
      case XCB_BUTTON_RELEASE:
        // Press and release share one structure, as do focus in and focus out below.
        window = reinterpret_cast<xcb_button_press_event_t*>(event)->event;
        break;
      case XCB_MOTION_NOTIFY:
        window = reinterpret_cast<xcb_motion_notify_event_t*>(event)->event;
        break;
      case XCB_LEAVE_NOTIFY:
        window = reinterpret_cast<xcb_leave_notify_event_t*>(event)->event;
        break;
      case XCB_REPARENT_NOTIFY:
        window = reinterpret_cast<xcb_reparent_notify_event_t*>(event)->window;
        break;
      case XCB_CLIENT_MESSAGE:
        window = reinterpret_cast<xcb_client_message_event_t*>(event)->window;
        break;
      case XCB_PROPERTY_NOTIFY:
        window = reinterpret_cast<xcb_property_notify_event_t*>(event)->window;
        break;
      case XCB_FOCUS_IN:
      case XCB_FOCUS_OUT:
        window = reinterpret_cast<xcb_focus_in_event_t*>(event)->event;
        break;
      case XCB_CONFIGURE_NOTIFY:
        window = reinterpret_cast<xcb_configure_notify_event_t*>(event)->window;
        break;
      default:
        break;  // the rest (map, errors of requests nobody waits for) needs nothing
    }
    // Looked up afresh for every event, because handling one may remove surfaces. Events for
    // windows without a surface are dropped.
    auto it = m_surfaces.find(window);
    if (it != m_surfaces.end()) it->second->HandleEvent(event);
    std::free(event);
  }
  if (xcb_connection_has_error(m_connection)) {
    // The server is gone: its descriptor would report ready for ever.
    RemoveWaitFd(m_waitCookie);
    m_waitCookie = 0;
    SetWindowSurfaceFactory(nullptr);
    return;
  }
  // Requests made while handling events sit in xcb's buffer until they are flushed.
  xcb_flush(m_connection);
}
