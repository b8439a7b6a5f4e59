// Drawing objects behind handles: fonts (from a LOGFONT), solid brushes and
// bitmaps, the stock objects, and the system colours' brushes. A font is
// drawn through pango: its face name is asked of fontconfig first, then the
// desktop's sans-serif face stands in, so a face the machine lacks (the
// program names Windows faces) still gives text of the asked size, weight
// and slant.
//
// Thread rules: any thread; the handle table has its own lock. An object
// stays alive while a device context has it selected, even once deleted.
#pragma once

#include <pango/pango.h>

#include <memory>

#include "ui/Colors.h"
#include "ui/Geometry.h"

using HDC = struct HDC__*;
using HGDIOBJ = void*;
using HFONT = struct HFONT__*;
using HBRUSH = struct HBRUSH__*;
using HBITMAP = struct HBITMAP__*;

constexpr int LF_FACESIZE = 32;
constexpr LONG FW_DONTCARE = 0;
constexpr LONG FW_NORMAL = 400;
constexpr LONG FW_BOLD = 700;

struct LOGFONT {
  // Negative: the character height (em) in pixels; positive: the cell
  // height; 0: the default size.
  LONG lfHeight = 0;
  LONG lfWidth = 0;
  LONG lfEscapement = 0;
  LONG lfOrientation = 0;
  LONG lfWeight = FW_DONTCARE;
  BYTE lfItalic = 0;
  BYTE lfUnderline = 0;
  BYTE lfStrikeOut = 0;
  BYTE lfCharSet = 0;
  BYTE lfOutPrecision = 0;
  BYTE lfClipPrecision = 0;
  BYTE lfQuality = 0;
  BYTE lfPitchAndFamily = 0;
  char lfFaceName[LF_FACESIZE] = {};
};

struct BITMAP {
  LONG bmType = 0;
  LONG bmWidth = 0;
  LONG bmHeight = 0;
  LONG bmWidthBytes = 0;
  WORD bmPlanes = 1;
  WORD bmBitsPixel = 32;
  LPVOID bmBits = nullptr;
};

// Stock objects.
constexpr int WHITE_BRUSH = 0;
constexpr int LTGRAY_BRUSH = 1;
constexpr int GRAY_BRUSH = 2;
constexpr int DKGRAY_BRUSH = 3;
constexpr int BLACK_BRUSH = 4;
constexpr int NULL_BRUSH = 5;
constexpr int HOLLOW_BRUSH = NULL_BRUSH;
constexpr int SYSTEM_FONT = 13;
constexpr int DEFAULT_GUI_FONT = 17;

// The stock object; stock objects are never freed (DeleteObject ignores
// them). Null for an unknown index.
HGDIOBJ GetStockObject(int index);
// Null for a null LOGFONT.
HFONT CreateFontIndirect(const LOGFONT* font);
HBRUSH CreateSolidBrush(COLORREF color);
// The brush of a system colour; a stock object.
HBRUSH GetSysColorBrush(int index);
// Frees a font, brush or bitmap (a device context that has it selected keeps
// using it until it selects another). TRUE for a stock object, FALSE for an
// unknown handle.
BOOL DeleteObject(HGDIOBJ object);
// Copies the object's description (LOGFONT for a font, BITMAP for a
// bitmap, the COLORREF of a brush) into `buffer`; with a null buffer returns
// the size needed. Returns the bytes copied, 0 for an unknown handle or a
// buffer too small.
int GetObject(HGDIOBJ object, int size, void* buffer);

// For the drawing code of this layer: what a handle stands for. Immutable,
// but for a bitmap's pixels.
class CImageSurface;
class CGdiObject {
 public:
  enum class EKind { Font, Brush, Bitmap };

  static std::shared_ptr<CGdiObject> MakeFont(const LOGFONT& font);
  static std::shared_ptr<CGdiObject> MakeBrush(COLORREF color, bool hollow);
  static std::shared_ptr<CGdiObject> MakeBitmap(std::shared_ptr<CImageSurface> bitmap);
  CGdiObject(const CGdiObject&) = delete;
  CGdiObject& operator=(const CGdiObject&) = delete;
  ~CGdiObject();

  EKind GetKind() const { return m_kind; }
  const LOGFONT& GetLogFont() const { return m_font; }
  // The pango description of a font (face, size, weight, slant); null for
  // another kind.
  const PangoFontDescription* GetPangoFont() const { return m_pangoFont; }
  COLORREF GetColor() const { return m_color; }
  bool IsHollow() const { return m_hollow; }
  const std::shared_ptr<CImageSurface>& GetBitmap() const { return m_bitmap; }

 private:
  explicit CGdiObject(EKind kind) : m_kind(kind) {}

  const EKind m_kind;
  LOGFONT m_font{};
  PangoFontDescription* m_pangoFont = nullptr;  // owned
  COLORREF m_color = 0;
  bool m_hollow = false;
  std::shared_ptr<CImageSurface> m_bitmap;
};

// The object behind a handle; null for an unknown or deleted one.
std::shared_ptr<CGdiObject> LookupGdiObject(HGDIOBJ handle);
// Gives `object` a new handle.
HGDIOBJ AddGdiObject(std::shared_ptr<CGdiObject> object);
