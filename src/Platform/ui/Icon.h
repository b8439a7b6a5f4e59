// Icons and cursors: pixels of the imaging kit behind an HICON, drawn with
// DrawIconEx, handed to the tray area and to windows (WM_SETICON), and the
// cursor a window asks for (SetCursor). The headless desktop has no pointer
// to show: the current cursor is only recorded.
//
// Thread rules: any thread; the icon table and the current cursor have their
// own lock.
#pragma once

#include "imaging/Image.h"
#include "ui/DeviceContext.h"
#include "ui/Resource.h"

using HICON = struct HICON__*;
using HCURSOR = HICON;

// Stock cursors for LoadCursor(nullptr, ...).
inline const LPCSTR IDC_ARROW = MAKEINTRESOURCE(32512);
inline const LPCSTR IDC_HAND = MAKEINTRESOURCE(32649);

constexpr UINT DI_NORMAL = 0x0003;

// An icon holding a copy of `image`; null for an empty image.
HICON CreateIconFromImage(const CImage& image);
// FALSE for an unknown or stock icon.
BOOL DestroyIcon(HICON icon);
// Copies the icon's pixels; false for an unknown icon.
bool GetIconImage(HICON icon, CImage* image);
// Draws the icon at (x, y), `width` x `height` (0: its own size).
BOOL DrawIconEx(HDC hdc, int x, int y, HICON icon, int width, int height, UINT step, HBRUSH background, UINT flags);

// A stock cursor (IDC_ARROW, IDC_HAND) when `instance` is null, else the
// RT_CURSOR resource `name`. Null when there is none.
HCURSOR LoadCursor(HINSTANCE instance, LPCSTR name);
// Sets the current cursor and returns the previous one.
HCURSOR SetCursor(HCURSOR cursor);
HCURSOR GetCursor();
