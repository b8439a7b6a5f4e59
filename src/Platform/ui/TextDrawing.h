// Text on a device context, laid out and drawn by pango with the context's
// font, text colour and background. Text is UTF-8 and always plain: no
// markup is read from it, and bytes that are not UTF-8 are drawn as
// replacement characters, so any name or caption draws as it stands.
//
// As on Win32, DrawText treats "&" as a mnemonic prefix unless DT_NOPREFIX
// is given ("&&" draws one "&"); callers drawing other people's text pass
// DT_NOPREFIX. In the opaque background mode the text's cells are filled
// with the background colour first.
//
// Thread rules: those of the device context.
#pragma once

#include "ui/DeviceContext.h"

// DrawText formats.
constexpr UINT DT_TOP = 0x0000;
constexpr UINT DT_LEFT = 0x0000;
constexpr UINT DT_CENTER = 0x0001;
constexpr UINT DT_RIGHT = 0x0002;
constexpr UINT DT_VCENTER = 0x0004;
constexpr UINT DT_BOTTOM = 0x0008;
constexpr UINT DT_WORDBREAK = 0x0010;
constexpr UINT DT_SINGLELINE = 0x0020;
constexpr UINT DT_NOCLIP = 0x0100;
constexpr UINT DT_CALCRECT = 0x0400;
constexpr UINT DT_NOPREFIX = 0x0800;
constexpr UINT DT_END_ELLIPSIS = 0x8000;
constexpr UINT DT_HIDEPREFIX = 0x00100000;

// ExtTextOut options.
constexpr UINT ETO_OPAQUE = 0x0002;
constexpr UINT ETO_CLIPPED = 0x0004;

// Draws `text` (`count` bytes, or up to its end with -1) in `rect`. With
// DT_SINGLELINE the text stays on one line, placed vertically by DT_VCENTER
// or DT_BOTTOM; DT_WORDBREAK wraps it at the rectangle's width; with
// DT_END_ELLIPSIS text wider than the rectangle ends in an ellipsis. DT_CALCRECT
// draws nothing and sets the rectangle's right and bottom to the text's
// extent. Returns the text's height, 0 on failure.
int DrawText(HDC hdc, LPCSTR text, int count, RECT* rect, UINT format);

// Draws `text` with its top-left corner at (x, y). ETO_OPAQUE first fills
// `rect` with the background colour (with no text, that is all it does);
// ETO_CLIPPED keeps the text inside `rect`. Per-character advances are not
// supported: `dx` must be null.
BOOL ExtTextOut(HDC hdc, int x, int y, UINT options, const RECT* rect, LPCSTR text, UINT count, const INT* dx);
BOOL TextOut(HDC hdc, int x, int y, LPCSTR text, int count);

// The width and height of one line of `text` in the context's font.
BOOL GetTextExtentPoint32(HDC hdc, LPCSTR text, int count, SIZE* size);
