/*
 * Keeps icons and cursors in one process-wide table that maps handles to shared, read-only images.
 * Creating, loading and destroying change the table under its mutex, while drawing and copying
 * take a shared pointer through FindIcon and work on it after the lock is released. Stock cursors
 * are made on first request and stay for good. The current cursor is a recorded handle that
 * SetCursor swaps and GetCursor reads.
 */
#include "ui/Icon.h"

#include <mutex>
#include <unordered_map>

#include "ui/ImageDrawing.h"

namespace {

struct IconTable {
  std::mutex mutex;
  std::unordered_map<HICON, std::shared_ptr<const CImage>> icons;
  std::unordered_map<uintptr_t, HICON> stockCursors;  // by stock id
  uintptr_t nextHandle = 0x300000;
  HCURSOR current = nullptr;
};
// Never destroyed, like the other handle tables.
IconTable& Table() {
  static IconTable* table = new IconTable();
  return *table;
}

// The caller holds the table's mutex. Handles count up from 0x300000 in steps of 0x10 and are not
// reused, so a destroyed icon's handle does not come to name a newer icon.
HICON AddIcon(IconTable& table, std::shared_ptr<const CImage> image) {
  HICON icon = reinterpret_cast<HICON>(table.nextHandle);
  table.nextHandle += 0x10;
  table.icons[icon] = std::move(image);
  return icon;
}

// The map is keyed by stock id, so finding a handle means a scan. The caller holds the mutex.
bool IsStockCursor(IconTable& table, HICON icon) {
  for (const auto& [id, stock] : table.stockCursors) {
    if (stock == icon) return true;
  }
  return false;
}

// A stock cursor's look: a 32 x 32 image with a dark shape, for a desktop
// that may one day show it.
std::shared_ptr<const CImage> StockCursorImage() {
  auto image = std::make_shared<CImage>();
  image->Create(32, 32);
  uint8_t* pixels = image->GetPixels();
  for (int y = 0; y < 32; ++y) {
    for (int x = 0; x < 32; ++x) {
      uint8_t* pixel = pixels + (static_cast<size_t>(y) * 32 + x) * 4;
      // Row 0 has one opaque pixel and row 31 has sixteen (x from 0 to 15); the rest is
      // transparent.
      pixel[3] = x <= y / 2 ? 255 : 0;  // a simple arrow-like wedge
    }
  }
  return image;
}

// The returned pointer shares ownership, so the pixels stay valid even if another thread destroys
// the icon meanwhile.
std::shared_ptr<const CImage> FindIcon(HICON icon) {
  IconTable& table = Table();
  std::lock_guard<std::mutex> lock(table.mutex);
  auto it = table.icons.find(icon);
  return it == table.icons.end() ? nullptr : it->second;
}

}  // namespace

HICON CreateIconFromImage(const CImage& image) {
  if (!image.IsValid()) return nullptr;
  // The pixels are copied before the lock is taken, which keeps the locked part short.
  auto copy = std::make_shared<const CImage>(image);
  IconTable& table = Table();
  std::lock_guard<std::mutex> lock(table.mutex);
  return AddIcon(table, std::move(copy));
}

BOOL DestroyIcon(HICON icon) {
  IconTable& table = Table();
  std::shared_ptr<const CImage> removed;  // freed outside the lock
  // Locals are destroyed in reverse order, so the lock, declared after `removed`, is released
  // before the image is freed.
  std::lock_guard<std::mutex> lock(table.mutex);
  if (IsStockCursor(table, icon)) return FALSE;
  auto it = table.icons.find(icon);
  if (it == table.icons.end()) return FALSE;
  removed = std::move(it->second);
  table.icons.erase(it);
  if (table.current == icon) table.current = nullptr;
  return TRUE;
}

bool GetIconImage(HICON icon, CImage* image) {
  std::shared_ptr<const CImage> found = FindIcon(icon);
  if (!found || !image) return false;
  *image = *found;
  return true;
}

BOOL DrawIconEx(HDC hdc, int x, int y, HICON icon, int width, int height, UINT, HBRUSH, UINT) {
  std::shared_ptr<const CImage> image = FindIcon(icon);
  if (!image) return FALSE;
  return DrawImage(hdc, *image, x, y, width, height);
}

HCURSOR LoadCursor(HINSTANCE instance, LPCSTR name) {
  if (instance) return static_cast<HCURSOR>(LoadImage(instance, name, IMAGE_CURSOR, 0, 0, 0));
  // `name` may be a resource number instead of a pointer to text, so it is compared as a value and
  // not read as a string.
  if (!IS_INTRESOURCE(name) || (name != IDC_ARROW && name != IDC_HAND)) return nullptr;
  const uintptr_t id = reinterpret_cast<uintptr_t>(name);
  IconTable& table = Table();
  std::lock_guard<std::mutex> lock(table.mutex);
  auto it = table.stockCursors.find(id);
  // Repeated loads give the same handle, so callers can compare cursors by handle.
  if (it != table.stockCursors.end()) return it->second;
  HICON cursor = AddIcon(table, StockCursorImage());
  table.stockCursors[id] = cursor;
  return cursor;
}

HCURSOR SetCursor(HCURSOR cursor) {
  IconTable& table = Table();
  std::lock_guard<std::mutex> lock(table.mutex);
  HCURSOR previous = table.current;
  table.current = cursor;
  return previous;
}

HCURSOR GetCursor() {
  IconTable& table = Table();
  std::lock_guard<std::mutex> lock(table.mutex);
  return table.current;
}
