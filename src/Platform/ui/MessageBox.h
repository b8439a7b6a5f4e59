// Message boxes. On a display a box is a dialog window of its own: its
// caption, its text, a button for each answer the type offers (the default
// one marked), wide enough for the window manager's frame to show the whole
// caption (up to two thirds of the work area), centred on the screen with
// its frame, owned by and modal to its owner (the
// owner takes no input while the box is open), and answered by the button
// the person presses; its close box answers Cancel, or OK for a box with
// nothing else. Without a display nobody could read it: the box is
// answered at once with its default button, and its caption, text and the
// answer taken go to the message-box log when one is set. Tests set a hook
// instead, which sees each box and answers it. While a box is open the
// thread's windows, and the thread messages it has handlers for (the calls
// other threads post), keep being served by a nested loop (NestedLoop.h).
//
// Thread rules: MessageBox on a thread with a message queue; the hook and
// the log are process-wide and may be set from any thread.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "ui/Dialog.h"

// Buttons, icons and default button.
constexpr UINT MB_OK = 0x0000;
constexpr UINT MB_OKCANCEL = 0x0001;
constexpr UINT MB_ABORTRETRYIGNORE = 0x0002;
constexpr UINT MB_YESNOCANCEL = 0x0003;
constexpr UINT MB_YESNO = 0x0004;
constexpr UINT MB_RETRYCANCEL = 0x0005;
constexpr UINT MB_TYPEMASK = 0x000F;
constexpr UINT MB_ICONERROR = 0x0010;
constexpr UINT MB_ICONQUESTION = 0x0020;
constexpr UINT MB_ICONWARNING = 0x0030;
constexpr UINT MB_ICONINFORMATION = 0x0040;
constexpr UINT MB_DEFBUTTON2 = 0x0100;
constexpr UINT MB_DEFBUTTON3 = 0x0200;
constexpr UINT MB_DEFMASK = 0x0F00;

struct MessageBoxInfo {
  HWND owner = nullptr;
  std::string text;
  std::string caption;
  UINT type = MB_OK;
};
// The person's answer (IDOK, IDYES, ...), or nullopt while they have not
// answered yet (the nested loop serves a message and asks again).
using MessageBoxHook = std::function<std::optional<int>(const MessageBoxInfo& box)>;
// Sets the hook for every later box; an empty hook (the default) answers
// with the default button.
void SetMessageBoxHook(MessageBoxHook hook);

// Receives one line for each box answered without a display.
using MessageBoxLog = std::function<void(const std::string& line)>;
void SetMessageBoxLog(MessageBoxLog log);

// Returns the button pressed; an answer that is not one of the box's
// buttons counts as its default button. 0 when a quit closed the box.
int MessageBox(HWND owner, LPCSTR text, LPCSTR caption, UINT type);
