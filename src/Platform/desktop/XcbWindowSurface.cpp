#include "desktop/XcbWindowSurface.h"

#include <cairo-xcb.h>
#include <errno.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "desktop/XcbDisplay.h"
#include "ui/Desktop.h"
#include "ui/Icon.h"
#include "ui/WindowAttributes.h"
#include "ui/WindowGeometry.h"
#include "ui/WindowState.h"

namespace {

// X's buttons: 1 is the left, 3 the right, 4 and 5 a notch of the wheel
// away from the person and towards them; the middle one means nothing to
// the layer's windows.
constexpr xcb_button_t kLeftButton = 1;
constexpr xcb_button_t kRightButton = 3;
constexpr xcb_button_t kWheelAway = 4;
constexpr xcb_button_t kWheelToward = 5;

// ICCCM's window states (WM_HINTS initial_state, WM_STATE) and hint flags.
constexpr uint32_t kNormalState = 1;
constexpr uint32_t kIconicState = 3;
constexpr uint32_t kInputHint = 1;
constexpr uint32_t kStateHint = 2;
constexpr uint32_t kUrgencyHint = 256;
constexpr uint32_t kUSPosition = 1;
constexpr uint32_t kPPosition = 4;
constexpr uint32_t kPMinSize = 16;
constexpr uint32_t kPMaxSize = 32;
constexpr uint32_t kPWinGravity = 512;
// The frame functions and decorations a window offers (_MOTIF_WM_HINTS).
constexpr uint32_t kMotifFunctions = 1;
constexpr uint32_t kMotifDecorations = 2;
constexpr uint32_t kFunctionResize = 2;
constexpr uint32_t kFunctionMove = 4;
constexpr uint32_t kFunctionMinimize = 8;
constexpr uint32_t kFunctionMaximize = 16;
constexpr uint32_t kFunctionClose = 32;
constexpr uint32_t kDecorBorder = 2;
constexpr uint32_t kDecorResize = 4;
constexpr uint32_t kDecorTitle = 8;
constexpr uint32_t kDecorMenu = 16;
constexpr uint32_t kDecorMinimize = 32;
constexpr uint32_t kDecorMaximize = 64;
// _NET_WM_STATE's actions.
constexpr uint32_t kNetStateRemove = 0;
constexpr uint32_t kNetStateAdd = 1;
// A request's source: an application.
constexpr uint32_t kSourceApplication = 1;

// A popup without a caption (a tooltip, a menu) comes and goes with what a
// person does; everything else is the window manager's.
bool IsTransient(DWORD style) { return (style & WS_POPUP) && (style & WS_CAPTION) != WS_CAPTION; }

// The window's X window, when it has one on this display.
xcb_window_t XWindowOf(HWND hwnd) {
  std::shared_ptr<IDrawingSurface> surface;
  POINT origin{};
  RECT visible{};
  if (!hwnd || !GetSurfacePlacement(hwnd, &surface, &origin, &visible)) return XCB_WINDOW_NONE;
  auto* shown = dynamic_cast<CXcbWindowSurface*>(surface.get());
  return shown ? shown->GetXWindow() : static_cast<xcb_window_t>(XCB_WINDOW_NONE);
}

void SetAtoms(xcb_connection_t* connection, xcb_window_t window, xcb_atom_t property,
              const std::vector<xcb_atom_t>& atoms) {
  xcb_change_property(connection, XCB_PROP_MODE_REPLACE, window, property, XCB_ATOM_ATOM, 32,
                      static_cast<uint32_t>(atoms.size()), atoms.data());
}

// The window's icons (WM_SETICON's big and small) as _NET_WM_ICON holds
// them: for each, its width, its height, then its pixels row by row, each
// alpha, red, green and blue from the high byte down. Empty without icons.
std::vector<uint32_t> NetWmIcon(HWND hwnd) {
  std::vector<uint32_t> value;
  for (WPARAM kind : {ICON_BIG, ICON_SMALL}) {
    CImage image;
    const auto icon = reinterpret_cast<HICON>(SendMessage(hwnd, WM_GETICON, kind, 0));
    if (!icon || !GetIconImage(icon, &image) || !image.IsValid()) continue;
    value.push_back(static_cast<uint32_t>(image.GetWidth()));
    value.push_back(static_cast<uint32_t>(image.GetHeight()));
    const uint8_t* pixel = image.GetPixels();  // blue, green, red, alpha
    for (int i = 0; i < image.GetWidth() * image.GetHeight(); ++i, pixel += 4) {
      value.push_back(static_cast<uint32_t>(pixel[3]) << 24 | static_cast<uint32_t>(pixel[2]) << 16 |
                      static_cast<uint32_t>(pixel[1]) << 8 | pixel[0]);
    }
  }
  return value;
}

// Which side of the screen, along one axis, a window from `low` to `high`
// keeps its frame on: 0 the low edge, 1 the centre, 2 the high edge.
int Side(LONG low, LONG high, int screen) {
  const LONG twiceCentre = low + high;
  if (std::abs(twiceCentre - screen) <= 2) return 1;
  return twiceCentre > screen ? 2 : 0;
}

// The ICCCM gravity that keeps the frame of a window at `rect` on the side
// of the nearer screen edges: north-west (1) to south-east (9), row by row.
uint32_t GravityFor(const RECT& rect) {
  const int across = Side(rect.left, rect.right, GetSystemMetrics(SM_CXSCREEN));
  const int down = Side(rect.top, rect.bottom, GetSystemMetrics(SM_CYSCREEN));
  return static_cast<uint32_t>(XCB_GRAVITY_NORTH_WEST + 3 * down + across);
}

// How many parents lie between `hwnd` and `top`; -1 when `top` is none of
// them.
int DepthBelow(HWND hwnd, HWND top) {
  int depth = 0;
  while (hwnd && hwnd != top) {
    hwnd = GetParent(hwnd);
    ++depth;
  }
  return hwnd ? depth : -1;
}

}  // namespace

CXcbWindowSurface::CXcbWindowSurface(std::shared_ptr<CXcbDisplay> display, HWND hwnd, int width, int height)
    : m_display(std::move(display)), m_hwnd(hwnd), m_pixels(width, height) {
  xcb_connection_t* connection = m_display->GetConnection();
  xcb_screen_t* screen = m_display->GetScreen();
  m_managed = !IsTransient(static_cast<DWORD>(GetWindowLong(hwnd, GWL_STYLE)));
  GetWindowRect(hwnd, &m_placed);
  m_window = xcb_generate_id(connection);
  // No background: every pixel comes from the layer's drawing, so the
  // server never flashes a colour of its own first.
  const uint32_t mask = XCB_CW_BACK_PIXMAP | XCB_CW_OVERRIDE_REDIRECT | XCB_CW_EVENT_MASK;
  const uint32_t values[] = {XCB_BACK_PIXMAP_NONE, m_managed ? 0u : 1u,
                             XCB_EVENT_MASK_EXPOSURE | XCB_EVENT_MASK_BUTTON_PRESS | XCB_EVENT_MASK_BUTTON_RELEASE |
                                 XCB_EVENT_MASK_POINTER_MOTION | XCB_EVENT_MASK_LEAVE_WINDOW |
                                 XCB_EVENT_MASK_STRUCTURE_NOTIFY | XCB_EVENT_MASK_PROPERTY_CHANGE |
                                 XCB_EVENT_MASK_FOCUS_CHANGE};
  const xcb_void_cookie_t created = xcb_create_window_checked(
      connection, XCB_COPY_FROM_PARENT, m_window, screen->root, static_cast<int16_t>(m_placed.left),
      static_cast<int16_t>(m_placed.top), static_cast<uint16_t>(std::max(1, width)),
      static_cast<uint16_t>(std::max(1, height)), 0, XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, mask, values);
  if (xcb_generic_error_t* error = xcb_request_check(connection, created)) {
    std::free(error);
    m_window = XCB_WINDOW_NONE;
    return;
  }
  // The window manager asks before closing, so the layer's window decides.
  const xcb_atom_t deleteWindow = m_display->GetDeleteWindowAtom();
  xcb_change_property(connection, XCB_PROP_MODE_REPLACE, m_window, m_display->GetProtocolsAtom(), XCB_ATOM_ATOM, 32, 1,
                      &deleteWindow);
  char title[256] = {};
  const int length = GetWindowText(hwnd, title, sizeof(title));
  xcb_change_property(connection, XCB_PROP_MODE_REPLACE, m_window, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 8,
                      static_cast<uint32_t>(length), title);
  if (m_managed) SetManagedProperties(connection);
  m_target =
      cairo_xcb_surface_create(connection, m_window, m_display->GetVisual(), std::max(1, width), std::max(1, height));
  m_display->KeepCairoDevice(cairo_surface_get_device(m_target));
  m_display->AddSurface(m_window, this);
}

CXcbWindowSurface::~CXcbWindowSurface() {
  if (m_target) cairo_surface_destroy(m_target);
  if (m_window == XCB_WINDOW_NONE) return;
  m_display->RemoveSurface(m_window);
  xcb_destroy_window(m_display->GetConnection(), m_window);
  xcb_flush(m_display->GetConnection());
}

bool CXcbWindowSurface::Resize(int width, int height) {
  if (!m_pixels.Resize(width, height)) return false;
  const uint32_t size[] = {static_cast<uint32_t>(std::max(1, width)), static_cast<uint32_t>(std::max(1, height))};
  xcb_configure_window(m_display->GetConnection(), m_window, XCB_CONFIG_WINDOW_WIDTH | XCB_CONFIG_WINDOW_HEIGHT, size);
  cairo_xcb_surface_set_size(m_target, std::max(1, width), std::max(1, height));
  xcb_flush(m_display->GetConnection());
  return true;
}

void CXcbWindowSurface::Present(const RECT& rect) {
  // Until the window is mapped nothing can be seen; its first Expose shows
  // everything drawn by then.
  if (m_state != EXState::Normal) return;
  cairo_t* cr = cairo_create(m_target);
  cairo_rectangle(cr, rect.left, rect.top, RectWidth(rect), RectHeight(rect));
  cairo_clip(cr);
  cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
  cairo_set_source_surface(cr, m_pixels.GetCairoSurface(), 0, 0);
  cairo_paint(cr);
  cairo_destroy(cr);
  cairo_surface_flush(m_target);
  xcb_flush(m_display->GetConnection());
}

void CXcbWindowSurface::Place(const RECT& screen, const SSurfaceState& state) {
  xcb_connection_t* connection = m_display->GetConnection();
  if (screen.left != m_placed.left || screen.top != m_placed.top) {
    // The program's own place for the window, framed as a new one is.
    m_placedByManager = false;
    const uint32_t position[] = {static_cast<uint32_t>(screen.left), static_cast<uint32_t>(screen.top)};
    xcb_configure_window(connection, m_window, XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y, position);
  }
  m_placed = screen;
  const EXState wanted = !state.visible ? EXState::Withdrawn : state.minimized ? EXState::Iconic : EXState::Normal;
  // A window that goes from the screen loses the pointer at once.
  if (wanted != EXState::Normal) LeavePointer(nullptr);
  if (wanted != m_state) ChangeState(wanted);
  if (state.attention != m_urgent) SetUrgent(state.attention);
  xcb_flush(connection);
}

void CXcbWindowSurface::SetManagedProperties(xcb_connection_t* connection) {
  const DWORD style = static_cast<DWORD>(GetWindowLong(m_hwnd, GWL_STYLE));
  char title[256] = {};
  const int length = GetWindowText(m_hwnd, title, sizeof(title));
  xcb_change_property(connection, XCB_PROP_MODE_REPLACE, m_window, m_display->Atom("_NET_WM_NAME"),
                      m_display->Atom("UTF8_STRING"), 8, static_cast<uint32_t>(length), title);
  // WM_CLASS: the instance and the class, each ending in a zero.
  const std::string name = program_invocation_short_name;
  const std::string windowClass = name + '\0' + "Zembla" + '\0';
  xcb_change_property(connection, XCB_PROP_MODE_REPLACE, m_window, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 8,
                      static_cast<uint32_t>(windowClass.size()), windowClass.data());
  // Who the window is, so that the window manager can tell a process that
  // stopped answering: the process id goes with the machine's name.
  char host[256] = {};
  if (::gethostname(host, sizeof(host) - 1) == 0) {
    xcb_change_property(connection, XCB_PROP_MODE_REPLACE, m_window, XCB_ATOM_WM_CLIENT_MACHINE, XCB_ATOM_STRING, 8,
                        static_cast<uint32_t>(std::strlen(host)), host);
    const uint32_t pid = static_cast<uint32_t>(::getpid());
    xcb_change_property(connection, XCB_PROP_MODE_REPLACE, m_window, m_display->Atom("_NET_WM_PID"), XCB_ATOM_CARDINAL,
                        32, 1, &pid);
  }
  const std::vector<uint32_t> icons = NetWmIcon(m_hwnd);
  if (!icons.empty()) {
    xcb_change_property(connection, XCB_PROP_MODE_REPLACE, m_window, m_display->Atom("_NET_WM_ICON"), XCB_ATOM_CARDINAL,
                        32, static_cast<uint32_t>(icons.size()), icons.data());
  }

  // Where the window manager is to put it (see PlaceForMapping); the size
  // is fixed unless the window has a sizing border.
  const int width = RectWidth(m_placed);
  const int height = RectHeight(m_placed);
  const SPlacement placement =
      m_mapping.gravity != 0 ? m_mapping : SPlacement{m_placed.left, m_placed.top, GravityFor(m_placed)};
  const uint32_t gravity = placement.gravity;
  const bool sizable = (style & WS_THICKFRAME) != 0;
  uint32_t hints[18] = {};
  hints[0] = kUSPosition | kPPosition | kPWinGravity | (sizable ? 0 : kPMinSize | kPMaxSize);
  hints[1] = static_cast<uint32_t>(placement.x);
  hints[2] = static_cast<uint32_t>(placement.y);
  hints[3] = static_cast<uint32_t>(width);
  hints[4] = static_cast<uint32_t>(height);
  hints[5] = hints[7] = static_cast<uint32_t>(width);
  hints[6] = hints[8] = static_cast<uint32_t>(height);
  hints[17] = gravity;
  xcb_change_property(connection, XCB_PROP_MODE_REPLACE, m_window, XCB_ATOM_WM_NORMAL_HINTS, XCB_ATOM_WM_SIZE_HINTS, 32,
                      18, hints);

  // The frame offers what the styles do; the title bar moves it.
  uint32_t functions = kFunctionMove;
  uint32_t decorations = kDecorBorder | kDecorTitle;
  if (style & WS_SYSMENU) {
    functions |= kFunctionClose;
    decorations |= kDecorMenu;
  }
  if (style & WS_MINIMIZEBOX) {
    functions |= kFunctionMinimize;
    decorations |= kDecorMinimize;
  }
  if ((style & WS_MAXIMIZEBOX) && !(style & WS_POPUP)) {
    functions |= kFunctionMaximize;
    decorations |= kDecorMaximize;
  }
  if (sizable) {
    functions |= kFunctionResize;
    decorations |= kDecorResize;
  }
  const uint32_t motif[5] = {kMotifFunctions | kMotifDecorations, functions, decorations, 0, 0};
  const xcb_atom_t motifAtom = m_display->Atom("_MOTIF_WM_HINTS");
  xcb_change_property(connection, XCB_PROP_MODE_REPLACE, m_window, motifAtom, motifAtom, 32, 5, motif);

  // An owned window is a dialog over its owner.
  const HWND owner = GetParent(m_hwnd);
  const xcb_window_t ownerWindow = XWindowOf(owner);
  if (ownerWindow != XCB_WINDOW_NONE) {
    xcb_change_property(connection, XCB_PROP_MODE_REPLACE, m_window, XCB_ATOM_WM_TRANSIENT_FOR, XCB_ATOM_WINDOW, 32, 1,
                        &ownerWindow);
  }
  SetAtoms(connection, m_window, m_display->Atom("_NET_WM_WINDOW_TYPE"),
           {m_display->Atom(owner ? "_NET_WM_WINDOW_TYPE_DIALOG" : "_NET_WM_WINDOW_TYPE_NORMAL")});
  WriteHints(false, false);
}

CXcbWindowSurface::SPlacement CXcbWindowSurface::PlaceForMapping() {
  // A place the window manager gave (the person moved the window) is the
  // window's own, not its frame's: it is kept as it stands, so the window
  // comes back where it was left.
  if (m_placedByManager) return SPlacement{m_placed.left, m_placed.top, XCB_GRAVITY_STATIC};
  // The program's place: the frame is kept on the side of the nearer screen
  // edges, so a window set in a corner stays in it. A window centred on an
  // axis is centred with its frame; window managers read the centre gravity
  // differently, so the frame's widths are asked for and the window is put
  // where its frame is centred.
  const uint32_t gravity = GravityFor(m_placed);
  const int across = static_cast<int>(gravity - XCB_GRAVITY_NORTH_WEST) % 3;
  const int down = static_cast<int>(gravity - XCB_GRAVITY_NORTH_WEST) / 3;
  uint32_t frame[4] = {};  // left, right, top, bottom
  if ((across != 1 && down != 1) || !AskFrameExtents(frame)) return SPlacement{m_placed.left, m_placed.top, gravity};
  // The window inside its frame: the frame's near edge, or its centre, where
  // the window's was put.
  const auto inside = [](int side, LONG low, uint32_t before, uint32_t after) {
    const auto near = static_cast<LONG>(before);
    const auto far = static_cast<LONG>(after);
    return side == 0 ? low + near : side == 2 ? low - far : low + (near - far) / 2;
  };
  return SPlacement{inside(across, m_placed.left, frame[0], frame[1]), inside(down, m_placed.top, frame[2], frame[3]),
                    XCB_GRAVITY_STATIC};
}

bool CXcbWindowSurface::AskFrameExtents(uint32_t extents[4]) {
  xcb_connection_t* connection = m_display->GetConnection();
  const xcb_atom_t property = m_display->Atom("_NET_FRAME_EXTENTS");
  xcb_client_message_event_t request{};
  request.response_type = XCB_CLIENT_MESSAGE;
  request.format = 32;
  request.window = m_window;
  request.type = m_display->Atom("_NET_REQUEST_FRAME_EXTENTS");
  xcb_send_event(connection, 0, m_display->GetScreen()->root,
                 XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                 reinterpret_cast<const char*>(&request));
  xcb_flush(connection);
  // The window manager answers at once when it answers at all; a window
  // manager that does not is waited for only a moment.
  const auto deadline = std::chrono::steady_clock::now() + kFrameExtentsWait;
  for (;;) {
    xcb_get_property_reply_t* reply = xcb_get_property_reply(
        connection, xcb_get_property(connection, 0, m_window, property, XCB_ATOM_CARDINAL, 0, 4), nullptr);
    const bool answered = reply && reply->format == 32 && xcb_get_property_value_length(reply) == 16;
    if (answered) std::memcpy(extents, xcb_get_property_value(reply), 16);
    std::free(reply);
    if (answered) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

void CXcbWindowSurface::WriteHints(bool iconic, bool urgent) {
  uint32_t hints[9] = {};
  hints[0] = kInputHint | kStateHint | (urgent ? kUrgencyHint : 0);
  hints[1] = 1;  // the window takes the keyboard
  hints[2] = iconic ? kIconicState : kNormalState;
  xcb_change_property(m_display->GetConnection(), XCB_PROP_MODE_REPLACE, m_window, XCB_ATOM_WM_HINTS, XCB_ATOM_WM_HINTS,
                      32, 9, hints);
}

void CXcbWindowSurface::ChangeState(EXState state) {
  xcb_connection_t* connection = m_display->GetConnection();
  const xcb_window_t root = m_display->GetScreen()->root;
  const EXState before = m_state;
  m_state = state;
  m_awaitedWmState = 0;
  const bool windowManager = m_managed && m_display->HasWindowManager();
  if (state == EXState::Withdrawn) {
    xcb_unmap_window(connection, m_window);
    if (windowManager) {
      // An iconic window is not mapped: the window manager hears of the
      // withdrawal from this synthetic notice alone.
      xcb_unmap_notify_event_t unmap{};
      unmap.response_type = XCB_UNMAP_NOTIFY;
      unmap.event = root;
      unmap.window = m_window;
      xcb_send_event(connection, 0, root, XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                     reinterpret_cast<const char*>(&unmap));
    }
    return;
  }
  if (!windowManager && state == EXState::Iconic) {
    // No task bar to show it on, and nothing that could bring it back.
    if (before == EXState::Normal) xcb_unmap_window(connection, m_window);
    return;
  }
  if (windowManager) m_awaitedWmState = state == EXState::Iconic ? kIconicState : kNormalState;
  if (windowManager && before == EXState::Normal) {
    // A mapped window is minimized on request (ICCCM's WM_CHANGE_STATE).
    xcb_client_message_event_t change{};
    change.response_type = XCB_CLIENT_MESSAGE;
    change.format = 32;
    change.window = m_window;
    change.type = m_display->Atom("WM_CHANGE_STATE");
    change.data.data32[0] = kIconicState;
    xcb_send_event(connection, 0, root, XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                   reinterpret_cast<const char*>(&change));
    return;
  }
  if (before == EXState::Withdrawn && m_managed) {
    // The window manager reads these as it takes the window: where the
    // window is when it is mapped, and how to frame it from there.
    m_mapping = windowManager ? PlaceForMapping() : SPlacement{};
    if (m_mapping.gravity != 0) {
      const uint32_t position[] = {static_cast<uint32_t>(m_mapping.x), static_cast<uint32_t>(m_mapping.y)};
      xcb_configure_window(connection, m_window, XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y, position);
    }
    SetManagedProperties(connection);
    WriteHints(state == EXState::Iconic, m_urgent);
    std::vector<xcb_atom_t> states;
    if (state == EXState::Iconic) states.push_back(m_display->Atom("_NET_WM_STATE_HIDDEN"));
    if (m_urgent) states.push_back(m_display->Atom("_NET_WM_STATE_DEMANDS_ATTENTION"));
    if (GetParent(m_hwnd) && !IsWindowEnabled(GetParent(m_hwnd))) {
      states.push_back(m_display->Atom("_NET_WM_STATE_MODAL"));
    }
    SetAtoms(connection, m_window, m_display->Atom("_NET_WM_STATE"), states);
  }
  // Mapping shows a withdrawn window in the state of its hints, and brings
  // an iconic one back.
  xcb_map_window(connection, m_window);
  if (m_mapping.gravity != 0 && (m_mapping.x != m_placed.left || m_mapping.y != m_placed.top)) {
    // Moved inside its frame: the layer hears where the window is, as it
    // hears the window manager's moves.
    OffsetRect(&m_placed, m_mapping.x - m_placed.left, m_mapping.y - m_placed.top);
    m_placedByManager = true;
    SetWindowPos(m_hwnd, nullptr, m_placed.left, m_placed.top, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
  }
}

void CXcbWindowSurface::SetUrgent(bool urgent) {
  m_urgent = urgent;
  if (!m_managed) return;
  WriteHints(m_state == EXState::Iconic, urgent);
  if (m_state != EXState::Withdrawn) SendNetState(urgent, m_display->Atom("_NET_WM_STATE_DEMANDS_ATTENTION"));
}

void CXcbWindowSurface::SendNetState(bool add, xcb_atom_t state) {
  xcb_client_message_event_t change{};
  change.response_type = XCB_CLIENT_MESSAGE;
  change.format = 32;
  change.window = m_window;
  change.type = m_display->Atom("_NET_WM_STATE");
  change.data.data32[0] = add ? kNetStateAdd : kNetStateRemove;
  change.data.data32[1] = state;
  change.data.data32[3] = kSourceApplication;
  const xcb_window_t root = m_display->GetScreen()->root;
  xcb_send_event(m_display->GetConnection(), 0, root,
                 XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                 reinterpret_cast<const char*>(&change));
}

void CXcbWindowSurface::OnWindowManagerState() {
  xcb_connection_t* connection = m_display->GetConnection();
  const xcb_atom_t wmState = m_display->Atom("WM_STATE");
  xcb_get_property_reply_t* reply =
      xcb_get_property_reply(connection, xcb_get_property(connection, 0, m_window, wmState, wmState, 0, 1), nullptr);
  uint32_t value = 0;
  if (reply && reply->format == 32 && xcb_get_property_value_length(reply) >= 4) {
    value = *static_cast<const uint32_t*>(xcb_get_property_value(reply));
  }
  std::free(reply);
  if (m_awaitedWmState != 0) {
    // The window manager has not yet done what was asked: what it says
    // until then is older than the request.
    if (value != m_awaitedWmState) return;
    m_awaitedWmState = 0;
    return;
  }
  // The person minimized the window from its frame, or restored it from the
  // task bar.
  if (value == kIconicState && m_state == EXState::Normal) {
    m_state = EXState::Iconic;
    SendMessage(m_hwnd, WM_SYSCOMMAND, SC_MINIMIZE, 0);
  } else if (value == kNormalState && m_state == EXState::Iconic) {
    m_state = EXState::Normal;
    SendMessage(m_hwnd, WM_SYSCOMMAND, SC_RESTORE, 0);
  }
}

void CXcbWindowSurface::OnConfigure(const xcb_configure_notify_event_t& event) {
  // Only the window manager's own notices (sent, in root coordinates) say
  // where the frame put the window; the server's are relative to the frame.
  // One sent before the window is in its frame (a window manager answering
  // the question of the frame's widths), or as the window manager lets go
  // of a withdrawn window, says nothing of where the person sees it.
  if (!m_managed || !(event.response_type & 0x80) || !m_framed || m_state == EXState::Withdrawn) return;
  if (event.x == m_placed.left && event.y == m_placed.top) return;
  OffsetRect(&m_placed, event.x - m_placed.left, event.y - m_placed.top);
  m_placedByManager = true;
  SetWindowPos(m_hwnd, nullptr, event.x, event.y, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

void CXcbWindowSurface::OnFocus(const xcb_focus_in_event_t& event, bool focused) {
  // A grab (a menu, a drag) lends the focus for a moment; it stays ours.
  if (event.mode == XCB_NOTIFY_MODE_GRAB || event.mode == XCB_NOTIFY_MODE_UNGRAB) return;
  if (event.detail == XCB_NOTIFY_DETAIL_POINTER) return;
  if (focused && m_state != EXState::Withdrawn && IsIconic(m_hwnd)) {
    // Only a restored window takes the keyboard: the window manager restored
    // it, whether or not its WM_STATE has told so yet.
    m_state = EXState::Normal;
    m_awaitedWmState = kNormalState;
    SendMessage(m_hwnd, WM_SYSCOMMAND, SC_RESTORE, 0);
  }
  SetWindowFocusFromDesktop(m_hwnd, focused);
}

void CXcbWindowSurface::HandleEvent(const xcb_generic_event_t* event) {
  switch (event->response_type & 0x7F) {
    case XCB_EXPOSE: {
      const auto* expose = reinterpret_cast<const xcb_expose_event_t*>(event);
      Present(RECT{expose->x, expose->y, expose->x + expose->width, expose->y + expose->height});
      break;
    }
    case XCB_BUTTON_PRESS:
      OnButton(*reinterpret_cast<const xcb_button_press_event_t*>(event), true);
      break;
    case XCB_BUTTON_RELEASE:
      OnButton(*reinterpret_cast<const xcb_button_press_event_t*>(event), false);
      break;
    case XCB_MOTION_NOTIFY:
      OnMotion(*reinterpret_cast<const xcb_motion_notify_event_t*>(event));
      break;
    case XCB_LEAVE_NOTIFY: {
      const auto* leave = reinterpret_cast<const xcb_leave_notify_event_t*>(event);
      // Another client's grab (a menu of its own, the window manager's
      // move) lends the pointer for a moment: it is still over the window.
      if (leave->mode == XCB_NOTIFY_MODE_GRAB) break;
      CDesktop::Get().SetCursorPos(POINT{leave->root_x, leave->root_y});
      LeavePointer(nullptr);
      break;
    }
    case XCB_PROPERTY_NOTIFY:
      if (reinterpret_cast<const xcb_property_notify_event_t*>(event)->atom == m_display->Atom("WM_STATE")) {
        OnWindowManagerState();
      }
      break;
    case XCB_FOCUS_IN:
      OnFocus(*reinterpret_cast<const xcb_focus_in_event_t*>(event), true);
      break;
    case XCB_FOCUS_OUT:
      OnFocus(*reinterpret_cast<const xcb_focus_in_event_t*>(event), false);
      break;
    case XCB_CONFIGURE_NOTIFY:
      OnConfigure(*reinterpret_cast<const xcb_configure_notify_event_t*>(event));
      break;
    case XCB_REPARENT_NOTIFY:
      m_framed = reinterpret_cast<const xcb_reparent_notify_event_t*>(event)->parent != m_display->GetScreen()->root;
      break;
    case XCB_CLIENT_MESSAGE: {
      const auto* message = reinterpret_cast<const xcb_client_message_event_t*>(event);
      if (message->type == m_display->GetProtocolsAtom() && message->format == 32 &&
          message->data.data32[0] == m_display->GetDeleteWindowAtom()) {
        PostMessage(m_hwnd, WM_CLOSE, 0, 0);
      }
      break;
    }
    default:
      break;
  }
}

void CXcbWindowSurface::OnButton(const xcb_button_press_event_t& event, bool pressed) {
  const bool wheel = event.detail == kWheelAway || event.detail == kWheelToward;
  if (event.detail != kLeftButton && event.detail != kRightButton && !wheel) return;
  // A disabled window (the owner of an open message box) takes no clicks.
  if (!IsWindowEnabled(m_hwnd)) return;
  const POINT screen{event.root_x, event.root_y};
  CDesktop::Get().SetCursorPos(screen);
  POINT at{};
  const HWND target = TargetAt(POINT{event.event_x, event.event_y}, &at);
  if (!target) return;
  if (wheel) {
    // One notch a press; its release means nothing.
    if (pressed) {
      const int delta = event.detail == kWheelAway ? WHEEL_DELTA : -WHEEL_DELTA;
      PostMessage(target, WM_MOUSEWHEEL, MAKEWPARAM(Buttons(event.state, event.detail, pressed), delta),
                  MAKELPARAM(screen.x, screen.y));
    }
    return;
  }
  const bool left = event.detail == kLeftButton;
  if (left && pressed && target != GetCapture() &&
      SendMessage(target, WM_NCHITTEST, 0, MAKELPARAM(screen.x, screen.y)) == HTVSCROLL) {
    // The window's own scroll bar, not its client area. Sent, not posted: a
    // press on the thumb takes the mouse capture, which must hold for the
    // moves and the release that follow it in this same batch of events.
    SendMessage(target, WM_NCLBUTTONDOWN, static_cast<WPARAM>(HTVSCROLL), MAKELPARAM(screen.x, screen.y));
    return;
  }
  UINT message = left ? (pressed ? WM_LBUTTONDOWN : WM_LBUTTONUP) : (pressed ? WM_RBUTTONDOWN : WM_RBUTTONUP);
  if (left && pressed) {
    // A third quick press starts a new pair, as on Win32.
    const bool twice = !m_lastPressWasDouble && target == m_lastPressTarget &&
                       event.time - m_lastPressTime <= kDoubleClickMs &&
                       std::abs(event.root_x - m_lastPressAt.x) <= kDoubleClickDistance &&
                       std::abs(event.root_y - m_lastPressAt.y) <= kDoubleClickDistance;
    if (twice) message = WM_LBUTTONDBLCLK;
    m_lastPressWasDouble = twice;
    m_lastPressTarget = target;
    m_lastPressTime = event.time;
    m_lastPressAt = screen;
  }
  Deliver(target, message, Buttons(event.state, event.detail, pressed), MAKELPARAM(at.x, at.y));
}

void CXcbWindowSurface::Deliver(HWND target, UINT message, WPARAM wParam, LPARAM lParam) {
  // The window that holds the capture hears its mouse at once: the release
  // that lets the capture go must do so before the next event of this batch
  // is routed.
  if (target == GetCapture()) {
    SendMessage(target, message, wParam, lParam);
  } else {
    PostMessage(target, message, wParam, lParam);
  }
}

WPARAM CXcbWindowSurface::Buttons(uint16_t state, xcb_button_t changed, bool pressed) {
  WPARAM buttons = 0;
  if (state & XCB_BUTTON_MASK_1) buttons |= MK_LBUTTON;
  if (state & XCB_BUTTON_MASK_3) buttons |= MK_RBUTTON;
  // X gives the state before the event: the button that changed is set
  // from the event itself.
  const WPARAM button = changed == kLeftButton ? MK_LBUTTON : changed == kRightButton ? MK_RBUTTON : 0;
  return pressed ? buttons | button : buttons & ~button;
}

void CXcbWindowSurface::OnMotion(const xcb_motion_notify_event_t& event) {
  CDesktop::Get().SetCursorPos(POINT{event.root_x, event.root_y});
  POINT at{};
  const HWND target = TargetAt(POINT{event.event_x, event.event_y}, &at);
  if (!target) return;
  LeavePointer(target);
  Deliver(target, WM_MOUSEMOVE, Buttons(event.state, 0, false), MAKELPARAM(at.x, at.y));
}

void CXcbWindowSurface::LeavePointer(HWND next) {
  if (m_pointerWindow == next) return;
  // The window the pointer was over hears that it left, as after Win32's
  // TrackMouseEvent, so that what it shows for the pointer (a tooltip) goes.
  if (m_pointerWindow && IsWindow(m_pointerWindow)) PostMessage(m_pointerWindow, WM_MOUSELEAVE, 0, 0);
  m_pointerWindow = next;
}

HWND CXcbWindowSurface::TargetAt(POINT client, POINT* targetPoint) const {
  POINT screen = client;
  if (!ClientToScreen(m_hwnd, &screen)) return nullptr;
  // A window of this one that holds the mouse capture (a scroll bar's thumb
  // being dragged) takes the mouse wherever it is.
  const HWND capture = GetCapture();
  if (capture && DepthBelow(capture, m_hwnd) >= 0) {
    *targetPoint = screen;
    ScreenToClient(capture, targetPoint);
    return capture;
  }
  struct SSearch {
    HWND top;
    POINT screen;
    HWND best;
    int bestDepth;
  } search{m_hwnd, screen, m_hwnd, 0};
  // Children come before their own children and later siblings lie on top,
  // so the deepest window under the point, the last of equals, is the one a
  // person sees there.
  EnumChildWindows(
      m_hwnd,
      [](HWND child, LPARAM lParam) -> BOOL {
        auto* search = reinterpret_cast<SSearch*>(lParam);
        RECT rect;
        if (!IsWindowVisible(child) || !GetWindowRect(child, &rect) || !PtInRect(&rect, search->screen)) return TRUE;
        const int depth = DepthBelow(child, search->top);
        if (depth >= search->bestDepth) {
          search->best = child;
          search->bestDepth = depth;
        }
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&search));
  *targetPoint = screen;
  ScreenToClient(search.best, targetPoint);
  return search.best;
}
