/*
 * Answers the three messages a control that draws itself must handle, passing the whole client
 * area to Draw between BeginPaint and EndPaint.
 */
#include "ui/SelfDrawnControl.h"

#include "ui/Paint.h"
#include "ui/WindowGeometry.h"

bool CSelfDrawnControl::HandleDrawing(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result) {
  switch (message) {
    case WM_PAINT: {
      PAINTSTRUCT paint;
      HDC hdc = BeginPaint(hwnd, &paint);
      RECT client;
      GetClientRect(hwnd, &client);
      Draw(hwnd, hdc, client);
      EndPaint(hwnd, &paint);
      result = 0;
      return true;
    }
    case WM_ERASEBKGND:
      result = 1;
      return true;
    case WM_SETTEXT:
      // The default handling stores the text first, so the repaint shows the new one.
      result = DefWindowProc(message, wParam, lParam);
      InvalidateRect(hwnd, nullptr, TRUE);
      return true;
    default:
      return false;
  }
}
