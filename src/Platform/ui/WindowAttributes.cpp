/*
 * Reads and changes a window's attributes in its table record, and finds windows by name, id or
 * descent. Text calls on the calling thread's own window go through messages, so its procedures
 * can answer; for another thread's window the getters read the stored text and the setter refuses.
 * Lists and strings are copied out of the table first, so messages and enumeration callbacks run
 * outside the table callback.
 */
#include "ui/WindowAttributes.h"

#include <strings.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "ui/WindowTable.h"

namespace {

CWindowTable& Windows() { return CWindowTable::Get(); }

bool SameName(const std::string& a, const char* b) { return ::strcasecmp(a.c_str(), b) == 0; }

// Cuts the name to fit and returns the length without the terminator: "ListBox" with size 5 gives
// "List" and 4, and size 1 gives an empty string and 0.
int CopyName(const std::string& name, char* buffer, int size) {
  if (!buffer || size <= 0) return 0;
  const size_t count = std::min<size_t>(name.size(), static_cast<size_t>(size - 1));
  std::memcpy(buffer, name.data(), count);
  buffer[count] = '\0';
  return static_cast<int>(count);
}

// Returns a copy, so callers can walk it while windows are created or destroyed. An unknown parent
// gives an empty list.
std::vector<HWND> Children(HWND parent) {
  std::vector<HWND> children;
  Windows().With(parent, [&](SWindowRecord& record) { children = record.children; });
  return children;
}

// Visits the descendants depth first; false when the callback stopped.
bool VisitDescendants(HWND parent, WNDENUMPROC callback, LPARAM lParam) {
  for (HWND child : Children(parent)) {
    // An earlier callback may have destroyed a window that is still in the copied list.
    if (!IsWindow(child)) continue;
    if (!callback(child, lParam)) return false;
    // If the callback destroyed `child`, its list is empty and the recursion ends there. A false
    // result goes up through each level and stops the whole walk.
    if (!VisitDescendants(child, callback, lParam)) return false;
  }
  return true;
}

}  // namespace

int GetClassName(HWND hwnd, char* buffer, int size) {
  std::string name;
  if (!Windows().With(hwnd, [&](SWindowRecord& record) { name = record.className; })) return 0;
  return CopyName(name, buffer, size);
}

BOOL SetWindowText(HWND hwnd, LPCSTR text) {
  if (!Windows().IsOwnWindow(hwnd)) return FALSE;
  return SendMessage(hwnd, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text ? text : "")) ? TRUE : FALSE;
}

int GetWindowText(HWND hwnd, char* buffer, int size) {
  if (!buffer || size <= 0) return 0;
  if (Windows().IsOwnWindow(hwnd)) {
    // The window's procedures decide the text, so a control can answer with something other than
    // the record's text.
    return static_cast<int>(SendMessage(hwnd, WM_GETTEXT, static_cast<WPARAM>(size), reinterpret_cast<LPARAM>(buffer)));
  }
  std::string text;
  // Ended before the lookup, so an unknown window leaves an empty string in the buffer.
  buffer[0] = '\0';
  if (!Windows().With(hwnd, [&](SWindowRecord& record) { text = record.text; })) return 0;
  return CopyName(text, buffer, size);
}

int GetWindowTextLength(HWND hwnd) {
  if (Windows().IsOwnWindow(hwnd)) return static_cast<int>(SendMessage(hwnd, WM_GETTEXTLENGTH, 0, 0));
  int length = 0;
  Windows().With(hwnd, [&](SWindowRecord& record) { length = static_cast<int>(record.text.size()); });
  return length;
}

LONG_PTR GetWindowLongPtr(HWND hwnd, int index) {
  LONG_PTR value = 0;
  Windows().With(hwnd, [&](SWindowRecord& record) {
    switch (index) {
      case GWL_STYLE:
        value = static_cast<LONG_PTR>(record.style);
        break;
      case GWL_EXSTYLE:
        value = static_cast<LONG_PTR>(record.exStyle);
        break;
      case GWL_ID:
        value = record.id;
        break;
      case GWLP_USERDATA:
        value = record.userData;
        break;
      case GWLP_HWNDPARENT:
        // A child reports its parent, any other window its owner, or null when it has neither.
        value = reinterpret_cast<LONG_PTR>(record.parent ? record.parent : record.owner);
        break;
      default:
        break;
    }
  });
  return value;
}

LONG_PTR SetWindowLongPtr(HWND hwnd, int index, LONG_PTR value) {
  LONG_PTR previous = 0;
  // The old value is read and the new one stored in a single table callback. An index not listed
  // here, GWLP_HWNDPARENT included, changes nothing and gives 0.
  Windows().With(hwnd, [&](SWindowRecord& record) {
    switch (index) {
      case GWL_STYLE:
        previous = static_cast<LONG_PTR>(record.style);
        record.style = static_cast<DWORD>(value);
        break;
      case GWL_EXSTYLE:
        previous = static_cast<LONG_PTR>(record.exStyle);
        record.exStyle = static_cast<DWORD>(value);
        break;
      case GWL_ID:
        previous = record.id;
        record.id = value;
        break;
      case GWLP_USERDATA:
        previous = record.userData;
        record.userData = value;
        break;
      default:
        break;
    }
  });
  return previous;
}

// Narrowed to LONG, a style with WS_POPUP set comes back negative, but its bits are intact.
LONG GetWindowLong(HWND hwnd, int index) { return static_cast<LONG>(GetWindowLongPtr(hwnd, index)); }

// A style of 0x80000000 arrives as a negative LONG. Going through DWORD widens it to 0x80000000
// instead of filling the upper half with ones.
LONG SetWindowLong(HWND hwnd, int index, LONG value) {
  // Styles are unsigned 32-bit values: keep their bits, not their sign.
  const LONG_PTR wide = (index == GWL_STYLE || index == GWL_EXSTYLE) ? static_cast<LONG_PTR>(static_cast<DWORD>(value))
                                                                     : static_cast<LONG_PTR>(value);
  return static_cast<LONG>(SetWindowLongPtr(hwnd, index, wide));
}

HWND FindWindow(LPCSTR className, LPCSTR windowName) {
  std::vector<HWND> found = Windows().Find([&](HWND, const SWindowRecord& record) {
    // Children, message windows and windows being destroyed are never found.
    if (record.parent || record.messageOnly || record.destroying) return false;
    if (className && !SameName(record.className, className)) return false;
    // The title must match exactly, case included, and is compared with the stored text without
    // asking the window.
    return !windowName || record.text == windowName;
  });
  return found.empty() ? nullptr : found.front();
}

BOOL EnumChildWindows(HWND parent, WNDENUMPROC callback, LPARAM lParam) {
  if (!callback || !IsWindow(parent)) return FALSE;
  // The result is dropped on purpose: a callback that stops the walk early still counts as
  // success.
  VisitDescendants(parent, callback, lParam);
  return TRUE;
}

HWND GetDlgItem(HWND parent, int id) {
  for (HWND child : Children(parent)) {
    // Looks at direct children only, in list order, so the first of several with the same id wins.
    if (GetWindowLongPtr(child, GWL_ID) == id) return child;
  }
  return nullptr;
}

int GetDlgCtrlID(HWND hwnd) { return static_cast<int>(GetWindowLongPtr(hwnd, GWL_ID)); }

LRESULT SendDlgItemMessage(HWND parent, int id, UINT message, WPARAM wParam, LPARAM lParam) {
  HWND item = GetDlgItem(parent, id);
  // SendMessage answers 0 for an item on another thread, the same as for a missing one.
  return item ? SendMessage(item, message, wParam, lParam) : 0;
}
