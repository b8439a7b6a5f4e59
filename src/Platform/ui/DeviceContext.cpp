/*
 * Maps handles to drawing contexts and carries out fills, frames and copies on them through cairo.
 * The free functions look a handle up in a mutex-guarded table and get a shared pointer, which
 * keeps the context alive for the rest of the call even if its handle is removed meanwhile.
 * Drawing then opens a new cairo context for each operation, with origin and clip applied, so no
 * cairo settings carry over between calls. Colours, modes and selected objects live in the
 * context's state, which Save and Restore copy as a whole.
 */
#include "ui/DeviceContext.h"

#include <mutex>
#include <unordered_map>

#include "ui/ImageSurface.h"

namespace {

struct DcTable {
  std::mutex mutex;
  std::unordered_map<HDC, std::shared_ptr<CDeviceContext>> contexts;
  uintptr_t nextHandle = 0x200000;
};
// Never destroyed, like the window table.
DcTable& Table() {
  static DcTable* table = new DcTable();
  return *table;
}

// Handle and object are stored side by side: the handle is what SelectObject later returns as the
// previous one, while the shared pointer keeps the object alive as long as it is selected. The
// bitmap stays null, so a memory context starts without a target.
void InitialiseState(CDeviceContext::SState* state) {
  state->fontHandle = GetStockObject(DEFAULT_GUI_FONT);
  state->font = LookupGdiObject(state->fontHandle);
  state->brushHandle = GetStockObject(WHITE_BRUSH);
  state->brush = LookupGdiObject(state->brushHandle);
}

// The largest system colour index a brush handle may stand for.
constexpr uintptr_t kMaxSysColorBrush = 31;

}  // namespace

CDeviceContext::CDeviceContext(HWND hwnd, std::shared_ptr<IDrawingSurface> surface, POINT origin, RECT clip)
    : m_hwnd(hwnd), m_surface(std::move(surface)), m_origin(origin), m_clip(clip) {
  InitialiseState(&m_state);
}

CDeviceContext::CDeviceContext() { InitialiseState(&m_state); }

// The result is not owned by the caller. For a memory context it is only good while the bitmap
// stays selected or is otherwise held.
IDrawingSurface* CDeviceContext::GetTarget() const {
  if (m_surface) return m_surface.get();
  return m_state.bitmap ? m_state.bitmap->GetBitmap().get() : nullptr;
}

RECT CDeviceContext::GetClip() const {
  if (m_surface) return m_clip;
  IDrawingSurface* target = GetTarget();
  return target ? RECT{0, 0, target->GetWidth(), target->GetHeight()} : RECT{};
}

cairo_t* CDeviceContext::CreateCairo() const {
  IDrawingSurface* target = GetTarget();
  if (!target) return nullptr;
  cairo_t* cr = cairo_create(target->GetCairoSurface());
  // cairo_create reports failure through the status and not by returning null, and even a failed
  // context has to be destroyed.
  if (cairo_status(cr) != CAIRO_STATUS_SUCCESS) {
    cairo_destroy(cr);
    return nullptr;
  }
  // The translation has to come before the clip, because the clip is given in the context's own
  // coordinates. With origin (10, 20), a clip starting at (0, 0) then begins at (10, 20) on the
  // surface.
  cairo_translate(cr, m_origin.x, m_origin.y);
  const RECT clip = GetClip();
  cairo_rectangle(cr, clip.left, clip.top, RectWidth(clip), RectHeight(clip));
  cairo_clip(cr);
  return cr;
}

std::shared_ptr<CGdiObject> CDeviceContext::GetFont() const {
  return m_state.font ? m_state.font : LookupGdiObject(GetStockObject(DEFAULT_GUI_FONT));
}

int CDeviceContext::Save() {
  m_saved.push_back(m_state);
  // The level is the stack depth after the push, so the first save returns 1.
  return static_cast<int>(m_saved.size());
}

bool CDeviceContext::Restore(int level) {
  const int count = static_cast<int>(m_saved.size());
  // With three saves, -1 becomes 3 + (-1) + 1 = 3, the latest, and -3 becomes 1, the oldest. Level
  // 0 and -4 both give 0 and are refused below.
  const int target = level < 0 ? count + level + 1 : level;
  if (target < 1 || target > count) return false;
  m_state = m_saved[static_cast<size_t>(target - 1)];
  // Drops the restored save together with all later ones, so each save can be restored once. Going
  // back to level 1 empties the stack.
  m_saved.resize(static_cast<size_t>(target - 1));
  return true;
}

void CDeviceContext::Present() {
  if (!m_surface) return;
  // The surface expects its own coordinates: a clip of (0, 0)-(50, 50) with origin (10, 20) is
  // presented as (10, 20)-(60, 70).
  RECT onSurface = m_clip;
  OffsetRect(&onSurface, m_origin.x, m_origin.y);
  m_surface->Present(onSurface);
}

std::shared_ptr<CDeviceContext> LookupDeviceContext(HDC hdc) {
  DcTable& table = Table();
  std::lock_guard<std::mutex> lock(table.mutex);
  auto it = table.contexts.find(hdc);
  return it == table.contexts.end() ? nullptr : it->second;
}

HDC AddDeviceContext(std::shared_ptr<CDeviceContext> dc) {
  DcTable& table = Table();
  std::lock_guard<std::mutex> lock(table.mutex);
  HDC hdc = reinterpret_cast<HDC>(table.nextHandle);
  // Handles count upwards and are not reused: 0x200000, then 0x200010. A stale handle therefore
  // fails its lookup instead of reaching a newer context.
  table.nextHandle += 0x10;
  table.contexts[hdc] = std::move(dc);
  return hdc;
}

std::shared_ptr<CDeviceContext> RemoveDeviceContext(HDC hdc) {
  DcTable& table = Table();
  std::lock_guard<std::mutex> lock(table.mutex);
  auto it = table.contexts.find(hdc);
  if (it == table.contexts.end()) return nullptr;
  // Taking the pointer out before the erase hands this reference to the caller, so the context is
  // not destroyed while the table is locked.
  std::shared_ptr<CDeviceContext> dc = std::move(it->second);
  table.contexts.erase(it);
  return dc;
}

void SetCairoColor(cairo_t* cr, COLORREF color) {
  cairo_set_source_rgb(cr, GetRValue(color) / 255.0, GetGValue(color) / 255.0, GetBValue(color) / 255.0);
}

bool GetBrushColor(HBRUSH brush, COLORREF* color) {
  const uintptr_t value = reinterpret_cast<uintptr_t>(brush);
  // Small values are not real handles: 16 stands for system colour index 15. A null brush is 0,
  // falls outside the range and goes to the object lookup.
  if (value >= 1 && value <= kMaxSysColorBrush) {
    *color = GetSysColor(static_cast<int>(value - 1));
    return true;
  }
  std::shared_ptr<CGdiObject> object = LookupGdiObject(brush);
  // On failure the caller's colour is left as it was.
  if (!object || object->GetKind() != CGdiObject::EKind::Brush || object->IsHollow()) return false;
  *color = object->GetColor();
  return true;
}

HDC CreateCompatibleDC(HDC) { return AddDeviceContext(std::make_shared<CDeviceContext>()); }

BOOL DeleteDC(HDC hdc) {
  std::shared_ptr<CDeviceContext> dc = LookupDeviceContext(hdc);
  // A window's context goes back through ReleaseDC or EndPaint.
  if (!dc || !dc->IsMemory()) return FALSE;
  return RemoveDeviceContext(hdc) ? TRUE : FALSE;
}

HBITMAP CreateCompatibleBitmap(HDC, int width, int height) {
  // Checked before the surface is made, so a size out of range allocates nothing.
  if (width <= 0 || height <= 0 || width > CImageSurface::kMaxSide || height > CImageSurface::kMaxSide) {
    return nullptr;
  }
  auto surface = std::make_shared<CImageSurface>(width, height);
  if (cairo_surface_status(surface->GetCairoSurface()) != CAIRO_STATUS_SUCCESS) return nullptr;
  return static_cast<HBITMAP>(AddGdiObject(CGdiObject::MakeBitmap(std::move(surface))));
}

HGDIOBJ SelectObject(HDC hdc, HGDIOBJ handle) {
  std::shared_ptr<CDeviceContext> dc = LookupDeviceContext(hdc);
  std::shared_ptr<CGdiObject> object = LookupGdiObject(handle);
  // Both handles are checked before any state changes, so a failed call leaves the current
  // selection in place.
  if (!dc || !object) return nullptr;
  CDeviceContext::SState& state = dc->State();
  HGDIOBJ previous = nullptr;
  switch (object->GetKind()) {
    case CGdiObject::EKind::Font:
      previous = state.fontHandle;
      state.font = std::move(object);
      state.fontHandle = handle;
      break;
    case CGdiObject::EKind::Brush:
      previous = state.brushHandle;
      state.brush = std::move(object);
      state.brushHandle = handle;
      break;
    case CGdiObject::EKind::Bitmap:
      // A window's context draws on its own surface, so a bitmap selected there would never be
      // used.
      if (!dc->IsMemory()) return nullptr;
      previous = state.bitmapHandle;
      state.bitmap = std::move(object);
      state.bitmapHandle = handle;
      break;
  }
  return previous;
}

int SaveDC(HDC hdc) {
  std::shared_ptr<CDeviceContext> dc = LookupDeviceContext(hdc);
  return dc ? dc->Save() : 0;
}

BOOL RestoreDC(HDC hdc, int level) {
  std::shared_ptr<CDeviceContext> dc = LookupDeviceContext(hdc);
  return dc && dc->Restore(level) ? TRUE : FALSE;
}

namespace {

// Sets one colour or mode field of a context, returning the old value, or
// `failure` for an unknown context.
template <typename T>
T Exchange(HDC hdc, T CDeviceContext::SState::*field, T value, T failure) {
  std::shared_ptr<CDeviceContext> dc = LookupDeviceContext(hdc);
  if (!dc) return failure;
  T previous = dc->State().*field;
  dc->State().*field = value;
  return previous;
}

// The read-only partner of Exchange: a pointer to member picks the field, so each getter needs
// only its failure value.
template <typename T>
T Read(HDC hdc, T CDeviceContext::SState::*field, T failure) {
  std::shared_ptr<CDeviceContext> dc = LookupDeviceContext(hdc);
  return dc ? dc->State().*field : failure;
}

constexpr COLORREF CLR_INVALID = 0xFFFFFFFF;

}  // namespace

COLORREF SetTextColor(HDC hdc, COLORREF color) {
  // The mask clears the top byte, so a stored colour can never equal CLR_INVALID and callers can
  // tell failure from any real colour.
  return Exchange(hdc, &CDeviceContext::SState::textColor, color & 0x00FFFFFF, CLR_INVALID);
}
COLORREF GetTextColor(HDC hdc) { return Read(hdc, &CDeviceContext::SState::textColor, CLR_INVALID); }
COLORREF SetBkColor(HDC hdc, COLORREF color) {
  return Exchange(hdc, &CDeviceContext::SState::backgroundColor, color & 0x00FFFFFF, CLR_INVALID);
}
COLORREF GetBkColor(HDC hdc) { return Read(hdc, &CDeviceContext::SState::backgroundColor, CLR_INVALID); }

int SetBkMode(HDC hdc, int mode) {
  // Neither mode is 0, which leaves 0 free to mean failure.
  if (mode != TRANSPARENT && mode != OPAQUE) return 0;
  return Exchange(hdc, &CDeviceContext::SState::backgroundMode, mode, 0);
}
int GetBkMode(HDC hdc) { return Read(hdc, &CDeviceContext::SState::backgroundMode, 0); }

HWND WindowFromDC(HDC hdc) {
  std::shared_ptr<CDeviceContext> dc = LookupDeviceContext(hdc);
  return dc ? dc->GetWindow() : nullptr;
}

int FillRect(HDC hdc, const RECT* rect, HBRUSH brush) {
  std::shared_ptr<CDeviceContext> dc = LookupDeviceContext(hdc);
  COLORREF color = 0;
  // A hollow brush has no colour to give, so it ends here with nothing drawn.
  if (!dc || !rect || !GetBrushColor(brush, &color)) return 0;
  CCairoContext cr(*dc);
  if (!cr) return 0;
  SetCairoColor(cr.get(), color);
  cairo_rectangle(cr.get(), rect->left, rect->top, RectWidth(*rect), RectHeight(*rect));
  cairo_fill(cr.get());
  return 1;
}

int FrameRect(HDC hdc, const RECT* rect, HBRUSH brush) {
  if (!rect || IsRectEmpty(rect)) return 0;
  // Four one-pixel bands keep every edge on whole pixels.
  const RECT bands[] = {{rect->left, rect->top, rect->right, rect->top + 1},
                        {rect->left, rect->bottom - 1, rect->right, rect->bottom},
                        {rect->left, rect->top, rect->left + 1, rect->bottom},
                        {rect->right - 1, rect->top, rect->right, rect->bottom}};
  // The bands overlap at the corners, which does no harm with one solid colour. For (20, 5)-(35,
  // 25) the right band covers x from 34 to 35.
  for (const RECT& band : bands) {
    if (!FillRect(hdc, &band, brush)) return 0;
  }
  return 1;
}

BOOL BitBlt(HDC target, int x, int y, int width, int height, HDC source, int sourceX, int sourceY, DWORD rop) {
  if (rop != SRCCOPY || width <= 0 || height <= 0) return FALSE;
  std::shared_ptr<CDeviceContext> to = LookupDeviceContext(target);
  std::shared_ptr<CDeviceContext> from = LookupDeviceContext(source);
  if (!to || !from || !from->GetTarget()) return FALSE;
  CCairoContext cr(*to);
  if (!cr) return FALSE;
  cairo_surface_t* pixels = from->GetTarget()->GetCairoSurface();
  // Copying within one surface reads from a snapshot, so overlapping areas
  // come out as they were before the copy.
  cairo_surface_t* snapshot = nullptr;
  // Compares surfaces and not handles, since two different contexts may draw on the same surface.
  if (from->GetTarget() == to->GetTarget()) {
    snapshot = cairo_surface_create_similar_image(pixels, CAIRO_FORMAT_ARGB32, from->GetTarget()->GetWidth(),
                                                  from->GetTarget()->GetHeight());
    cairo_t* copy = cairo_create(snapshot);
    cairo_set_source_surface(copy, pixels, 0, 0);
    cairo_set_operator(copy, CAIRO_OPERATOR_SOURCE);
    cairo_paint(copy);
    cairo_destroy(copy);
    pixels = snapshot;
  }
  const POINT sourceOrigin = from->GetOrigin();
  // SOURCE replaces the target's pixels, alpha included, where the default operator would blend
  // translucent ones over them.
  cairo_set_operator(cr.get(), CAIRO_OPERATOR_SOURCE);
  // The offset says where the source surface's own (0, 0) falls in target coordinates. With x = 2,
  // sourceX = 5 and a source origin of 0 it is -3, so source column 5 lands on column 2. The
  // rectangle below then limits the copy to the requested size.
  cairo_set_source_surface(cr.get(), pixels, x - sourceX - sourceOrigin.x, y - sourceY - sourceOrigin.y);
  cairo_rectangle(cr.get(), x, y, width, height);
  cairo_fill(cr.get());
  // Gives up only this function's reference; cairo holds its own while the snapshot is set as a
  // source.
  if (snapshot) cairo_surface_destroy(snapshot);
  return TRUE;
}

BOOL CaptureBitmap(HBITMAP bitmap, CImage* image) {
  std::shared_ptr<CGdiObject> object = LookupGdiObject(bitmap);
  // The kind is checked first because only a bitmap object has a surface to dereference below.
  if (!object || object->GetKind() != CGdiObject::EKind::Bitmap || !image) return FALSE;
  IDrawingSurface& surface = *object->GetBitmap();
  return ReadSurfacePixels(surface, RECT{0, 0, surface.GetWidth(), surface.GetHeight()}, image) ? TRUE : FALSE;
}
