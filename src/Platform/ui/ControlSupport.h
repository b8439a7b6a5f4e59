// What the built-in controls share: their font, the brush and colours their
// parent chooses for them, and telling the parent that something happened.
//
// Thread rules: the control's thread.
#pragma once

#include <string>

#include "ui/DeviceContext.h"
#include "ui/Window.h"

// The font set with WM_SETFONT, or the default GUI font.
HFONT GetControlFont(HWND control);
// Asks the parent with `ctlColorMessage` (WM_CTLCOLORSTATIC and the like)
// for the control's background brush, which also sets the text and
// background colours on `hdc`; the system default when the parent has none.
HBRUSH GetControlBrush(HWND control, HDC hdc, UINT ctlColorMessage);
// The control's text (WM_GETTEXT).
std::string GetControlText(HWND control);
// Sends WM_COMMAND with the control's id and `code` to its parent.
void NotifyParent(HWND control, WORD code);
