/*
 * Keeps each window as a record in the shared window table, found by handle, and runs messages
 * through the record's chain of procedures. SendMessage and DispatchMessage enter at the front of
 * the chain; an object that leaves a message unhandled passes it one level down, until the class
 * default or DefWindowProc answers. Creation adds the record and attaches its objects before
 * sending WM_CREATE; destruction marks the record first and removes it last. Procedures run after
 * the table callback has returned and may destroy their own window, so the code looks the handle
 * up again after such calls.
 */
#include "ui/Window.h"

#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "ui/DeviceContext.h"
#include "ui/Paint.h"
#include "ui/ScrollBar.h"
#include "ui/WindowAttributes.h"
#include "ui/WindowClass.h"
#include "ui/WindowGeometry.h"
#include "ui/WindowState.h"
#include "ui/WindowTable.h"
#include "win32/Thread.h"

namespace {

CWindowTable& Windows() { return CWindowTable::Get(); }

// The procedure at `depth` from the front, or false when the chain is
// shorter (the class default runs next).
bool ProcedureAt(HWND hwnd, size_t depth, SWindowProcedure* entry, WNDPROC* classDefault, bool* exists) {
  bool found = false;
  *exists = Windows().With(hwnd, [&](SWindowRecord& record) {
    *classDefault = record.classDefault;
    // The last entry pushed is the front of the chain. With three entries, depth 0 reads index 2,
    // depth 2 reads index 0, and depth 3 finds none.
    if (depth < record.procedures.size()) {
      *entry = record.procedures[record.procedures.size() - 1 - depth];
      found = true;
    }
  });
  return found;
}

// Runs one entry of the chain. An object that returns FALSE leads through CallBelow back here at a
// greater depth, so the walk down the chain is a recursion that ends at the default handling.
LRESULT CallFrom(HWND hwnd, size_t depth, UINT message, WPARAM wParam, LPARAM lParam) {
  SWindowProcedure entry;
  WNDPROC classDefault = nullptr;
  bool exists = false;
  if (!ProcedureAt(hwnd, depth, &entry, &classDefault, &exists)) {
    // A window that is gone gets no default handling, only 0.
    if (!exists) return 0;
    return classDefault ? classDefault(hwnd, message, wParam, lParam) : DefWindowProc(hwnd, message, wParam, lParam);
  }
  // A plain procedure ends the walk: its result is final, and it has to call the default handling
  // itself if it wants it.
  if (entry.procedure) return entry.procedure(hwnd, message, wParam, lParam);
  // `entry` holds the control's object alive through the call, even if the
  // call destroys its window.
  LRESULT result = 0;
  if (entry.object->ProcessWindowMessage(hwnd, message, wParam, lParam, result)) return result;
  // The place below is searched again by object, not taken as depth + 1, because the call may have
  // changed the chain. If the object at depth 0 let another one subclass the window, it now stands
  // at depth 1 and the next entry is at depth 2.
  return CallBelow(hwnd, entry.object, message, wParam, lParam);
}

// Destroys windows owned by `hwnd` (not its children).
void DestroyOwnedWindows(HWND hwnd) {
  // The handles are collected before the first one is destroyed, since each destruction changes
  // the table. Windows already on their way out are left to the call that is destroying them.
  std::vector<HWND> owned =
      Windows().Find([hwnd](HWND, const SWindowRecord& record) { return record.owner == hwnd && !record.destroying; });
  for (HWND window : owned) DestroyWindow(window);
}

// The last step of destruction: the record goes, with its timers, its
// posted messages and its objects' hold on it.
void RemoveWindow(HWND hwnd) {
  // The queue belongs to the calling thread, so it is cleaned only for that thread's own window; a
  // CWindowObject destructor can get here from another thread. This has to come before Remove,
  // while the record can still tell whose window it is.
  if (Windows().IsOwnWindow(hwnd)) {
    CMessageQueue& queue = GetThreadMessageQueue();
    queue.KillWindowTimers(hwnd);
    queue.DiscardWindowMessages(hwnd);
  }
  SWindowRecord removed;
  // Only the call that takes the record out goes on, so the objects are detached and the font
  // deleted once.
  if (!Windows().Remove(hwnd, &removed)) return;
  for (SWindowProcedure& procedure : removed.procedures) {
    if (procedure.object) WindowObjectAccess::Detach(procedure.object);
  }
  // Only ownedFont is deleted. A font set with WM_SETFONT is kept in another field and stays with
  // whoever set it.
  if (removed.ownedFont) DeleteObject(removed.ownedFont);
  // The parent shows what the window covered.
  if (removed.parent && (removed.style & WS_VISIBLE)) InvalidateRect(removed.parent, &removed.rect, TRUE);
}

// Sending needs both the request and a window of the calling thread. Another thread's window gets
// the message posted even when `send` is true.
void PostOrSend(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam, bool send) {
  if (send && Windows().IsOwnWindow(hwnd)) {
    SendMessage(hwnd, message, wParam, lParam);
  } else {
    PostMessage(hwnd, message, wParam, lParam);
  }
}

// The windows a broadcast reaches: top-level ones, not message windows.
std::vector<HWND> TopLevelWindows() {
  // An owned window has an owner but no parent, so it counts as top-level here.
  return Windows().Find(
      [](HWND, const SWindowRecord& record) { return !record.parent && !record.messageOnly && !record.destroying; });
}

// Copies at most `size` - 1 characters and a terminator, and reports the count without the
// terminator: "Hello" with size 4 gives "Hel" and 3. With no buffer or size 0 it leaves `copied`
// as the caller set it. That early return also keeps size - 1 from wrapping around.
void CopyText(const std::string& text, WPARAM size, LPARAM buffer, LRESULT* copied) {
  char* out = reinterpret_cast<char*>(buffer);
  if (!out || size == 0) return;
  const size_t count = std::min<size_t>(text.size(), size - 1);
  std::memcpy(out, text.data(), count);
  out[count] = '\0';
  *copied = static_cast<LRESULT>(count);
}

// The system brush and colours a control is drawn with by default.
LRESULT DefaultControlColor(WPARAM hdc, bool listBox) {
  // The text background and the returned brush use the same colour index, so the cells behind the
  // text match the filled area around them.
  const int face = listBox ? COLOR_WINDOW : COLOR_BTNFACE;
  SetTextColor(reinterpret_cast<HDC>(hdc), GetSysColor(COLOR_WINDOWTEXT));
  SetBkColor(reinterpret_cast<HDC>(hdc), GetSysColor(face));
  return reinterpret_cast<LRESULT>(GetSysColorBrush(face));
}

// Makes the window and tells it: WM_CREATE (-1 undoes the creation), then,
// for a window with a place on the screen, WM_SIZE and WM_MOVE and showing
// it when asked.
HWND CreateAndAnnounce(const SWindowCreation& creation, CWindowObject* object) {
  const HWND hwnd = MakeWindow(creation, object);
  if (!hwnd) return nullptr;
  // The window is already in the table with its objects attached, so a WM_CREATE handler can use
  // the handle like that of a finished window.
  if (CallWindowChain(hwnd, WM_CREATE, 0, 0) == -1) {
    DestroyWindow(hwnd);
    return nullptr;
  }
  // A WM_CREATE handler may have destroyed the window without returning -1, so the handle is
  // checked before it is given out. Message windows are finished here.
  if (creation.messageOnly || !IsWindow(hwnd)) return IsWindow(hwnd) ? hwnd : nullptr;
  SendSizeAndMove(hwnd);
  // The style is taken from the request, because MakeWindow strips WS_VISIBLE from the record. The
  // size and move handlers may have destroyed the window too, hence the new check.
  if (IsWindow(hwnd) && (creation.style & WS_VISIBLE)) ShowWindow(hwnd, SW_SHOW);
  return IsWindow(hwnd) ? hwnd : nullptr;
}

// Where `screen` lies in the window: its client area, its vertical scroll
// bar, the rest of its frame, or outside it.
LRESULT HitTest(HWND hwnd, POINT screen) {
  RECT window;
  // An unknown window also gives HTNOWHERE.
  if (!GetWindowRect(hwnd, &window) || !PtInRect(&window, screen)) return HTNOWHERE;
  POINT at = screen;
  ScreenToClient(hwnd, &at);
  RECT area;
  // Both rectangles are tested against the client coordinates in `at`, not the screen point, and
  // the client area wins if they overlap.
  if (GetClientRect(hwnd, &area) && PtInRect(&area, at)) return HTCLIENT;
  if (GetScrollBarRect(hwnd, &area) && PtInRect(&area, at)) return HTVSCROLL;
  return HTBORDER;
}

}  // namespace

// Builds the record and adds it to the table without sending any message. Each refusal comes
// before Add, so a null result leaves no window behind.
HWND MakeWindow(const SWindowCreation& creation, CWindowObject* object) {
  if (object && object->GetHwnd()) return nullptr;
  SWindowClassInfo info;
  // An empty class name skips the lookup and leaves `info` as constructed.
  if (!creation.className.empty() && !FindWindowClass(creation.className.c_str(), &info)) return nullptr;
  const bool child = (creation.style & WS_CHILD) != 0;
  if (child && !creation.parent) return nullptr;
  // This holds for an owner as well as a parent. DestroyWindow works only on a window's own
  // thread, so a parent or owner on another thread could not take this window down with it.
  if (creation.parent && !Windows().IsOwnWindow(creation.parent)) return nullptr;
  GetThreadMessageQueue();  // posted messages need the thread's queue

  SWindowRecord record;
  record.threadId = GetCurrentThreadId();
  record.className = info.name;
  record.classDefault = info.classDefault;
  record.classBackground = info.background;
  record.text = creation.text;
  record.style = creation.style & ~(WS_VISIBLE | WS_MINIMIZE);  // shown after creation
  record.exStyle = creation.exStyle;
  // A window without WS_CHILD gets id 0, whatever the caller passed.
  record.id = child ? creation.id : 0;
  // The one `parent` argument becomes either the parent or the owner, never both. Children are
  // destroyed after WM_DESTROY, owned windows before it.
  record.parent = child ? creation.parent : nullptr;
  record.owner = child ? nullptr : creation.parent;
  record.rect = creation.rect;
  record.messageOnly = creation.messageOnly;
  // The push order sets the calling order. The class's procedure or control goes in first and the
  // creating object last, so the object sees messages first, then the control, then the class
  // default.
  if (info.procedure) record.procedures.push_back(SWindowProcedure{nullptr, nullptr, info.procedure});
  if (info.factory) {
    std::shared_ptr<CWindowObject> control = info.factory();
    // The record shares ownership of a control made by the factory. The entries for `object` and
    // for subclassing objects hold nothing, so their creators must keep them alive.
    if (control) record.procedures.push_back(SWindowProcedure{control.get(), control, nullptr});
  }
  if (object) record.procedures.push_back(SWindowProcedure{object, nullptr, nullptr});

  const HWND hwnd = Windows().Add(std::move(record));
  // The objects can be attached only now, because Add is what yields the handle. SubclassWindow
  // passes true where this passes false.
  Windows().With(hwnd, [hwnd](SWindowRecord& added) {
    for (SWindowProcedure& procedure : added.procedures) {
      if (procedure.object) WindowObjectAccess::Attach(procedure.object, hwnd, false);
    }
  });
  // Children and message windows get no surface of their own.
  if (!child && !creation.messageOnly) {
    // A width or height below zero is raised to 0 before the surface is made.
    std::shared_ptr<IDrawingSurface> surface = CreateWindowSurface(hwnd, std::max<LONG>(0, RectWidth(creation.rect)),
                                                                   std::max<LONG>(0, RectHeight(creation.rect)));
    Windows().With(hwnd, [&](SWindowRecord& added) { added.surface = std::move(surface); });
  }
  return hwnd;
}

// Does not check the thread itself: SendMessage and DispatchMessage do so before calling, and
// creation and destruction already run on the window's thread.
LRESULT CallWindowChain(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  return CallFrom(hwnd, 0, message, wParam, lParam);
}

// Finds `object` from the front and runs the entry after it. In a chain of a control with an
// object in front, the object is found at i = 0, so depth becomes 1 and the control runs.
LRESULT CallBelow(HWND hwnd, const CWindowObject* object, UINT message, WPARAM wParam, LPARAM lParam) {
  size_t depth = 0;
  bool inChain = false;
  const bool exists = Windows().With(hwnd, [&](SWindowRecord& record) {
    for (size_t i = 0; i < record.procedures.size(); ++i) {
      if (record.procedures[record.procedures.size() - 1 - i].object == object) {
        depth = i + 1;
        inChain = true;
        break;
      }
    }
    if (!inChain) depth = record.procedures.size();  // gone from the chain: the class default
  });
  if (!exists) return 0;
  return CallFrom(hwnd, depth, message, wParam, lParam);
}

CWindowObject::~CWindowObject() {
  if (!m_hwnd) return;
  // A subclassing object only leaves the chain; the window belongs to someone else and lives on.
  if (m_subclassing) {
    UnsubclassWindow();
    return;
  }
  // A completed destruction detaches this object, so a handle still set afterwards means that
  // DestroyWindow refused.
  Destroy();
  if (m_hwnd) {
    // Destroyed on a foreign thread: no message can reach the window, but
    // its record must not outlive the object.
    RemoveWindow(m_hwnd);
    m_hwnd = nullptr;
  }
}

HWND CWindowObject::Create() {
  SWindowCreation creation;
  creation.messageOnly = true;
  return CreateAndAnnounce(creation, this);
}

HWND CWindowObject::Create(HWND parent, const RECT& rect, const char* text, DWORD style, DWORD exStyle, UINT id,
                           const char* className) {
  SWindowCreation creation;
  creation.exStyle = exStyle;
  // A null class name becomes empty, which MakeWindow takes as a window without class.
  creation.className = className ? className : "";
  creation.text = text ? text : "";
  creation.style = style;
  creation.rect = rect;
  creation.parent = parent;
  creation.id = id;
  return CreateAndAnnounce(creation, this);
}

BOOL CWindowObject::Destroy() { return m_hwnd ? DestroyWindow(m_hwnd) : FALSE; }

BOOL CWindowObject::SubclassWindow(HWND hwnd) {
  if (m_hwnd || !Windows().IsOwnWindow(hwnd)) return FALSE;
  bool added = false;
  Windows().With(hwnd, [&](SWindowRecord& record) {
    // A window being destroyed takes no new procedures.
    if (record.destroying) return;
    record.procedures.push_back(SWindowProcedure{this, nullptr, nullptr});
    added = true;
  });
  if (!added) return FALSE;
  // The object gets its handle only after its entry is in the chain, so a refused call leaves it
  // free to subclass another window.
  WindowObjectAccess::Attach(this, hwnd, true);
  return TRUE;
}

HWND CWindowObject::UnsubclassWindow() {
  if (!m_hwnd || !m_subclassing) return nullptr;
  // The handle is saved because Detach takes it from the object.
  const HWND hwnd = m_hwnd;
  Windows().With(hwnd, [this](SWindowRecord& record) {
    auto& procedures = record.procedures;
    // The entry is removed wherever it stands, so objects that subclassed the window later keep
    // their places in front.
    procedures.erase(std::remove_if(procedures.begin(), procedures.end(),
                                    [this](const SWindowProcedure& procedure) { return procedure.object == this; }),
                     procedures.end());
  });
  WindowObjectAccess::Detach(this);
  return hwnd;
}

// The base class handles nothing, so a plain CWindowObject lets each message through to the
// procedure below.
BOOL CWindowObject::ProcessWindowMessage(HWND, UINT, WPARAM, LPARAM, LRESULT&) { return FALSE; }

LRESULT CWindowObject::DefWindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
  return m_hwnd ? CallBelow(m_hwnd, this, message, wParam, lParam) : 0;
}

HWND CreateWindowEx(DWORD exStyle, LPCSTR className, LPCSTR text, DWORD style, int x, int y, int width, int height,
                    HWND parent, UINT_PTR menuOrId, void*, void*) {
  // A class is required here, while CWindowObject::Create accepts a window without one.
  if (!className || !*className) return nullptr;
  SWindowCreation creation;
  creation.exStyle = exStyle;
  creation.className = className;
  creation.text = text ? text : "";
  creation.style = style;
  // Turns position and size into edges: x 10 and width 100 give left 10 and right 110.
  creation.rect = RECT{x, y, x + width, y + height};
  creation.parent = parent;
  creation.id = static_cast<LONG_PTR>(menuOrId);
  // With no object passed, the chain holds only what the class supplies.
  return CreateAndAnnounce(creation, nullptr);
}

// The end of the chain. Most answers come from the window's record, and `result` stays 0 when the
// record is not found.
LRESULT DefWindowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  LRESULT result = 0;
  switch (message) {
    case WM_CLOSE:
      DestroyWindow(hwnd);
      return 0;
    case WM_SETTEXT:
      Windows().With(hwnd, [&](SWindowRecord& record) {
        // A null pointer clears the text.
        record.text = lParam ? reinterpret_cast<const char*>(lParam) : "";
        result = TRUE;
      });
      return result;
    case WM_GETTEXT:
      Windows().With(hwnd, [&](SWindowRecord& record) { CopyText(record.text, wParam, lParam, &result); });
      return result;
    case WM_GETTEXTLENGTH:
      Windows().With(hwnd, [&](SWindowRecord& record) { result = static_cast<LRESULT>(record.text.size()); });
      return result;
    case WM_SETFONT:
      Windows().With(hwnd, [&](SWindowRecord& record) { record.font = reinterpret_cast<HFONT>(wParam); });
      // The low word of lParam is the caller's wish for a redraw.
      if (LOWORD(static_cast<uintptr_t>(lParam))) InvalidateRect(hwnd, nullptr, TRUE);
      return 0;
    case WM_GETFONT:
      Windows().With(hwnd, [&](SWindowRecord& record) { result = reinterpret_cast<LRESULT>(record.font); });
      return result;
    case WM_SETICON:
    case WM_GETICON:
      Windows().With(hwnd, [&](SWindowRecord& record) {
        // The reference lets one path serve both messages: the old icon is read first, then
        // replaced only for WM_SETICON, which thus returns the previous icon. A kind other than
        // ICON_BIG means the small one.
        HANDLE& icon = wParam == ICON_BIG ? record.bigIcon : record.smallIcon;
        result = reinterpret_cast<LRESULT>(icon);
        if (message == WM_SETICON) icon = reinterpret_cast<HANDLE>(lParam);
      });
      return result;
    case WM_SYSCOMMAND:
      // The window manager's frame: its minimize, restore and close.
      switch (wParam & 0xFFF0) {
        // The mask above drops the low four bits, so 0xF023 is compared as 0xF020.
        case SC_MINIMIZE:
          ShowWindow(hwnd, SW_MINIMIZE);
          break;
        case SC_RESTORE:
          ShowWindow(hwnd, SW_RESTORE);
          break;
        case SC_CLOSE:
          // Sent as WM_CLOSE rather than destroying at once, so the window's procedures can ask
          // the user or refuse.
          SendMessage(hwnd, WM_CLOSE, 0, 0);
          break;
        default:
          break;
      }
      return 0;
    case WM_PAINT: {
      PAINTSTRUCT paint;
      // Nothing is drawn, but the pair must run: an area left invalid would bring WM_PAINT again.
      BeginPaint(hwnd, &paint);
      EndPaint(hwnd, &paint);
      return 0;
    }
    case WM_ERASEBKGND: {
      HBRUSH background = nullptr;
      // The brush is copied out so that the drawing happens after the table callback has returned.
      Windows().With(hwnd, [&](SWindowRecord& record) { background = record.classBackground; });
      // 0 tells the sender that the background was not erased.
      if (!background) return 0;
      RECT client;
      GetClientRect(hwnd, &client);
      FillRect(reinterpret_cast<HDC>(wParam), &client, background);
      return 1;
    }
    case WM_NCHITTEST:
      // The signed macros matter, as screen coordinates can be negative on a monitor left of or
      // above the main one.
      return HitTest(hwnd, POINT{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)});
    case WM_NCLBUTTONDOWN:
    case WM_MOUSEMOVE:
    case WM_LBUTTONUP:
    case WM_CAPTURECHANGED:
      HandleScrollBarMouse(hwnd, message, wParam, lParam);
      return 0;
    case WM_MOUSEWHEEL: {
      // A child that does not scroll hands the wheel to its parent.
      const DWORD style = static_cast<DWORD>(GetWindowLongPtr(hwnd, GWL_STYLE));
      const HWND parent = (style & WS_CHILD) ? GetParent(hwnd) : nullptr;
      // The message enters the parent's whole chain, so its procedures can scroll before its own
      // default passes the wheel further up. The climb ends at a window without WS_CHILD.
      return parent ? SendMessage(parent, message, wParam, lParam) : 0;
    }
    case WM_CTLCOLORLISTBOX:
    case OCM_CTLCOLORLISTBOX:
      return DefaultControlColor(wParam, true);
    case WM_CTLCOLORSTATIC:
    case WM_CTLCOLORBTN:
    case WM_CTLCOLORDLG:
    case OCM_CTLCOLORSTATIC:
    case OCM_CTLCOLORBTN:
    case OCM_CTLCOLORDLG:
      return DefaultControlColor(wParam, false);
    default:
      return 0;
  }
}

BOOL IsWindow(HWND hwnd) {
  // Still true while the window is being destroyed, until RemoveWindow takes the record out.
  return Windows().With(hwnd, [](SWindowRecord&) {}) ? TRUE : FALSE;
}

BOOL DestroyWindow(HWND hwnd) {
  bool start = false;
  const DWORD self = GetCurrentThreadId();
  Windows().With(hwnd, [&](SWindowRecord& record) {
    // The flag is tested and set in one table callback. A WM_DESTROY handler that calls
    // DestroyWindow again gets FALSE and does not start a second teardown.
    if (record.threadId != self || record.destroying) return;
    record.destroying = true;
    start = true;
  });
  if (!start) return FALSE;
  if (Windows().GetForeground() == hwnd) Windows().SetForeground(nullptr);
  if (Windows().GetActive() == hwnd) Windows().SetActive(nullptr);
  // Owned windows go first, then this window hears WM_DESTROY while its children still exist, and
  // the children follow.
  DestroyOwnedWindows(hwnd);
  CallWindowChain(hwnd, WM_DESTROY, 0, 0);
  SWindowRecord record;
  // The children are read after WM_DESTROY, so the list reflects what the handler added or
  // removed. The copy stays valid while each child's destruction changes the table.
  if (Windows().Copy(hwnd, &record)) {
    for (HWND child : record.children) DestroyWindow(child);
  }
  RemoveWindow(hwnd);
  return TRUE;
}

DWORD GetWindowThreadProcessId(HWND hwnd, DWORD* processId) {
  DWORD threadId = 0;
  // For an unknown window `processId` is left untouched.
  if (!Windows().With(hwnd, [&](SWindowRecord& record) { threadId = record.threadId; })) return 0;
  if (processId) *processId = static_cast<DWORD>(::getpid());
  return threadId;
}

LRESULT SendMessage(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  if (!Windows().IsOwnWindow(hwnd)) return 0;
  return CallWindowChain(hwnd, message, wParam, lParam);
}

BOOL SendNotifyMessage(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  if (hwnd == HWND_BROADCAST) {
    // The list is a snapshot. A window destroyed by an earlier handler is no longer found and is
    // passed over.
    for (HWND window : TopLevelWindows()) PostOrSend(window, message, wParam, lParam, true);
    return TRUE;
  }
  if (!IsWindow(hwnd)) return FALSE;
  PostOrSend(hwnd, message, wParam, lParam, true);
  return TRUE;
}

BOOL PostMessage(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  return PostMessage(hwnd, message, wParam, lParam, nullptr);
}

BOOL PostMessage(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam, PayloadDeleter deleter) {
  MSG msg;
  msg.hwnd = hwnd;
  msg.message = message;
  msg.wParam = wParam;
  msg.lParam = lParam;
  msg.pfnFreePayload = deleter;
  if (!hwnd) {
    // A null window posts a thread message to the caller, as on Win32.
    return PostToThreadQueue(GetCurrentThreadId(), msg);
  }
  if (hwnd == HWND_BROADCAST) {
    // One payload cannot go to many windows.
    FreeMessagePayload(msg);
    // Without a deleter lParam is a plain value and can be repeated for each window.
    if (deleter) return FALSE;
    for (HWND window : TopLevelWindows()) PostOrSend(window, message, wParam, lParam, false);
    return TRUE;
  }
  // The thread id picks the queue and also shows whether the window exists.
  const DWORD threadId = GetWindowThreadProcessId(hwnd, nullptr);
  if (threadId == 0) {
    FreeMessagePayload(msg);
    return FALSE;
  }
  return PostToThreadQueue(threadId, msg);
}

LRESULT DispatchMessage(MSG* msg) {
  if (!msg) return 0;
  LRESULT result = 0;
  // A message for a window that is gone (or, wrongly, for another thread's
  // window) is dropped.
  if (msg->hwnd && Windows().IsOwnWindow(msg->hwnd)) {
    result = CallWindowChain(msg->hwnd, msg->message, msg->wParam, msg->lParam);
  }
  // Runs whether or not a procedure was called, so a handler must not keep a pointer to the
  // payload after it returns.
  FreeMessagePayload(*msg);
  return result;
}
