// Window objects: a window behind an HWND, owned by the thread that created
// it, with its class, text, styles, parent or owner, position and the chain
// of procedures its messages go through. Messages reach a window through
// SendMessage (at once, on its own thread) and through the thread's message
// loop (PostMessage, then GetMessage and DispatchMessage).
//
// A C++ object is a window's procedure by deriving from CWindowObject: it
// either creates the window (Create, or a dialog through
// CreateDialogIndirect) or subclasses an existing one (SubclassWindow), so
// that it sees the window's messages first and hands the rest on with
// DefWindowProc. Controls of the built-in classes (ListBox.h, Static.h,
// Button.h, Tooltip.h) are windows with their own procedure objects.
//
//   class CPopup : public CWindowObject {
//     BOOL ProcessWindowMessage(HWND, UINT message, WPARAM, LPARAM, LRESULT& result) override;
//   };
//   CPopup popup;  popup.Create();  ...  popup.Destroy();
//
// Destroying a window destroys its child windows and the windows it owns,
// and drops the messages still posted to it (their payloads are freed).
// Handles are never reused, so a stale handle finds nothing.
//
// Thread rules: a window is created, sent messages, moved, shown and
// destroyed on its own thread; PostMessage, SendNotifyMessage, IsWindow and
// the state queries work from any thread.
#pragma once

#include <memory>

#include "ui/Geometry.h"
#include "ui/MessageQueue.h"

// Window styles.
constexpr DWORD WS_OVERLAPPED = 0x00000000;
constexpr DWORD WS_POPUP = 0x80000000;
constexpr DWORD WS_CHILD = 0x40000000;
constexpr DWORD WS_MINIMIZE = 0x20000000;
constexpr DWORD WS_VISIBLE = 0x10000000;
constexpr DWORD WS_DISABLED = 0x08000000;
constexpr DWORD WS_CLIPSIBLINGS = 0x04000000;
constexpr DWORD WS_CLIPCHILDREN = 0x02000000;
constexpr DWORD WS_CAPTION = 0x00C00000;
constexpr DWORD WS_BORDER = 0x00800000;
constexpr DWORD WS_DLGFRAME = 0x00400000;
constexpr DWORD WS_VSCROLL = 0x00200000;
constexpr DWORD WS_HSCROLL = 0x00100000;
constexpr DWORD WS_SYSMENU = 0x00080000;
constexpr DWORD WS_THICKFRAME = 0x00040000;
constexpr DWORD WS_GROUP = 0x00020000;
constexpr DWORD WS_TABSTOP = 0x00010000;
constexpr DWORD WS_MINIMIZEBOX = 0x00020000;
constexpr DWORD WS_MAXIMIZEBOX = 0x00010000;

// Extended window styles.
constexpr DWORD WS_EX_TOPMOST = 0x00000008;
constexpr DWORD WS_EX_TOOLWINDOW = 0x00000080;
constexpr DWORD WS_EX_CLIENTEDGE = 0x00000200;
constexpr DWORD WS_EX_APPWINDOW = 0x00040000;

// ShowWindow commands.
constexpr int SW_HIDE = 0;
constexpr int SW_SHOWNORMAL = 1;
constexpr int SW_SHOWMINIMIZED = 2;
constexpr int SW_SHOWMAXIMIZED = 3;
constexpr int SW_SHOWNOACTIVATE = 4;
constexpr int SW_SHOW = 5;
constexpr int SW_MINIMIZE = 6;
constexpr int SW_SHOWMINNOACTIVE = 7;
constexpr int SW_SHOWNA = 8;
constexpr int SW_RESTORE = 9;

// WM_SETICON and WM_GETICON kinds.
constexpr WPARAM ICON_SMALL = 0;
constexpr WPARAM ICON_BIG = 1;

// Sends or posts to every top-level window.
inline const HWND HWND_BROADCAST = reinterpret_cast<HWND>(static_cast<uintptr_t>(0xFFFF));

// A plain window procedure, for windows of a registered class.
using WNDPROC = LRESULT (*)(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);

class CWindowObject {
 public:
  CWindowObject() = default;
  CWindowObject(const CWindowObject&) = delete;
  CWindowObject& operator=(const CWindowObject&) = delete;
  // A subclassing object lets go of its window; a creating one removes the
  // window if it still exists. By then the derived object is gone, so its
  // procedure no longer sees WM_DESTROY: a class that handles WM_DESTROY
  // calls Destroy() in its own destructor.
  virtual ~CWindowObject();

  // Makes a message window on the calling thread: hidden, without class,
  // size or parent, then sends it WM_CREATE; a result of -1 from WM_CREATE
  // destroys it again and gives a null handle. Null also when this object
  // already has a window.
  HWND Create();
  // Makes a window of `className` (null: a plain window with no class) at
  // `rect` (in the parent's client area, or on the screen for a window
  // without WS_CHILD), with this object as its procedure. WM_CREATE as
  // above, then WM_SIZE and WM_MOVE; WS_VISIBLE shows it. A window without
  // WS_CHILD is owned by `parent` (destroyed with it). Null on failure.
  HWND Create(HWND parent, const RECT& rect, const char* text, DWORD style, DWORD exStyle = 0, UINT id = 0,
              const char* className = nullptr);
  // Destroys the window (the one this object created or subclasses); FALSE
  // when there is none or the caller is not its thread.
  BOOL Destroy();

  // Puts this object in front of `hwnd`'s procedures: it sees every message
  // first and hands what it leaves (ProcessWindowMessage FALSE, or its own
  // DefWindowProc call) to the procedure that was there before. FALSE when
  // this object already has a window, or `hwnd` is unknown or of another
  // thread.
  BOOL SubclassWindow(HWND hwnd);
  // Takes this object out of its window's procedures and returns the window;
  // null when it subclasses none.
  HWND UnsubclassWindow();

  HWND GetHwnd() const { return m_hwnd; }
  bool IsSubclassing() const { return m_subclassing; }

  // The window procedure: handle `message` and set `result`, returning
  // TRUE; FALSE leaves the message to the procedure below (DefWindowProc).
  virtual BOOL ProcessWindowMessage(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result);

 protected:
  // Runs the procedure below this object for the current window: the
  // subclassed window's own, or the class's default handling.
  LRESULT DefWindowProc(UINT message, WPARAM wParam, LPARAM lParam);

 private:
  friend struct WindowObjectAccess;
  HWND m_hwnd = nullptr;
  bool m_subclassing = false;
};

// Makes a window of a registered class (WindowClass.h) with the class's
// procedure; the other arguments as CWindowObject::Create. `menuOrId` is the
// child's control id. Null for an unknown class, a child without a parent
// or a parent of another thread.
HWND CreateWindowEx(DWORD exStyle, LPCSTR className, LPCSTR text, DWORD style, int x, int y, int width, int height,
                    HWND parent, UINT_PTR menuOrId, void* instance, void* param);

// The default handling: WM_CLOSE destroys the window; WM_SYSCOMMAND
// minimizes, restores or closes it (SC_MINIMIZE, SC_RESTORE, SC_CLOSE); WM_SETTEXT, WM_GETTEXT
// and WM_GETTEXTLENGTH keep the window's text; WM_SETFONT and WM_GETFONT,
// WM_SETICON and WM_GETICON keep the window's font and icons; WM_PAINT
// validates; WM_ERASEBKGND fills with the class background; the control
// colour messages (and their reflections) answer the system brushes.
// Everything else gives 0.
LRESULT DefWindowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);

BOOL IsWindow(HWND hwnd);
BOOL DestroyWindow(HWND hwnd);
// The thread that owns `hwnd`; 0 for an unknown window.
DWORD GetWindowThreadProcessId(HWND hwnd, DWORD* processId);

// Calls the window's procedures at once on the caller's thread, which must
// be the window's. Another thread's window or an unknown one gives 0.
LRESULT SendMessage(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
// Sends to a window of the calling thread, posts to another thread's
// window without waiting. HWND_BROADCAST does that for every top-level
// window (message windows, made by Create(), hear no broadcast).
BOOL SendNotifyMessage(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
// Queues a message for the window on its thread (HWND_BROADCAST: for every
// top-level window). FALSE for an unknown window or a full queue.
BOOL PostMessage(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
// The same with an owned payload in lParam, freed at once when the post fails.
BOOL PostMessage(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam, PayloadDeleter deleter);

template <typename T>
BOOL PostWindowPayload(HWND hwnd, UINT message, WPARAM wParam, std::unique_ptr<T> payload) {
  if (!payload) return PostMessage(hwnd, message, wParam, 0);
  return PostMessage(hwnd, message, wParam, reinterpret_cast<LPARAM>(payload.release()), PayloadDeleterFor<T>());
}

// Hands a window message to its window's procedures (the payload, if any, is
// lent to them and freed afterwards). A thread message, or a message for a
// window that is gone, is dropped and its payload freed. Returns the
// procedures' result, else 0.
LRESULT DispatchMessage(MSG* msg);
