/*
 * Maps system colour indexes to fixed colours and keeps no state; Button_test probes for some of
 * these exact values, so they change together.
 */
#include "ui/Colors.h"

DWORD GetSysColor(int index) {
  // The headless scheme: light faces, dark text, a blue selection.
  switch (index) {
    case COLOR_SCROLLBAR:
      return RGB(205, 205, 205);
    case COLOR_WINDOW:
      return RGB(255, 255, 255);
    case COLOR_WINDOWFRAME:
      return RGB(100, 100, 100);
    case COLOR_WINDOWTEXT:
    case COLOR_BTNTEXT:
    case COLOR_INFOTEXT:
      return RGB(0, 0, 0);
    case COLOR_HIGHLIGHT:
      return RGB(38, 105, 196);
    case COLOR_HIGHLIGHTTEXT:
    case COLOR_BTNHIGHLIGHT:
      return RGB(255, 255, 255);
    // COLOR_3DFACE has the same value and lands here; a case of its own would be a duplicate label
    // and not compile.
    case COLOR_BTNFACE:
      return RGB(240, 240, 240);
    case COLOR_BTNSHADOW:
      return RGB(160, 160, 160);
    case COLOR_GRAYTEXT:
      return RGB(109, 109, 109);
    case COLOR_3DDKSHADOW:
      return RGB(105, 105, 105);
    case COLOR_INFOBK:
      return RGB(255, 255, 225);
    case COLOR_HOTLIGHT:
      return RGB(0, 102, 204);
    default:
      return 0;
  }
}
