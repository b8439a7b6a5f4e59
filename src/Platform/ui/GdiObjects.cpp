/*
 * Keeps fonts, brushes and bitmaps in one locked table and hands out numeric handles for them.
 * Creating functions build a CGdiObject and register it; LookupGdiObject turns a handle back into
 * a shared pointer, so an object in use outlives its deletion. Stock objects and system colour
 * brushes are made on first request, and their handles are remembered under an integer key so that
 * DeleteObject can leave them alone.
 */
#include "ui/GdiObjects.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <string>
#include <unordered_map>

#include "ui/ImageSurface.h"

namespace {

// The default GUI face at 8 points on a 96 dpi screen: 11 pixels to the em.
constexpr LONG kDefaultFontHeight = -11;
constexpr const char* kDefaultFontFace = "MS Shell Dlg";

// Handles are counted up in steps of 0x10 and not reused, so a deleted handle does not come to
// mean a newer object. A stock object is in both maps: objects holds it, stock finds its handle
// again.
struct GdiTable {
  std::mutex mutex;
  std::unordered_map<HGDIOBJ, std::shared_ptr<CGdiObject>> objects;
  std::unordered_map<int, HGDIOBJ> stock;  // stock index, or -1 - colour index for system brushes
  uintptr_t nextHandle = 0x100000;
};
// Never destroyed: drawing may happen while static destructors run.
GdiTable& Table() {
  static GdiTable* table = new GdiTable();
  return *table;
}

// The caller must hold the table's lock, as this walks the stock map without taking it.
bool IsStock(GdiTable& table, HGDIOBJ handle) {
  for (const auto& [index, stockHandle] : table.stock) {
    if (stockHandle == handle) return true;
  }
  return false;
}

LOGFONT DefaultGuiFont() {
  LOGFONT font;
  font.lfHeight = kDefaultFontHeight;
  font.lfWeight = FW_NORMAL;
  std::strncpy(font.lfFaceName, kDefaultFontFace, LF_FACESIZE - 1);
  return font;
}

std::shared_ptr<CGdiObject> MakeStockObject(int index) {
  switch (index) {
    case WHITE_BRUSH:
      return CGdiObject::MakeBrush(RGB(255, 255, 255), false);
    case LTGRAY_BRUSH:
      return CGdiObject::MakeBrush(RGB(192, 192, 192), false);
    case GRAY_BRUSH:
      return CGdiObject::MakeBrush(RGB(128, 128, 128), false);
    case DKGRAY_BRUSH:
      return CGdiObject::MakeBrush(RGB(64, 64, 64), false);
    case BLACK_BRUSH:
      return CGdiObject::MakeBrush(RGB(0, 0, 0), false);
    // The colour is irrelevant here; the hollow flag is what sets this brush apart from a black
    // one.
    case NULL_BRUSH:
      return CGdiObject::MakeBrush(0, true);
    case SYSTEM_FONT:
    case DEFAULT_GUI_FONT:
      return CGdiObject::MakeFont(DefaultGuiFont());
    default:
      return nullptr;
  }
}

// Looks the key up, makes the object with the lock released, then looks again before storing. Two
// threads may both make one, but the second finds the first's handle and drops its own, so a key
// keeps a single handle. A null from make stores nothing, and an unknown index is tried afresh
// next time.
HGDIOBJ StockHandle(int key, const std::function<std::shared_ptr<CGdiObject>()>& make) {
  GdiTable& table = Table();
  {
    std::lock_guard<std::mutex> lock(table.mutex);
    auto it = table.stock.find(key);
    if (it != table.stock.end()) return it->second;
  }
  std::shared_ptr<CGdiObject> object = make();
  if (!object) return nullptr;
  std::lock_guard<std::mutex> lock(table.mutex);
  auto it = table.stock.find(key);
  if (it != table.stock.end()) return it->second;  // another thread made it first
  HGDIOBJ handle = reinterpret_cast<HGDIOBJ>(table.nextHandle);
  table.nextHandle += 0x10;
  table.objects[handle] = std::move(object);
  table.stock[key] = handle;
  return handle;
}

PangoFontDescription* MakePangoFont(const LOGFONT& font) {
  PangoFontDescription* description = pango_font_description_new();
  // The face first, the desktop's sans-serif face when the machine lacks it.
  std::string family(font.lfFaceName, strnlen(font.lfFaceName, LF_FACESIZE));
  // Gives a list such as "MS Shell Dlg,Sans", tried from left to right; an empty face asks for
  // Sans alone.
  family = family.empty() ? "Sans" : family + ",Sans";
  pango_font_description_set_family(description, family.c_str());
  // Height 0 becomes 11, the default em. A cell height of 20 becomes 20 x 4 / 5 = 16, and a height
  // of 1, which would divide to 0, is held at 1.
  LONG pixels = font.lfHeight == 0 ? -kDefaultFontHeight : font.lfHeight;
  // A positive height is the cell (em plus internal leading); the em is
  // about four fifths of it.
  pixels = pixels < 0 ? -pixels : std::max<LONG>(1, pixels * 4 / 5);
  // An absolute size is in pixels times PANGO_SCALE, so the screen's resolution does not change
  // it.
  pango_font_description_set_absolute_size(description, static_cast<double>(pixels) * PANGO_SCALE);
  // Weights outside 100 to 1000 are pulled to the nearer end, 50 to 100 for instance; FW_DONTCARE
  // is 0 and is treated as normal first.
  const LONG weight = font.lfWeight == FW_DONTCARE ? FW_NORMAL : std::clamp<LONG>(font.lfWeight, 100, 1000);
  pango_font_description_set_weight(description, static_cast<PangoWeight>(weight));
  pango_font_description_set_style(description, font.lfItalic ? PANGO_STYLE_ITALIC : PANGO_STYLE_NORMAL);
  // The program's layouts are measured for narrow dialog faces; a desktop
  // face standing in for one is asked for in its narrower cut, when it has
  // one, so texts fit where they were meant to. An installed face keeps its
  // own width: the family is matched before the width.
  pango_font_description_set_stretch(description, PANGO_STRETCH_SEMI_CONDENSED);
  return description;
}

}  // namespace

std::shared_ptr<CGdiObject> CGdiObject::MakeFont(const LOGFONT& font) {
  std::shared_ptr<CGdiObject> object(new CGdiObject(EKind::Font));
  object->m_font = font;
  // The caller's name may fill all 32 bytes. Ending it here means that GetObject later hands out a
  // terminated name.
  object->m_font.lfFaceName[LF_FACESIZE - 1] = '\0';
  object->m_pangoFont = MakePangoFont(object->m_font);
  return object;
}

std::shared_ptr<CGdiObject> CGdiObject::MakeBrush(COLORREF color, bool hollow) {
  std::shared_ptr<CGdiObject> object(new CGdiObject(EKind::Brush));
  object->m_color = color;
  object->m_hollow = hollow;
  return object;
}

std::shared_ptr<CGdiObject> CGdiObject::MakeBitmap(std::shared_ptr<CImageSurface> bitmap) {
  std::shared_ptr<CGdiObject> object(new CGdiObject(EKind::Bitmap));
  // The surface is shared, not copied: drawing into it changes what this object shows.
  object->m_bitmap = std::move(bitmap);
  return object;
}

CGdiObject::~CGdiObject() {
  if (m_pangoFont) pango_font_description_free(m_pangoFont);
}

// The shared pointer is copied under the lock, so the result stays valid if another thread deletes
// the handle right afterwards.
std::shared_ptr<CGdiObject> LookupGdiObject(HGDIOBJ handle) {
  GdiTable& table = Table();
  std::lock_guard<std::mutex> lock(table.mutex);
  auto it = table.objects.find(handle);
  return it == table.objects.end() ? nullptr : it->second;
}

HGDIOBJ AddGdiObject(std::shared_ptr<CGdiObject> object) {
  if (!object) return nullptr;
  GdiTable& table = Table();
  std::lock_guard<std::mutex> lock(table.mutex);
  HGDIOBJ handle = reinterpret_cast<HGDIOBJ>(table.nextHandle);
  table.nextHandle += 0x10;
  table.objects[handle] = std::move(object);
  return handle;
}

HGDIOBJ GetStockObject(int index) {
  // Negative keys belong to the system colour brushes, so a negative index must not reach the
  // table.
  if (index < 0) return nullptr;
  return StockHandle(index, [index] { return MakeStockObject(index); });
}

HFONT CreateFontIndirect(const LOGFONT* font) {
  if (!font) return nullptr;
  return static_cast<HFONT>(AddGdiObject(CGdiObject::MakeFont(*font)));
}

HBRUSH CreateSolidBrush(COLORREF color) {
  // Drops the top byte, leaving the three colour channels.
  return static_cast<HBRUSH>(AddGdiObject(CGdiObject::MakeBrush(color & 0x00FFFFFF, false)));
}

HBRUSH GetSysColorBrush(int index) {
  if (index < 0) return nullptr;
  // Maps colour index 0 to key -1 and 15 to -16, which keeps these brushes clear of the stock
  // indexes from 0 up. The colour is read once, when the brush is first made.
  return static_cast<HBRUSH>(
      StockHandle(-1 - index, [index] { return CGdiObject::MakeBrush(GetSysColor(index), false); }));
}

BOOL DeleteObject(HGDIOBJ object) {
  GdiTable& table = Table();
  // Declared before the lock guard and so destroyed after it: the destructor, which may free a
  // pango font, runs with the table unlocked.
  std::shared_ptr<CGdiObject> removed;  // freed outside the lock
  std::lock_guard<std::mutex> lock(table.mutex);
  // Reports success but keeps the object, since other callers share the same handle.
  if (IsStock(table, object)) return TRUE;
  auto it = table.objects.find(object);
  if (it == table.objects.end()) return FALSE;
  removed = std::move(it->second);
  table.objects.erase(it);
  return TRUE;
}

int GetObject(HGDIOBJ handle, int size, void* buffer) {
  std::shared_ptr<CGdiObject> object = LookupGdiObject(handle);
  if (!object) return 0;
  // All kinds share these rules: a null buffer asks for the size, a short one gets nothing rather
  // than a part, and a larger one is filled only as far as needed.
  auto copy = [&](const void* source, int needed) {
    if (!buffer) return needed;
    if (size < needed) return 0;
    std::memcpy(buffer, source, static_cast<size_t>(needed));
    return needed;
  };
  switch (object->GetKind()) {
    case CGdiObject::EKind::Font:
      return copy(&object->GetLogFont(), static_cast<int>(sizeof(LOGFONT)));
    case CGdiObject::EKind::Brush: {
      const COLORREF color = object->GetColor();
      return copy(&color, static_cast<int>(sizeof(color)));
    }
    case CGdiObject::EKind::Bitmap: {
      BITMAP bitmap;
      bitmap.bmWidth = object->GetBitmap()->GetWidth();
      bitmap.bmHeight = object->GetBitmap()->GetHeight();
      // Four bytes a pixel, so a width of 10 gives 40. The bmBits member stays null, so the pixels
      // are not reachable through this description.
      bitmap.bmWidthBytes = bitmap.bmWidth * 4;
      return copy(&bitmap, static_cast<int>(sizeof(BITMAP)));
    }
  }
  return 0;
}
