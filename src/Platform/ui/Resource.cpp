/*
 * Keeps a process-wide table of borrowed byte blocks and serves the Win32 resource calls from it.
 * Registration gives each normalised type and name pair a small integer id; FindResource hands
 * that id out as the HRSRC, and the load and size calls look it up again. LoadImage follows the
 * same path, then decodes, scales and wraps the pixels as an icon or bitmap. One mutex guards the
 * table and is not recursive, so a function holding it must not call another that locks.
 */
#include "ui/Resource.h"

#include <algorithm>
#include <cctype>
#include <map>
#include <mutex>
#include <string>

#include "ui/Desktop.h"
#include "ui/Icon.h"
#include "ui/ImageSurface.h"

namespace {

struct Entry {
  const void* data = nullptr;
  size_t size = 0;
};

struct ResourceTable {
  std::mutex mutex;
  std::map<std::pair<std::string, std::string>, uintptr_t> ids;  // (type, name) -> id
  std::map<uintptr_t, Entry> entries;
  uintptr_t nextId = 1;
};
// The table is never deleted, so it stays usable while static objects are being destroyed at exit.
ResourceTable& Table() {
  static ResourceTable* table = new ResourceTable();
  return *table;
}

// Copies the entry out so callers work without the lock; a null or unregistered handle gives false
// and leaves `entry` alone.
bool Find(HRSRC resource, Entry* entry) {
  ResourceTable& table = Table();
  std::lock_guard<std::mutex> lock(table.mutex);
  auto it = table.entries.find(reinterpret_cast<uintptr_t>(resource));
  if (it == table.entries.end()) return false;
  *entry = it->second;
  return true;
}

bool DecodeResource(LPCSTR name, LPCSTR type, CImage* image) {
  HRSRC resource = FindResource(nullptr, name, type);
  Entry entry;
  if (!resource || !Find(resource, &entry)) return false;
  return image->LoadFromMemory(static_cast<const uint8_t*>(entry.data), entry.size);
}

}  // namespace

std::string ResourceKey(LPCSTR name) {
  // Names compare as Win32 compares them: integers as "#<id>", texts
  // without regard to case.
  if (IS_INTRESOURCE(name)) return "#" + std::to_string(reinterpret_cast<uintptr_t>(name));
  std::string key(name);
  std::transform(key.begin(), key.end(), key.begin(),
                 [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  // At most eight digits count as an id, which keeps std::stoul within range; "#0202" becomes
  // "#202", while "#" and longer digit strings stay texts.
  const bool number = key.size() > 1 && key.size() < 10 && key[0] == '#' &&
                      std::all_of(key.begin() + 1, key.end(), [](unsigned char c) { return std::isdigit(c) != 0; });
  return number ? "#" + std::to_string(std::stoul(key.substr(1))) : key;
}

bool RegisterResource(LPCSTR type, LPCSTR name, const void* data, size_t size) {
  if (!type || !name || !data) return false;
  ResourceTable& table = Table();
  std::lock_guard<std::mutex> lock(table.mutex);
  const auto key = std::make_pair(ResourceKey(type), ResourceKey(name));
  auto it = table.ids.find(key);
  // A replaced resource keeps its id, so an HRSRC found earlier reads the new bytes. Ids start at
  // 1, keeping 0 free for the null handle, and are not reused after UnregisterResource.
  const uintptr_t id = it != table.ids.end() ? it->second : table.nextId++;
  table.ids[key] = id;
  table.entries[id] = Entry{data, size};
  return true;
}

void UnregisterResource(LPCSTR type, LPCSTR name) {
  if (!type || !name) return;
  ResourceTable& table = Table();
  std::lock_guard<std::mutex> lock(table.mutex);
  auto it = table.ids.find(std::make_pair(ResourceKey(type), ResourceKey(name)));
  if (it == table.ids.end()) return;
  table.entries.erase(it->second);
  table.ids.erase(it);
}

HMODULE GetModuleHandle(LPCSTR moduleName) {
  // Only the program itself has resources.
  return moduleName ? nullptr : reinterpret_cast<HMODULE>(uintptr_t{0x400000});
}

HRSRC FindResource(HMODULE, LPCSTR name, LPCSTR type) {
  if (!name || !type) return nullptr;
  ResourceTable& table = Table();
  std::lock_guard<std::mutex> lock(table.mutex);
  auto it = table.ids.find(std::make_pair(ResourceKey(type), ResourceKey(name)));
  return it == table.ids.end() ? nullptr : reinterpret_cast<HRSRC>(it->second);
}

HGLOBAL LoadResource(HMODULE, HRSRC resource) {
  Entry entry;
  return Find(resource, &entry) ? const_cast<void*>(entry.data) : nullptr;
}

LPVOID LockResource(HGLOBAL loaded) { return loaded; }

DWORD SizeofResource(HMODULE, HRSRC resource) {
  Entry entry;
  return Find(resource, &entry) ? static_cast<DWORD>(entry.size) : 0;
}

HANDLE LoadImage(HINSTANCE, LPCSTR name, UINT type, int width, int height, UINT flags) {
  if (!name) return nullptr;
  LPCSTR resourceType = type == IMAGE_ICON ? RT_ICON : type == IMAGE_CURSOR ? RT_CURSOR : RT_BITMAP;
  if (type != IMAGE_ICON && type != IMAGE_CURSOR && type != IMAGE_BITMAP) return nullptr;
  CImage image;
  if (!DecodeResource(name, resourceType, &image)) return nullptr;
  // A zero side takes the system size only with LR_DEFAULTSIZE and only for icons and cursors;
  // otherwise the image's own side is used. Each side is settled alone: width 16 and height 0 on a
  // 48x48 icon without the flag give 16x48.
  if ((flags & LR_DEFAULTSIZE) && type != IMAGE_BITMAP) {
    if (width == 0) width = GetSystemMetrics(type == IMAGE_ICON ? SM_CXICON : SM_CXCURSOR);
    if (height == 0) height = GetSystemMetrics(type == IMAGE_ICON ? SM_CYICON : SM_CYCURSOR);
  }
  if (width <= 0) width = image.GetWidth();
  if (height <= 0) height = image.GetHeight();
  if ((width != image.GetWidth() || height != image.GetHeight()) && !image.Resample(width, height, ResampleBilinear)) {
    return nullptr;
  }
  if (type != IMAGE_BITMAP) return CreateIconFromImage(image);
  auto surface = std::make_shared<CImageSurface>(image.GetWidth(), image.GetHeight());
  cairo_surface_t* pixels = CreateCairoSurfaceFromImage(image);
  if (!pixels) return nullptr;
  cairo_t* cr = cairo_create(surface->GetCairoSurface());
  cairo_set_source_surface(cr, pixels, 0, 0);
  // SOURCE replaces the surface's pixels, alpha included, instead of blending the image over them.
  cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
  cairo_paint(cr);
  cairo_destroy(cr);
  cairo_surface_destroy(pixels);
  return AddGdiObject(CGdiObject::MakeBitmap(std::move(surface)));
}
