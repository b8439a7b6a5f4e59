// The static control ("Static"): a text (left, centred or right-aligned,
// wrapped at its width) or a filled rectangle (SS_BLACKRECT and its kin),
// drawn on the brush its parent gives with WM_CTLCOLORSTATIC. With
// SS_NOTIFY a click reports STN_CLICKED to the parent. Subclassed statics
// become the popup's picture and link.
//
// Thread rules: the window's thread.
#pragma once

#include "ui/SelfDrawnControl.h"

// Static styles.
constexpr DWORD SS_LEFT = 0x0000;
constexpr DWORD SS_CENTER = 0x0001;
constexpr DWORD SS_RIGHT = 0x0002;
constexpr DWORD SS_BLACKRECT = 0x0004;
constexpr DWORD SS_GRAYRECT = 0x0005;
constexpr DWORD SS_WHITERECT = 0x0006;
constexpr DWORD SS_TYPEMASK = 0x001F;
constexpr DWORD SS_NOPREFIX = 0x0080;
constexpr DWORD SS_NOTIFY = 0x0100;

// Notification codes.
constexpr WORD STN_CLICKED = 0;
constexpr WORD STN_DBLCLK = 1;

class CStaticControl : public CSelfDrawnControl {
 public:
  BOOL ProcessWindowMessage(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result) override;

 protected:
  void Draw(HWND hwnd, HDC hdc, const RECT& client) override;
};

void RegisterStaticClass();
