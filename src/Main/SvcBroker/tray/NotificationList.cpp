/*
 * Feeds and paints an owner-drawn list box whose rows carry news items as raw pointers in their
 * item data. Attach comes first: it ties the object to the list box and makes the fonts and icons
 * that painting uses. InsertNewest hands an item over to a new top row, and the item lives until
 * DeleteEntry or Clear frees it. Drawing requests arrive through ProcessWindowMessage, and
 * DrawEntry turns the row's pointer back into the item and paints it.
 */
#include "tray/NotificationList.h"

#include <cstring>

#include "tray/TrayResources.h"
#include "ui/ImageDrawing.h"
#include "ui/ListBox.h"
#include "ui/TextDrawing.h"

namespace {

// The entry's columns: the icon in the first 30 pixels, the name from 31 to
// 151, the message and the date one above the other from 152 to the right.
constexpr int kIconColumn = 30;
constexpr int kNameLeft = 31;
constexpr int kNameRight = 151;
constexpr int kTextLeft = 152;
// The room round the icon on a selected row's tile.
constexpr int kIconTileMargin = 2;
// Plain text: other members' names and captions are drawn as they stand,
// an "&" included.
constexpr UINT kTextFormat = DT_SINGLELINE | DT_VCENTER | DT_END_ELLIPSIS | DT_NOPREFIX;

HFONT MakeFont(const LOGFONT& base, BYTE italic, LONG weight) {
  LOGFONT font = base;
  font.lfItalic = italic;
  font.lfWeight = weight;
  return CreateFontIndirect(&font);
}

// Looks in the running executable's own resources. A missing resource, a failed load and a failed
// decode all give null, which GetIcon later reports as no icon.
std::shared_ptr<CImage> LoadPngResource(UINT id) {
  HRSRC resource = FindResource(nullptr, MAKEINTRESOURCE(static_cast<WORD>(id)), kPngResourceType);
  if (!resource) return nullptr;
  const auto* bytes = static_cast<const uint8_t*>(LockResource(LoadResource(nullptr, resource)));
  auto image = std::make_shared<CImage>();
  if (!bytes || !image->LoadFromMemory(bytes, SizeofResource(nullptr, resource), ImageFormatPng)) return nullptr;
  return image;
}

// Leaves `font` selected in `hdc`; DrawEntry's RestoreDC puts the earlier one back.
void DrawColumn(HDC hdc, HFONT font, const std::string& text, RECT rect) {
  SelectObject(hdc, font);
  DrawText(hdc, text.c_str(), -1, &rect, kTextFormat);
}

}  // namespace

CNotificationList::~CNotificationList() {
  Clear();
  ReleaseResources();
}

BOOL CNotificationList::Attach(HWND listBox) {
  if (!SubclassWindow(listBox)) return FALSE;
  CreateFonts();
  SendMessage(listBox, LB_SETITEMHEIGHT, 0, kItemHeight);
  LoadIcons();
  return TRUE;
}

void CNotificationList::CreateFonts() {
  LOGFONT base;
  GetObject(GetStockObject(DEFAULT_GUI_FONT), sizeof(base), &base);
  // Only the face changes, so the size stays that of the system's GUI font. The copy pads the rest
  // of the name with zeros, so nothing of the old face remains.
  std::strncpy(base.lfFaceName, "Tahoma", LF_FACESIZE - 1);
  m_normalFont = CreateFontIndirect(&base);
  m_italicFont = MakeFont(base, 1, base.lfWeight);
  m_boldFont = MakeFont(base, 0, FW_BOLD);
}

void CNotificationList::LoadIcons() {
  m_icons.clear();
  // A failed load still pushes its null, so that an icon's position stays equal to its kind:
  // NewsKindNewComments (3) reads the fourth entry of kNewsIconOrder.
  for (UINT id : kNewsIconOrder) m_icons.push_back(LoadPngResource(id));
}

const CImage* CNotificationList::GetIcon(int kind) const {
  if (kind < 0 || kind >= static_cast<int>(m_icons.size())) return nullptr;
  const auto& icon = m_icons[static_cast<size_t>(kind)];
  return icon && icon->IsValid() ? icon.get() : nullptr;
}

void CNotificationList::InsertNewest(std::unique_ptr<CNewsItem> item) {
  const HWND hwnd = GetHwnd();
  if (!hwnd || !item) return;
  const LPARAM data = reinterpret_cast<LPARAM>(item.get());
  const LRESULT index = SendMessage(hwnd, LB_INSERTSTRING, 0, data);
  // LB_ERR and LB_ERRSPACE are both negative. The item is still owned by `item` here, so a refused
  // insertion frees it on return.
  if (index < 0) return;
  item.release();
  SendMessage(hwnd, LB_SETITEMDATA, static_cast<WPARAM>(index), data);
  SendMessage(hwnd, LB_SETCURSEL, static_cast<WPARAM>(index), 0);
  // The newest row is at index 0, so the last row is the oldest: a 51st entry makes the count 51
  // and row 50 goes.
  if (GetCount() > kMaxEntries) DeleteEntry(GetCount() - 1);
}

const CNewsItem* CNotificationList::GetItem(int index) const {
  const HWND hwnd = GetHwnd();
  if (!hwnd || index < 0) return nullptr;
  const LRESULT data = SendMessage(hwnd, LB_GETITEMDATA, static_cast<WPARAM>(index), 0);
  return data == LB_ERR ? nullptr : reinterpret_cast<const CNewsItem*>(data);
}

const CNewsItem* CNotificationList::GetSelectedItem() const {
  const HWND hwnd = GetHwnd();
  // With no selection LB_GETCURSEL gives LB_ERR (-1), which GetItem turns into null.
  return hwnd ? GetItem(static_cast<int>(SendMessage(hwnd, LB_GETCURSEL, 0, 0))) : nullptr;
}

int CNotificationList::GetCount() const {
  const HWND hwnd = GetHwnd();
  return hwnd ? static_cast<int>(SendMessage(hwnd, LB_GETCOUNT, 0, 0)) : 0;
}

void CNotificationList::DeleteEntry(int index) {
  // The item has to be freed first, because its pointer is found only through the row.
  delete GetItem(index);
  SendMessage(GetHwnd(), LB_DELETESTRING, static_cast<WPARAM>(index), 0);
}

void CNotificationList::Clear() {
  const HWND hwnd = GetHwnd();
  if (!hwnd) return;
  // Frees the items but leaves the rows in place, so the indexes stay valid throughout the loop;
  // the reset then drops all rows at once.
  for (int i = GetCount() - 1; i >= 0; --i) delete GetItem(i);
  SendMessage(hwnd, LB_RESETCONTENT, 0, 0);
}

BOOL CNotificationList::ProcessWindowMessage(HWND, UINT message, WPARAM, LPARAM lParam, LRESULT& result) {
  if (message != OCM_DRAWITEM) return FALSE;
  DrawEntry(*reinterpret_cast<const DRAWITEMSTRUCT*>(lParam));
  result = TRUE;
  return TRUE;
}

void CNotificationList::DrawEntry(const DRAWITEMSTRUCT& draw) const {
  const auto* item = reinterpret_cast<const CNewsItem*>(draw.itemData);
  if (!item) return;
  const HDC hdc = draw.hDC;
  const RECT& entry = draw.rcItem;
  const LONG middle = entry.top + (entry.bottom - entry.top) / 2;
  const RECT name{entry.left + kNameLeft, entry.top, entry.left + kNameRight, entry.bottom};
  const RECT message{entry.left + kTextLeft, entry.top, entry.right, middle};
  const RECT date{entry.left + kTextLeft, middle, entry.right, entry.bottom};

  // Restoring this state at the end undoes the colours and deselects the list's fonts, which
  // ReleaseResources later deletes.
  const int saved = SaveDC(hdc);
  if (draw.itemState & ODS_SELECTED) {
    SetTextColor(hdc, GetSysColor(COLOR_HIGHLIGHTTEXT));
    SetBkColor(hdc, GetSysColor(COLOR_HIGHLIGHT));
  } else {
    SetBkColor(hdc, draw.itemID % 2 == 0 ? kEvenBackground : kOddBackground);
  }
  // Draws no text: ETO_OPAQUE fills the whole row with the background colour, so that colour must
  // be set before this call.
  ExtTextOut(hdc, 0, 0, ETO_OPAQUE, &entry, nullptr, 0, nullptr);

  if (const CImage* icon = GetIcon(item->kind)) {
    const int height = entry.bottom - entry.top;
    // Centres the icon in its column and in the row: a 16 by 16 icon in a row 36 high lands 7
    // pixels from the left and 10 from the top.
    const int x = entry.left + (kIconColumn - icon->GetWidth()) / 2;
    const int y = entry.top + (height - icon->GetHeight()) / 2;
    if (draw.itemState & ODS_SELECTED) {
      // A tile of the list's own colour, so that an icon of the
      // highlight's hue (the member's) still shows on a selected row.
      const RECT tile{x - kIconTileMargin, y - kIconTileMargin, x + icon->GetWidth() + kIconTileMargin,
                      y + icon->GetHeight() + kIconTileMargin};
      FillRect(hdc, &tile, GetSysColorBrush(COLOR_WINDOW));
    }
    DrawImage(hdc, *icon, x, y);
  }
  DrawColumn(hdc, m_boldFont, item->name, name);
  DrawColumn(hdc, m_normalFont, item->message, message);
  DrawColumn(hdc, m_italicFont, item->dateText, date);
  RestoreDC(hdc, saved);
}

void CNotificationList::ReleaseResources() {
  // Goes through the members' addresses so that each handle can be nulled, which makes a second
  // call harmless.
  for (HFONT* font : {&m_normalFont, &m_boldFont, &m_italicFont}) {
    if (*font) DeleteObject(*font);
    *font = nullptr;
  }
  m_icons.clear();
}
