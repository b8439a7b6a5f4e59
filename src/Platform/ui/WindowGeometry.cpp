/*
 * Computes where windows lie and carries out moves, sizes and parent changes. A record's rectangle
 * is relative to the parent's client area, so screen positions come from climbing the parent chain
 * and adding up client origins; ClientPlacement supplies each step of that climb. The changing
 * functions write the window's record first and only then resize or place the surface, send
 * messages and ask for repainting, so a handler that queries the window during WM_SIZE or WM_MOVE
 * gets the new geometry.
 */
#include "ui/WindowGeometry.h"

#include <algorithm>
#include <vector>

#include "ui/Desktop.h"
#include "ui/Paint.h"
#include "ui/WindowState.h"
#include "ui/WindowTable.h"

namespace {

CWindowTable& Windows() { return CWindowTable::Get(); }

// The client area's rectangle in the parent's client coordinates (on the
// screen for a top-level window), and the parent.
bool ClientPlacement(HWND hwnd, RECT* client, HWND* parent) {
  // A child at {10, 20, 110, 80} with a one-pixel border gets the client area {11, 21, 109, 79}.
  // The result is false for a handle the table does not know.
  return Windows().With(hwnd, [&](SWindowRecord& record) {
    const RECT insets = FrameInsets(record);
    *client = RECT{record.rect.left + insets.left, record.rect.top + insets.top, record.rect.right - insets.right,
                   record.rect.bottom - insets.bottom};
    // A window smaller than its frame gets an empty client area instead of one with negative width
    // or height.
    if (client->right < client->left) client->right = client->left;
    if (client->bottom < client->top) client->bottom = client->top;
    *parent = record.parent;
  });
}

// The screen position of the client area's origin.
bool ClientOriginOnScreen(HWND hwnd, POINT* origin) {
  *origin = POINT{};
  // The last step adds the top-level window's own rectangle, which is already on the screen, so
  // the sum ends in screen coordinates.
  while (hwnd) {
    RECT client;
    HWND parent = nullptr;
    if (!ClientPlacement(hwnd, &client, &parent)) return false;
    origin->x += client.left;
    origin->y += client.top;
    hwnd = parent;
  }
  return true;
}

}  // namespace

RECT FrameInsets(const SWindowRecord& record) {
  RECT insets{};
  if (!record.parent) return insets;  // a top-level window's frame is the desktop's
  // The client edge replaces the plain border and is not added to it: with both styles set the
  // frame is 2 pixels, not 3.
  const LONG border = (record.exStyle & WS_EX_CLIENTEDGE) ? 2 : (record.style & WS_BORDER) ? 1 : 0;
  insets = RECT{border, border, border, border};
  // The shown state counts here, not the WS_VSCROLL style, so a scroll bar that is hidden takes no
  // width.
  if (record.verticalScrollShown) insets.right += GetSystemMetrics(SM_CXVSCROLL);
  return insets;
}

void SendSizeAndMove(HWND hwnd) {
  RECT client;
  HWND parent = nullptr;
  bool minimized = false;
  if (!ClientPlacement(hwnd, &client, &parent)) return;
  Windows().With(hwnd, [&](SWindowRecord& record) { minimized = (record.style & WS_MINIMIZE) != 0; });
  const WPARAM kind = minimized ? SIZE_MINIMIZED : SIZE_RESTORED;
  // A minimized window reports a size of 0 by 0 although its record keeps the full rectangle for
  // the restore.
  SendMessage(hwnd, WM_SIZE, kind, minimized ? 0 : MAKELPARAM(RectWidth(client), RectHeight(client)));
  // The position is the client area's, so a bordered child placed at (10, 20) reports (11, 21).
  SendMessage(hwnd, WM_MOVE, 0, MAKELPARAM(client.left, client.top));
}

BOOL GetWindowRect(HWND hwnd, RECT* rect) {
  if (!rect) return FALSE;
  RECT window;
  HWND parent = nullptr;
  if (!Windows().With(hwnd, [&](SWindowRecord& record) {
        window = record.rect;
        parent = record.parent;
      })) {
    return FALSE;
  }
  POINT origin{};
  // The rectangle counts from the parent's client origin, inside the parent's frame, so that
  // origin is added and not the parent's window corner.
  if (parent && !ClientOriginOnScreen(parent, &origin)) return FALSE;
  OffsetRect(&window, origin.x, origin.y);
  *rect = window;
  return TRUE;
}

BOOL GetClientRect(HWND hwnd, RECT* rect) {
  RECT client;
  HWND parent = nullptr;
  if (!rect || !ClientPlacement(hwnd, &client, &parent)) return FALSE;
  *rect = RECT{0, 0, RectWidth(client), RectHeight(client)};
  return TRUE;
}

BOOL ClientToScreen(HWND hwnd, POINT* point) {
  POINT origin;
  if (!point || !ClientOriginOnScreen(hwnd, &origin)) return FALSE;
  point->x += origin.x;
  point->y += origin.y;
  return TRUE;
}

BOOL ScreenToClient(HWND hwnd, POINT* point) {
  POINT origin;
  if (!point || !ClientOriginOnScreen(hwnd, &origin)) return FALSE;
  point->x -= origin.x;
  point->y -= origin.y;
  return TRUE;
}

int MapWindowPoints(HWND from, HWND to, POINT* points, UINT count) {
  POINT fromOrigin{};
  POINT toOrigin{};
  if ((from && !ClientOriginOnScreen(from, &fromOrigin)) || (to && !ClientOriginOnScreen(to, &toOrigin))) return 0;
  // One offset serves all the points, because windows differ only in origin. With origins (111,
  // 71) and (100, 50) it is (11, 21), and the point (1, 2) becomes (12, 23).
  const LONG dx = fromOrigin.x - toOrigin.x;
  const LONG dy = fromOrigin.y - toOrigin.y;
  // With null points the loop is skipped and the offset is still returned. Two windows with equal
  // origins also return 0, so 0 alone does not prove a failure.
  for (UINT i = 0; points && i < count; ++i) {
    points[i].x += dx;
    points[i].y += dy;
  }
  return static_cast<int>(MAKELPARAM(dx, dy));
}

BOOL SetWindowPos(HWND hwnd, HWND, int x, int y, int width, int height, UINT flags) {
  if (!Windows().IsOwnWindow(hwnd)) return FALSE;
  RECT before{};
  RECT after{};
  bool topLevel = false;
  std::shared_ptr<IDrawingSurface> surface;
  Windows().With(hwnd, [&](SWindowRecord& record) {
    before = record.rect;
    after = before;
    // Shifting the whole rectangle keeps the size when only the position changes.
    if (!(flags & SWP_NOMOVE)) OffsetRect(&after, x - before.left, y - before.top);
    if (!(flags & SWP_NOSIZE)) {
      // Sizes count from the corner as already moved, and negative ones become 0.
      after.right = after.left + std::max(0, width);
      after.bottom = after.top + std::max(0, height);
    }
    record.rect = after;
    if (flags & SWP_FRAMECHANGED) record.frameNeedsPaint = true;
    topLevel = record.parent == nullptr;
    surface = record.surface;
  });
  const bool moved = after.left != before.left || after.top != before.top;
  const bool sized = RectWidth(after) != RectWidth(before) || RectHeight(after) != RectHeight(before);
  // The surface has to match the new size before the messages and the redraw below, since handlers
  // may draw.
  if (sized && surface) surface->Resize(RectWidth(after), RectHeight(after));

  if (flags & SWP_SHOWWINDOW) {
    Windows().With(hwnd, [](SWindowRecord& record) { record.style |= WS_VISIBLE; });
  }
  // This runs after the show branch, so hiding wins when both flags are given. A hidden window
  // also gives up the foreground and active roles, if it holds them.
  if (flags & SWP_HIDEWINDOW) {
    Windows().With(hwnd, [](SWindowRecord& record) { record.style &= ~WS_VISIBLE; });
    if (Windows().GetForeground() == hwnd) Windows().SetForeground(nullptr);
    if (Windows().GetActive() == hwnd) Windows().SetActive(nullptr);
  }
  // Visibility is read after the show and hide flags took effect: a window just shown is
  // activated, one just hidden is not.
  if (topLevel && !(flags & SWP_NOACTIVATE) && IsWindowVisible(hwnd)) SetActiveWindow(hwnd);
  if (topLevel && (moved || sized || (flags & (SWP_SHOWWINDOW | SWP_HIDEWINDOW)))) PlaceWindowSurface(hwnd);

  if (moved || sized) SendSizeAndMove(hwnd);
  if (!(flags & SWP_NOREDRAW) && (moved || sized || (flags & (SWP_SHOWWINDOW | SWP_FRAMECHANGED)))) {
    RedrawWindow(hwnd, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_FRAME | RDW_ALLCHILDREN);
    const HWND parent = GetParent(hwnd);
    // The old rectangle is in the parent's client coordinates, so the parent can repaint the place
    // the child has left.
    if (!topLevel && parent && (moved || sized)) InvalidateRect(parent, &before, TRUE);
  }
  return TRUE;
}

BOOL MoveWindow(HWND hwnd, int x, int y, int width, int height, BOOL repaint) {
  return SetWindowPos(hwnd, nullptr, x, y, width, height, SWP_NOZORDER | SWP_NOACTIVATE | (repaint ? 0 : SWP_NOREDRAW));
}

HWND GetParent(HWND hwnd) {
  HWND result = nullptr;
  Windows().With(hwnd, [&](SWindowRecord& record) { result = record.parent ? record.parent : record.owner; });
  return result;
}

HWND SetParent(HWND hwnd, HWND parent) {
  if (!Windows().IsOwnWindow(hwnd) || (parent && !Windows().IsOwnWindow(parent)) || parent == hwnd) return nullptr;
  HWND previous = nullptr;
  RECT rect{};
  Windows().With(hwnd, [&](SWindowRecord& record) {
    previous = record.parent;
    rect = record.rect;
  });
  // Going on with the same parent would list the child again, or give a top-level window a new
  // surface for nothing.
  if (previous == parent) return previous;
  if (previous) {
    Windows().With(previous, [hwnd](SWindowRecord& record) {
      record.children.erase(std::remove(record.children.begin(), record.children.end(), hwnd), record.children.end());
    });
  }
  if (parent) Windows().With(parent, [hwnd](SWindowRecord& record) { record.children.push_back(hwnd); });
  // A top-level window draws on a surface of its own; a child on its parent's.
  std::shared_ptr<IDrawingSurface> surface =
      parent ? nullptr : CreateWindowSurface(hwnd, RectWidth(rect), RectHeight(rect));
  // Parent and surface change together. Moving the null pointer in for a child drops the surface
  // it had as a top-level window.
  Windows().With(hwnd, [&](SWindowRecord& record) {
    record.parent = parent;
    record.surface = std::move(surface);
  });
  if (!parent) PlaceWindowSurface(hwnd);
  RedrawWindow(hwnd, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_FRAME | RDW_ALLCHILDREN);
  // The rectangle's numbers did not change, so they still mark the place it held in the previous
  // parent.
  if (previous) InvalidateRect(previous, &rect, TRUE);
  return previous;
}

bool GetSurfacePlacement(HWND hwnd, std::shared_ptr<IDrawingSurface>* surface, POINT* origin, RECT* visible) {
  RECT client;
  HWND parent = nullptr;
  if (!ClientPlacement(hwnd, &client, &parent)) return false;
  *origin = POINT{};
  *visible = RECT{0, 0, RectWidth(client), RectHeight(client)};
  // Walk up: each parent's client area clips, until the top-level window,
  // whose surface is its client area.
  HWND window = hwnd;
  // The top-level window's own position is never added, since the origin is wanted on its surface
  // and not on the screen.
  while (parent) {
    origin->x += client.left;
    origin->y += client.top;
    RECT parentClient;
    HWND grandParent = nullptr;
    if (!ClientPlacement(parent, &parentClient, &grandParent)) return false;
    // This is the parent's client area seen from the window's own client origin. A 100 by 60 child
    // at (250, 0) in a 300 by 200 parent gives {-250, 0, 50, 200}, which leaves {0, 0, 50, 60}
    // visible.
    RECT parentArea{-origin->x, -origin->y, RectWidth(parentClient) - origin->x, RectHeight(parentClient) - origin->y};
    IntersectRect(visible, visible, &parentArea);
    window = parent;
    client = parentClient;
    parent = grandParent;
  }
  bool found = false;
  Windows().With(window, [&](SWindowRecord& record) {
    *surface = record.surface;
    found = record.surface != nullptr;
  });
  return found;
}

bool IsWindowOnDisplay(HWND hwnd) {
  std::shared_ptr<IDrawingSurface> surface;
  POINT origin{};
  RECT visible{};
  return GetSurfacePlacement(hwnd, &surface, &origin, &visible) && surface->IsOnDisplay();
}

void PlaceWindowSurface(HWND hwnd) {
  std::shared_ptr<IDrawingSurface> surface;
  RECT screen{};
  SSurfaceState state;
  Windows().With(hwnd, [&](SWindowRecord& record) {
    // A child leaves the surface pointer null, so the call does nothing for it.
    if (record.parent) return;
    surface = record.surface;
    screen = record.rect;
    state.visible = (record.style & WS_VISIBLE) && !record.destroying;
    state.minimized = (record.style & WS_MINIMIZE) != 0;
    state.attention = record.attention;
  });
  // The copied shared pointer keeps the surface alive for this call, even if the record lets go of
  // it meanwhile.
  if (surface) surface->Place(screen, state);
}
