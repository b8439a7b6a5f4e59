// Modeless dialogs made from a description: the dialog's caption, styles,
// size in dialog units, font, and its controls with their classes, ids,
// texts, positions and styles. The dialog's object sees WM_SIZE and WM_MOVE
// as its window is made (before its controls exist, as on Win32), then
// WM_SETFONT, then WM_INITDIALOG once every control is there; a description
// with WS_VISIBLE is shown after that.
//
// Dialog units follow the dialog font of the description at a fixed base of
// 6 x 13 pixels (the base of an 8-point dialog font at 96 dpi): x pixels =
// units x 6 / 4, y pixels = units x 13 / 8. The headless layer does not
// measure the font for this, so layouts are the same on every machine.
//
// The dialog's default handling turns WM_CLOSE (the caption's close box)
// into WM_COMMAND IDCANCEL and paints the dialog face (COLOR_BTNFACE).
//
// Thread rules: the calling thread owns the dialog and its controls.
#pragma once

#include <string>
#include <vector>

#include "ui/Window.h"

// Dialog styles.
constexpr DWORD DS_FIXEDSYS = 0x0008;
constexpr DWORD DS_SETFONT = 0x0040;
constexpr DWORD DS_MODALFRAME = 0x0080;
constexpr DWORD DS_CENTER = 0x0800;

// Command ids of the standard buttons (and message-box answers).
constexpr int IDOK = 1;
constexpr int IDCANCEL = 2;
constexpr int IDABORT = 3;
constexpr int IDRETRY = 4;
constexpr int IDIGNORE = 5;
constexpr int IDYES = 6;
constexpr int IDNO = 7;

struct DialogItemTemplate {
  std::string className;  // "Button", "Static", "ListBox" or a registered class
  std::string text;
  int id = -1;  // -1: no id (IDC_STATIC)
  short x = 0;  // dialog units
  short y = 0;
  short cx = 0;
  short cy = 0;
  DWORD style = 0;  // WS_CHILD is added; give WS_VISIBLE for a visible control
  DWORD exStyle = 0;
};

struct DialogTemplate {
  DWORD style = 0;
  DWORD exStyle = 0;
  std::string caption;
  std::string fontFace;  // with DS_SETFONT
  WORD pointSize = 0;
  short x = 0;  // dialog units, on the screen
  short y = 0;
  short cx = 0;
  short cy = 0;
  std::vector<DialogItemTemplate> items;
};

// Makes the dialog with `dialog` as its procedure (it must have no window
// yet) and `parent` as its owner; WM_INITDIALOG carries `initParam`. Null on
// failure (an unknown control class, for instance), with nothing left made.
HWND CreateDialogIndirectParam(const DialogTemplate& description, HWND parent, CWindowObject* dialog, LPARAM initParam);

// The size, in dialog units rounded up, that `text` takes in the dialog
// font of `description` (its face and size; the default GUI font without
// DS_SETFONT), drawn as a static draws it: wrapped at `maxWidth` units
// (0: one line, not wrapped). A control of that size shows the whole text.
SIZE DialogTextExtent(const DialogTemplate& description, const std::string& text, short maxWidth = 0);

// Converts a rectangle from dialog units to pixels.
BOOL MapDialogRect(HWND dialog, RECT* rect);
// The base units: low word x, high word y.
LONG GetDialogBaseUnits();

// The dialog class's default handling (see above); everything else as
// DefWindowProc.
LRESULT DefDlgProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);

void RegisterDialogClass();
