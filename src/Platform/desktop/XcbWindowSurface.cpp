#include "desktop/XcbWindowSurface.h"

#include <cairo-xcb.h>

#include <cstdlib>
#include <vector>

#include "desktop/XcbDisplay.h"
#include "ui/Desktop.h"
#include "ui/WindowAttributes.h"
#include "ui/WindowGeometry.h"
#include "ui/WindowState.h"

namespace {

// X's buttons: 1 is the left, 3 the right; the rest (middle, wheel) mean
// nothing to the layer's windows.
constexpr xcb_button_t kLeftButton = 1;
constexpr xcb_button_t kRightButton = 3;

// How many parents lie between `hwnd` and `top`.
int DepthBelow(HWND hwnd, HWND top) {
  int depth = 0;
  while (hwnd && hwnd != top) {
    hwnd = GetParent(hwnd);
    ++depth;
  }
  return depth;
}

}  // namespace

CXcbWindowSurface::CXcbWindowSurface(std::shared_ptr<CXcbDisplay> display, HWND hwnd, int width, int height)
    : m_display(std::move(display)), m_hwnd(hwnd), m_pixels(width, height) {
  xcb_connection_t* connection = m_display->GetConnection();
  xcb_screen_t* screen = m_display->GetScreen();
  const bool popup = (static_cast<DWORD>(GetWindowLong(hwnd, GWL_STYLE)) & WS_POPUP) != 0;
  m_window = xcb_generate_id(connection);
  // No background: every pixel comes from the layer's drawing, so the
  // server never flashes a colour of its own first.
  const uint32_t mask = XCB_CW_BACK_PIXMAP | XCB_CW_OVERRIDE_REDIRECT | XCB_CW_EVENT_MASK;
  const uint32_t values[] = {XCB_BACK_PIXMAP_NONE, popup ? 1u : 0u,
                             XCB_EVENT_MASK_EXPOSURE | XCB_EVENT_MASK_BUTTON_PRESS | XCB_EVENT_MASK_BUTTON_RELEASE |
                                 XCB_EVENT_MASK_POINTER_MOTION | XCB_EVENT_MASK_STRUCTURE_NOTIFY};
  const xcb_void_cookie_t created = xcb_create_window_checked(
      connection, XCB_COPY_FROM_PARENT, m_window, screen->root, 0, 0, static_cast<uint16_t>(std::max(1, width)),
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
  if (!m_mapped) return;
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

void CXcbWindowSurface::Place(const RECT& screen, bool shown) {
  xcb_connection_t* connection = m_display->GetConnection();
  const uint32_t position[] = {static_cast<uint32_t>(screen.left), static_cast<uint32_t>(screen.top)};
  xcb_configure_window(connection, m_window, XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y, position);
  if (shown && !m_mapped) xcb_map_window(connection, m_window);
  if (!shown && m_mapped) xcb_unmap_window(connection, m_window);
  m_mapped = shown;
  xcb_flush(connection);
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
  if (event.detail != kLeftButton && event.detail != kRightButton) return;
  CDesktop::Get().SetCursorPos(POINT{event.root_x, event.root_y});
  POINT at{};
  const HWND target = TargetAt(POINT{event.event_x, event.event_y}, &at);
  if (!target) return;
  const bool left = event.detail == kLeftButton;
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
    m_lastPressAt = POINT{event.root_x, event.root_y};
  }
  WPARAM buttons = 0;
  if ((event.state & XCB_BUTTON_MASK_1) != 0 || (left && pressed)) buttons |= MK_LBUTTON;
  if ((event.state & XCB_BUTTON_MASK_3) != 0 || (!left && pressed)) buttons |= MK_RBUTTON;
  if (!pressed) buttons &= left ? ~MK_LBUTTON : ~MK_RBUTTON;
  PostMessage(target, message, buttons, MAKELPARAM(at.x, at.y));
}

void CXcbWindowSurface::OnMotion(const xcb_motion_notify_event_t& event) {
  CDesktop::Get().SetCursorPos(POINT{event.root_x, event.root_y});
  POINT at{};
  const HWND target = TargetAt(POINT{event.event_x, event.event_y}, &at);
  if (!target) return;
  WPARAM buttons = 0;
  if (event.state & XCB_BUTTON_MASK_1) buttons |= MK_LBUTTON;
  if (event.state & XCB_BUTTON_MASK_3) buttons |= MK_RBUTTON;
  PostMessage(target, WM_MOUSEMOVE, buttons, MAKELPARAM(at.x, at.y));
}

HWND CXcbWindowSurface::TargetAt(POINT client, POINT* targetPoint) const {
  POINT screen = client;
  if (!ClientToScreen(m_hwnd, &screen)) return nullptr;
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
