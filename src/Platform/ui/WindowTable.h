// CWindowTable: the process's windows by handle, for the window layer's own
// code. A record holds what Win32 keeps for a window: its thread, class,
// text, styles, id, parent, owner and children, rectangle, procedure chain,
// what needs painting, its surface (top-level windows), font and icons.
//
// Thread rules: any thread. Every access goes through With (or the other
// members) under the table's lock; a function given to With must not call
// into the table again, nor send messages.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "ui/DrawingSurface.h"
#include "ui/GdiObjects.h"
#include "ui/ScrollBar.h"
#include "ui/Window.h"

struct SWindowProcedure {
  CWindowObject* object = nullptr;       // a loan: the object removes itself first
  std::shared_ptr<CWindowObject> owned;  // a built-in control's object, owned by the window
  WNDPROC procedure = nullptr;           // a class's plain procedure
};

struct SWindowRecord {
  DWORD threadId = 0;
  std::string className;
  WNDPROC classDefault = nullptr;  // what runs below every procedure
  HBRUSH classBackground = nullptr;
  std::string text;
  DWORD style = 0;
  DWORD exStyle = 0;
  LONG_PTR id = 0;
  LONG_PTR userData = 0;
  HWND parent = nullptr;       // for WS_CHILD windows
  HWND owner = nullptr;        // for other windows
  std::vector<HWND> children;  // in creation order
  RECT rect{};                 // in the parent's client area, or on the screen for a top-level window
  bool messageOnly = false;    // made without geometry (CWindowObject::Create())
  bool destroying = false;
  // Procedures, the base first; the last one sees a message first.
  std::vector<SWindowProcedure> procedures;

  // Painting, in client coordinates.
  bool needsPaint = false;
  bool needsErase = false;
  bool frameNeedsPaint = false;
  RECT invalid{};
  std::shared_ptr<IDrawingSurface> surface;  // top-level windows only

  HFONT font = nullptr;
  HFONT ownedFont = nullptr;  // a dialog's font, deleted with it
  HANDLE bigIcon = nullptr;
  HANDLE smallIcon = nullptr;
  UINT flashCount = 0;
  bool attention = false;  // asks the person to look (WindowState.h)
  SCROLLINFO verticalScroll{};
  bool verticalScrollShown = false;
};

class CWindowTable {
 public:
  static CWindowTable& Get();

  // Adds `record` under a new handle.
  HWND Add(SWindowRecord record);
  // Removes the record and returns it; false when there is none.
  bool Remove(HWND hwnd, SWindowRecord* removed);

  // Runs `visit` on the record under the lock; false when there is none.
  bool With(HWND hwnd, const std::function<void(SWindowRecord&)>& visit);
  // A copy of the record; false when there is none.
  bool Copy(HWND hwnd, SWindowRecord* copy);
  // The record's owning thread is the caller.
  bool IsOwnWindow(HWND hwnd);
  // Every window in creation order whose record passes `match`.
  std::vector<HWND> Find(const std::function<bool(HWND, const SWindowRecord&)>& match);

  // The first window of `threadId` that needs painting and can be seen,
  // parents before children; `only`, when set, limits it to that window.
  HWND FindPaintTarget(DWORD threadId, HWND only);
  // Whether the window and every ancestor are visible and its top-level
  // window is not minimized.
  bool IsShowing(HWND hwnd);

  HWND GetForeground();
  void SetForeground(HWND hwnd);
  HWND GetActive();
  void SetActive(HWND hwnd);

 private:
  CWindowTable() = default;
  // With m_mutex held.
  bool IsShowingLocked(HWND hwnd) const;

  // m_mutex guards everything below.
  std::mutex m_mutex;
  std::unordered_map<HWND, SWindowRecord> m_windows;
  std::vector<HWND> m_order;  // creation order
  uintptr_t m_nextHandle = 0x10;
  HWND m_foreground = nullptr;
  HWND m_active = nullptr;
};

// The window layer's access to CWindowObject's handle.
struct WindowObjectAccess {
  static void Attach(CWindowObject* object, HWND hwnd, bool subclassing) {
    object->m_hwnd = hwnd;
    object->m_subclassing = subclassing;
  }
  static void Detach(CWindowObject* object) {
    object->m_hwnd = nullptr;
    object->m_subclassing = false;
  }
};

// What a new window is made of.
struct SWindowCreation {
  DWORD exStyle = 0;
  std::string className;  // empty: a plain window with no class
  std::string text;
  DWORD style = 0;
  RECT rect{};
  HWND parent = nullptr;
  LONG_PTR id = 0;
  bool messageOnly = false;
};

// Makes the window's record, hidden and before any message, with `object`
// (may be null) in front of its class's procedure. Null for an unknown
// class, an object that has a window, or a parent that is missing (for a
// child) or of another thread.
HWND MakeWindow(const SWindowCreation& creation, CWindowObject* object);

// Runs the window's procedures from the one in front down to the class
// default; 0 for an unknown window.
LRESULT CallWindowChain(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
// Runs the procedures below `object` (all of them when it is no longer in
// the chain); 0 for an unknown window.
LRESULT CallBelow(HWND hwnd, const CWindowObject* object, UINT message, WPARAM wParam, LPARAM lParam);

// Sends WM_SIZE (SIZE_RESTORED or SIZE_MINIMIZED) and WM_MOVE with the
// window's client size and position.
void SendSizeAndMove(HWND hwnd);
