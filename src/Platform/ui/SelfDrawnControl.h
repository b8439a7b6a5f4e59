// CSelfDrawnControl: the base of the controls that draw all of themselves
// (static, button, hyperlink, tooltip). Every WM_PAINT draws through Draw,
// background erasing is skipped (the drawing covers what it should, so
// nothing flickers, and a group box leaves its inside to its parent), and a
// new text redraws the control.
//
//   BOOL ProcessWindowMessage(HWND hwnd, UINT message, WPARAM w, LPARAM l, LRESULT& result) override {
//     if (HandleDrawing(hwnd, message, w, l, result)) return TRUE;
//     ...
//   }
//
// Thread rules: the control's thread.
#pragma once

#include "ui/DeviceContext.h"
#include "ui/Window.h"

class CSelfDrawnControl : public CWindowObject {
 protected:
  // Draws the control on `hdc`, clipped to what needs painting.
  virtual void Draw(HWND hwnd, HDC hdc, const RECT& client) = 0;
  // Answers WM_PAINT, WM_ERASEBKGND and WM_SETTEXT; false for any other
  // message.
  bool HandleDrawing(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result);
};
