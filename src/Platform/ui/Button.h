// The button control ("Button"): a push button that reports BN_CLICKED to
// its parent when clicked (a press and release inside it, or BM_CLICK), and
// the group box (BS_GROUPBOX), a captioned frame that draws nothing inside
// so the controls it groups show through.
//
// Thread rules: the window's thread.
#pragma once

#include "ui/GdiObjects.h"
#include "ui/SelfDrawnControl.h"

// Button styles.
constexpr DWORD BS_PUSHBUTTON = 0x0000;
constexpr DWORD BS_DEFPUSHBUTTON = 0x0001;
constexpr DWORD BS_GROUPBOX = 0x0007;
constexpr DWORD BS_TYPEMASK = 0x000F;

// Button messages, states and notifications.
constexpr UINT BM_GETSTATE = 0x00F2;
constexpr UINT BM_SETSTATE = 0x00F3;
constexpr UINT BM_CLICK = 0x00F5;
constexpr LRESULT BST_PUSHED = 0x0004;
constexpr WORD BN_CLICKED = 0;

class CButtonControl : public CSelfDrawnControl {
 public:
  BOOL ProcessWindowMessage(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result) override;

 protected:
  void Draw(HWND hwnd, HDC hdc, const RECT& client) override;

 private:
  bool IsGroupBox(HWND hwnd) const;
  void SetPushed(HWND hwnd, bool pushed);
  void PaintPushButton(HWND hwnd, HDC hdc, const RECT& client);
  void PaintGroupBox(HWND hwnd, HDC hdc, const RECT& client);

  bool m_pushed = false;
};

void RegisterButtonClass();
