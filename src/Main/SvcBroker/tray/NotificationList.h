// CNotificationList: the popup's news list, an owner-drawn list box that
// owns a CNewsItem behind each entry and draws each entry itself: the kind's
// icon, the member's name in bold, the message, and the date in italics,
// each cut with an ellipsis, on alternating backgrounds. Names and captions
// come from other members and are drawn as plain text.
//
// The popup's window reflects WM_DRAWITEM back to the list, which is how the
// list sees its drawing requests.
//
// Main thread only (the popup's window thread).
#pragma once

#include <memory>
#include <vector>

#include "imaging/Image.h"
#include "tray/NewsItem.h"
#include "ui/Reflection.h"

class CNotificationList : public CWindowObject {
 public:
  // Entries the list keeps; the oldest beyond this leave it.
  static constexpr int kMaxEntries = 50;
  static constexpr int kItemHeight = 36;
  static constexpr COLORREF kEvenBackground = RGB(244, 250, 255);
  static constexpr COLORREF kOddBackground = RGB(235, 243, 254);

  CNotificationList() = default;
  // Frees the items, the fonts and the icons.
  ~CNotificationList() override;

  // Subclasses the list box, makes the fonts, sets the entry height and
  // loads the kind icons. An icon that does not load leaves its slot empty,
  // so the kinds after it keep their own icons. FALSE when the list box
  // cannot be subclassed.
  BOOL Attach(HWND listBox);

  // Puts `item` at the top, selected; the oldest entry beyond kMaxEntries
  // leaves the list.
  void InsertNewest(std::unique_ptr<CNewsItem> item);
  // The selected entry's item; null when none is selected. The list keeps
  // it.
  const CNewsItem* GetSelectedItem() const;
  const CNewsItem* GetItem(int index) const;
  int GetCount() const;
  // Empties the list.
  void Clear();

  // The icon of `kind`; null when it has none or it did not load.
  const CImage* GetIcon(int kind) const;

  BOOL ProcessWindowMessage(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result) override;

 private:
  void CreateFonts();
  void LoadIcons();
  void DrawEntry(const DRAWITEMSTRUCT& draw) const;
  void DeleteEntry(int index);
  void ReleaseResources();

  HFONT m_normalFont = nullptr;  // owned
  HFONT m_boldFont = nullptr;    // owned
  HFONT m_italicFont = nullptr;  // owned
  // One slot per kind; an empty slot is an icon that did not load.
  std::vector<std::shared_ptr<CImage>> m_icons;
};
