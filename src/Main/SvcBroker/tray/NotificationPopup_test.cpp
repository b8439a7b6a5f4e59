/*
 * Drives a real popup window through messages, tray clicks and the broker's notifiers, then checks
 * what a user would notice: list entries, visibility, flashes, message boxes, calls to the player
 * and drawn pixels. The popup, its window handles and the recorded boxes and exits come from the
 * shared fixture. Settings reach the popup through the registry and a reload, and work that
 * arrives as posted messages needs PumpMessages before it can be checked. The drawing tests
 * compare a capture of the list with colours and with text rendered separately.
 */
#include "tray/NotificationPopup.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "MemoryCanvas.h"
#include "PixelProbe.h"
#include "broker/ServiceBroker.h"
#include "stores/StoreFixture_test.h"
#include "tray/FakePlayer_test.h"
#include "tray/PopupFixture_test.h"
#include "tray/TrayResources.h"
#include "ui/Button.h"
#include "ui/Desktop.h"
#include "ui/ListBox.h"
#include "ui/Menu.h"
#include "ui/MessageBox.h"
#include "ui/Paint.h"
#include "ui/TextDrawing.h"
#include "ui/WindowAttributes.h"
#include "ui/WindowGeometry.h"
#include "ui/WindowState.h"

namespace {

using zbtest::CountInk;
using zbtest::CountPixels;
using zbtest::Near;
using zbtest::PixelAt;
using zbtest::PlayerCall;
using zbtest::PumpMessages;
using zbtest::Region;
using zbtest::Rgb;

// The notifier test stores a loop under this local id. Elsewhere it is just a number to pass on,
// since AddItem reads nothing from the store.
constexpr ULONG kLoop = 7;

Rgb ToRgb(COLORREF color) { return Rgb{GetRValue(color), GetGValue(color), GetBValue(color)}; }

class NotificationPopupTest : public zbtest::PopupFixture {
 protected:
  // A missing optional deletes the value, so ReadSettings falls back to its per-value default: 0
  // for the updates flag, -1 for the minimum. A failed ASSERT here returns from this helper only,
  // and the calling test goes on.
  void WriteSettings(std::optional<DWORD> notifyUpdates, std::optional<DWORD> minimumCount) {
    CRegistryKey key;
    ASSERT_TRUE(key.Open(HKEY_CURRENT_USER, kGeneralSettingsKey, KEY_ALL_ACCESS, false));
    for (auto [name, value] : {std::pair{"NotifyUpdates", notifyUpdates}, {"MinimumMessageCount", minimumCount}}) {
      if (value) {
        key.WriteDWORD(name, *value);
      } else {
        // The result is ignored, because the value may already be absent.
        RegDeleteValueA(key.m_hKey, name);
      }
    }
    // The popup reads the registry at creation and on this call. Without it the members would keep
    // the values read before.
    m_popup.ReloadSettings();
  }

  // Goes straight to AddItem, so no database row is needed. The frame number matters only to tests
  // that double-click the entry.
  void AddPhotoNews(ULONG frame = 1) { m_popup.AddItem(NewsKindNewPhoto, "Ann", "New photo", 0, kLoop, frame); }

  // Also false when the icon is not found, so a false result alone does not prove that the icon
  // exists.
  bool TrayIconAsksAttention() const {
    CTrayArea::SIcon icon;
    return CTrayArea::Get().FindIcon(m_hwnd, CNotificationPopup::kTrayIconId, &icon) && icon.attention;
  }

  // Follows the list's own order, newest entry first.
  std::vector<std::string> ListMessages() const {
    std::vector<std::string> messages;
    for (int i = 0; i < m_popup.GetList().GetCount(); ++i) messages.push_back(m_popup.GetList().GetItem(i)->message);
    return messages;
  }
};

TEST_F(NotificationPopupTest, StartsHiddenWithTheTrayIconAtTheScreenCorner) {
  EXPECT_FALSE(IsWindowVisible(m_hwnd));
  CTrayArea::SIcon icon;
  ASSERT_TRUE(CTrayArea::Get().FindIcon(m_hwnd, CNotificationPopup::kTrayIconId, &icon));
  EXPECT_EQ(icon.tip, "Zembla Player");
  EXPECT_EQ(icon.callbackMessage, WM_TRAY_CALLBACK);
  RECT window{};
  GetWindowRect(m_hwnd, &window);
  const SIZE screen = CDesktop::Get().GetScreenSize();
  // PlaceAtScreenCorner puts the left edge at screen width less window width less margin. For a
  // 1024 pixel screen and a 300 pixel window that is 704, so the right edge is 1004, which is 1024
  // - 20.
  EXPECT_EQ(window.right, screen.cx - CNotificationPopup::kScreenMargin);
  EXPECT_EQ(window.bottom, screen.cy - CNotificationPopup::kScreenMargin);

  // Destroying the window empties the list; deleting the popup removes the
  // icon.
  AddPhotoNews();
  // The list holds an entry at this point, so WM_DESTROY has something to clear.
  m_popup.DestroyPopupWindow();
  EXPECT_FALSE(IsWindow(m_hwnd));
}

TEST_F(NotificationPopupTest, EachBrokerNotifierAddsItsItemFromTheStoreNewestFirst) {
  // The local ids differ from the other ids in each row (7 and 700 here, 70 and 1 for the frame),
  // so a lookup by the wrong column would not find the row. Loop type 1 is the user's own loop,
  // type 2 a joined one.
  Sql("INSERT INTO ZB_TAB_LOOP(LOCAL_ID, LOOP_ID, OWNER_NAME, CAPTION, LOOP_TYPE) VALUES(7, 700, 'Me', 'Trips & "
      "<b>Tours</b>', 1)");
  Sql("INSERT INTO ZB_TAB_LOOP(LOCAL_ID, LOOP_ID, OWNER_NAME, CAPTION, LOOP_TYPE) VALUES(8, 800, 'Bo', 'Joined', 2)");
  Sql("INSERT INTO ZB_TAB_FRAME(LOCAL_ID, FRAME_ID, LOOP_ID, AUTHOR_NAME, CREATION_DATE) VALUES(70, 1, 7, 'Ann', "
      "1000000000)");
  Sql("INSERT INTO ZB_TAB_COMMENTS(LOCAL_ID, COMMENT_ID, LOOP_ID, FRAME_ID, AUTHOR_NAME, CREATION_DATE) "
      "VALUES(90, 2, 7, 70, 'Cy', 1000000100)");
  // The name carries format marks on purpose: it has to reach the list unchanged.
  Sql("INSERT INTO ZB_TAB_SUBSCRIBER(LOCAL_ID, SUBSCRIBER_ID, LOOP_ID, SUBSCRIBER_NAME, JOINING_DATE) "
      "VALUES(50, 3, 7, 'Di %s %n', 1000000200)");
  Sql("INSERT INTO ZB_TAB_SUBSCRIBER(LOCAL_ID, SUBSCRIBER_ID, LOOP_ID, SUBSCRIBER_NAME, JOINING_DATE) "
      "VALUES(51, 4, 8, 'Ed', 1000000300)");

  // Through the broker's notifiers, as the posted events reach the popup.
  ComPtr<CServiceBroker> broker = CServiceBroker::CreateObject();
  // The notifiers find the popup through this global. It is set back to null before the first
  // ASSERT below, so an early return cannot leave it pointing at a popup that has been destroyed.
  g_pNotificationPopup = &m_popup;
  broker->NotifyFrameAdded(kLoop, 70, FALSE, TRUE);
  broker->NotifyCommentAdded(kLoop, 70, 90, TRUE);
  broker->NotifySubscriberAdded(kLoop, 50);
  // Loop 9 has no row: the deleted-loop item is built from the arguments alone. WithCaption
  // replaces the "%s" of its format and leaves the one inside the caption, which gives Loop "Old
  // %s" deleted.
  broker->NotifyLoopDeleted(9, "Old %s", "Fay", FALSE);
  // No item: news the replication marked as not to tell, a member of a loop
  // the user only joined, a photo or comment whose row is gone, a loop that
  // is gone.
  broker->NotifyFrameAdded(kLoop, 70, FALSE, FALSE);
  broker->NotifyCommentAdded(kLoop, 70, 90, FALSE);
  broker->NotifySubscriberAdded(8, 51);
  broker->NotifyFrameAdded(kLoop, 71, FALSE, TRUE);
  broker->NotifyCommentAdded(kLoop, 70, 91, TRUE);
  broker->NotifySubscriberAdded(99, 50);
  g_pNotificationPopup = nullptr;

  // The rows run opposite to the calls above, as each item goes in at the top. Of the ten
  // notifications, the first four leave an item.
  struct Expected {
    int kind;
    const char* name;
    const char* message;
    LONG time;  // 0: now
    ULONG firstId;
    ULONG secondId;
  } expected[] = {
      {NewsKindLoopDeleted, "Fay", "Loop \"Old %s\" deleted", 0, 0, 0},
      {NewsKindNewMember, "Di %s %n", "New member in \"Trips & <b>Tours</b>\"", 1000000200, kLoop, 0},
      {NewsKindNewComments, "Cy", "New comments in \"Trips & <b>Tours</b>\"", 1000000100, kLoop, 70},
      {NewsKindNewPhoto, "Ann", "New photo in \"Trips & <b>Tours</b>\"", 1000000000, kLoop, 70},
  };
  const CNotificationList& list = m_popup.GetList();
  ASSERT_EQ(list.GetCount(), 4);
  for (int i = 0; i < 4; ++i) {
    SCOPED_TRACE(expected[i].message);
    const CNewsItem* item = list.GetItem(i);
    EXPECT_EQ(item->kind, expected[i].kind);
    EXPECT_EQ(item->name, expected[i].name);
    EXPECT_EQ(item->message, expected[i].message);
    EXPECT_EQ(item->firstId, expected[i].firstId);
    EXPECT_EQ(item->secondId, expected[i].secondId);
    if (expected[i].time) {
      // The text depends on the machine's locale and time zone, so the expected value is formatted
      // by the same function. This checks which timestamp was used, not how it is written. The
      // deleted loop takes the current time and can only be checked for not being empty.
      EXPECT_EQ(item->dateText, CNotificationPopup::FormatTime(expected[i].time));
    }
    EXPECT_FALSE(item->dateText.empty());
  }
  EXPECT_EQ(list.GetSelectedItem(), list.GetItem(0));
}

TEST_F(NotificationPopupTest, ListKeepsTheNewestFiftySelectingTheNewest) {
  // One more than the list holds: item 51 pushes out "photo 1", and "photo 2" becomes the oldest.
  for (int i = 1; i <= 51; ++i) m_popup.AddItem(NewsKindNewPhoto, "Ann", "photo " + std::to_string(i), 0, kLoop, i);
  const std::vector<std::string> messages = ListMessages();
  ASSERT_EQ(messages.size(), 50u);
  EXPECT_EQ(messages.front(), "photo 51");
  EXPECT_EQ(messages.back(), "photo 2");
  EXPECT_EQ(SendMessage(m_list, LB_GETCURSEL, 0, 0), 0);
  m_popup.ClearItems();
  EXPECT_EQ(m_popup.GetList().GetCount(), 0);
}

TEST_F(NotificationPopupTest, SettingsKeepTheirDefaultsWithoutTheKeyAndReadSigned) {
  // An empty key turns updates off, as the value's default is 0.
  EXPECT_FALSE(m_popup.GetNotifyUpdates());
  RemoveSettingsKey();
  // A new popup is needed to see the defaults. Without the key ReadSettings returns early and
  // leaves the members alone, and m_popup has already taken false from the empty key.
  CNotificationPopup fresh(nullptr, nullptr);
  ASSERT_TRUE(fresh.CreatePopupWindow());
  EXPECT_TRUE(fresh.GetNotifyUpdates());
  EXPECT_EQ(fresh.GetMinimumMessageCount(), -1);
  fresh.DestroyPopupWindow();
  // WriteSettings opens the key without creating it, so the key has to be back first.
  ASSERT_TRUE(CRegistryKey().Open(HKEY_CURRENT_USER, kGeneralSettingsKey, KEY_ALL_ACCESS, true));
  // The registry holds unsigned values. 0xFFFFFFFE cast to a signed 32-bit number is -2.
  WriteSettings(0, 0xFFFFFFFE);
  EXPECT_FALSE(m_popup.GetNotifyUpdates());
  EXPECT_EQ(m_popup.GetMinimumMessageCount(), -2);
}

// With a minimum of 3 the counter goes 1, 2, 3, alerts and returns to 0, so items 3 and 6 alert.
// On item 3 the window is hidden and gets shown minimized without a FlashWindow call. By item 6 it
// has the visible style, which a minimized window keeps, so Alert takes the flashing branch and
// calls FlashWindow twice.
TEST_F(NotificationPopupTest, AlertsShowTheHiddenPopupMinimizedThenFlashAtEachMinimumCount) {
  WriteSettings(1, 3);
  struct Row {
    const char* name;
    bool visible;
    bool minimized;
    UINT flashes;
    bool attention;  // of the window and its tray icon
  } rows[] = {
      {"first item", false, false, 0, false},
      {"second item", false, false, 0, false},
      {"third item shows it minimized", true, true, 0, true},
      {"fourth item", true, true, 0, true},
      {"fifth item", true, true, 0, true},
      {"sixth item flashes twice", true, true, 2, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    AddPhotoNews();
    PumpMessages();
    EXPECT_EQ(IsWindowVisible(m_hwnd) != FALSE, row.visible);
    EXPECT_EQ(IsIconic(m_hwnd) != FALSE, row.minimized);
    EXPECT_EQ(GetWindowFlashCount(m_hwnd), row.flashes);
    EXPECT_EQ(IsWindowAskingAttention(m_hwnd) != FALSE, row.attention);
    EXPECT_EQ(TrayIconAsksAttention(), row.attention);
  }
  EXPECT_TRUE(CDesktop::Get().GetAnimations().empty()) << "shown minimized, without animation";

  // Without a minimum every item alerts.
  WriteSettings(1, std::nullopt);
  // The minimum is now -1 and the counter goes from 0 to 1, which is not below it, so this single
  // item alerts. Two more flashes bring the count from 2 to 4.
  AddPhotoNews();
  EXPECT_EQ(GetWindowFlashCount(m_hwnd), 4u);

  // The tray menu brings the minimized popup back at its size, in front: a
  // desktop without a taskbar button for it has no other way back.
  ASSERT_TRUE(CTrayArea::Get().ClickIcon(m_hwnd, CNotificationPopup::kTrayIconId, WM_RBUTTONUP));
  // Answers the menu in the user's place. The click is handled inside PumpMessages, so setting the
  // hook after the click is still in time. It is cleared afterwards so that no later menu gets
  // this answer.
  SetMenuHook([](const MenuTrackInfo&) -> std::optional<UINT> { return ID_SHOW_NOTIFICATIONS; });
  PumpMessages();
  SetMenuHook(nullptr);
  EXPECT_TRUE(IsWindowVisible(m_hwnd));
  EXPECT_FALSE(IsIconic(m_hwnd));
  EXPECT_EQ(GetForegroundWindow(), m_hwnd);
  EXPECT_FALSE(TrayIconAsksAttention()) << "seen";
}

TEST_F(NotificationPopupTest, TheHintIsWholeInTheFontItIsDrawnIn) {
  // Carries the result out through the LPARAM, because a lambda used as a window callback cannot
  // capture.
  struct SSearch {
    HWND hint = nullptr;
  } search;
  EnumChildWindows(
      m_hwnd,
      [](HWND child, LPARAM lParam) -> BOOL {
        char text[64] = {};
        GetWindowText(child, text, sizeof(text));
        if (std::string(text) == "Double click to see details.") reinterpret_cast<SSearch*>(lParam)->hint = child;
        // Returning TRUE keeps the enumeration going through the remaining children.
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&search));
  ASSERT_NE(search.hint, nullptr);
  RECT client{};
  GetClientRect(search.hint, &client);
  HDC dc = GetDC(search.hint);
  // A fresh device context has the default font selected. Measuring without this would give the
  // size of the text in another font than the control's.
  SelectObject(dc, reinterpret_cast<HGDIOBJ>(SendMessage(search.hint, WM_GETFONT, 0, 0)));
  const char* text = "Double click to see details.";
  RECT oneLine = client;
  const int lineHeight = DrawText(dc, text, -1, &oneLine, DT_SINGLELINE | DT_CALCRECT | DT_NOPREFIX);
  RECT wrapped = client;
  // As the static lays it out: wrapped at its width, and all of it within
  // its height.
  const int height = DrawText(dc, text, -1, &wrapped, DT_WORDBREAK | DT_CALCRECT | DT_NOPREFIX);
  ReleaseDC(search.hint, dc);
  // Text that wrapped onto a second line would measure about twice lineHeight, so equal heights
  // mean that it fits the control's width.
  EXPECT_EQ(height, lineHeight) << "one line, not cut at a wrapped word";
  EXPECT_LE(height, RectHeight(client));
}

TEST_F(NotificationPopupTest, NoAlertWhenUpdatesAreOffOrThePopupIsInFront) {
  WriteSettings(0, std::nullopt);
  AddPhotoNews();
  EXPECT_FALSE(IsWindowVisible(m_hwnd));
  EXPECT_EQ(m_popup.GetList().GetCount(), 1) << "items are still added";

  // In front: neither an alert nor a count toward the next one.
  WriteSettings(1, 2);
  SendMessage(m_hwnd, WM_COMMAND, ID_SHOW_NOTIFICATIONS, 0);
  ASSERT_EQ(GetForegroundWindow(), m_hwnd);
  // With a minimum of 2, three counted items would have alerted at the second and left the counter
  // at 1. The first item after hiding would then alert, and the checks below would fail.
  // CountTowardAlert returns before it increments while the popup is in front, so the counter is
  // still 0.
  for (int i = 0; i < 3; ++i) AddPhotoNews();
  EXPECT_EQ(GetWindowFlashCount(m_hwnd), 0u);
  // A button click comes with the button's handle in lParam. ProcessWindowMessage lets IDC_CLOSE
  // through by its id.
  SendDlgItemMessage(m_hwnd, IDC_CLOSE, BM_CLICK, 0, 0);
  PumpMessages();
  ASSERT_FALSE(IsWindowVisible(m_hwnd));
  AddPhotoNews();
  EXPECT_FALSE(IsWindowVisible(m_hwnd)) << "the first item after the popup left the front counts as one";
  AddPhotoNews();
  EXPECT_TRUE(IsIconic(m_hwnd));
}

TEST_F(NotificationPopupTest, DoubleClickOpensThePlayerAtTheItem) {
  zbtest::FakePlayer player;
  struct Row {
    const char* name;
    int kind;
    ULONG firstId;
    ULONG secondId;
    std::vector<PlayerCall> calls;
    std::vector<std::string> boxes;
  } rows[] = {
      {"photo", NewsKindNewPhoto, kLoop, 70, {{PlayerDispIdOpenPhoto, 0, {kLoop, 70}}}, {}},
      {"comments", NewsKindNewComments, kLoop, 71, {{PlayerDispIdOpenComments, 0, {kLoop, 71}}}, {}},
      {"member", NewsKindNewMember, kLoop, 0, {{PlayerDispIdOpenLoop, 0, {kLoop}}}, {}},
      {"deleted loop", NewsKindLoopDeleted, 0, 0, {}, {"what happened by Ann"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    player.calls.clear();
    boxes.clear();
    // Each new item lands at the top, so entry 0 is the one this row describes.
    m_popup.AddItem(row.kind, "Ann", "what happened", 0, row.firstId, row.secondId);
    DoubleClickEntry(0);
    EXPECT_EQ(player.calls, row.calls);
    for (const PlayerCall& call : player.calls) EXPECT_EQ(call.locale, kPlayerCallLocale);
    EXPECT_EQ(boxes, row.boxes);
  }

  // A double click on the tray icon is the menu's "Open Player...": it only
  // shows the player, and a failure there is not the user's concern.
  player.calls.clear();
  player.answer = E_FAIL;
  // Runs the menu's default item, which ends in OnOpenPlayer. That method drops the result of the
  // call, so E_FAIL brings up no box.
  ASSERT_TRUE(CTrayArea::Get().ClickIcon(m_hwnd, CNotificationPopup::kTrayIconId, WM_LBUTTONDBLCLK));
  PumpMessages();
  EXPECT_EQ(player.calls, (std::vector<PlayerCall>{{PlayerDispIdShow, 0, {}}}));
  // The one box is left from the deleted-loop row, the last of the table. The list of boxes was
  // not cleared after it.
  EXPECT_EQ(boxes.size(), 1u);
}

TEST_F(NotificationPopupTest, PlayerFailuresAreToldInAMessageBox) {
  auto player = std::make_unique<zbtest::FakePlayer>();
  // All rows double-click this same entry, since opening an item does not remove it from the list.
  AddPhotoNews(70);
  struct Row {
    const char* name;
    HRESULT answer;
    bool startFails;
    bool registered;
    const char* box;
    size_t calls;
  } rows[] = {
      {"the call fails", E_FAIL, false, true, "Unable to open the photo", 1},
      {"the player cannot start", S_OK, true, true, "Unable to launch Zembla Player Application", 0},
      {"the player is not installed", S_OK, false, false, "Zembla Player Application is not registered", 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    boxes.clear();
    player->calls.clear();
    player->answer = row.answer;
    player->startFails = row.startFails;
    // Nothing in the loop registers the player again, so the row that needs this must stay last.
    if (!row.registered) player->Unregister();
    DoubleClickEntry(0);
    // Exactly one box: when GetPlayer has reported its own failure, OpenInPlayer returns without
    // adding "Unable to open the photo".
    EXPECT_EQ(boxes, std::vector<std::string>{row.box});
    EXPECT_EQ(player->calls.size(), row.calls);
  }
}

TEST_F(NotificationPopupTest, TrayMenuCommandsShowHideAndExit) {
  SendMessage(m_hwnd, WM_COMMAND, ID_SHOW_NOTIFICATIONS, 0);
  EXPECT_TRUE(IsWindowVisible(m_hwnd));
  EXPECT_FALSE(IsIconic(m_hwnd));
  SendMessage(m_hwnd, WM_CLOSE, 0, 0);
  PumpMessages();
  EXPECT_TRUE(IsWindow(m_hwnd)) << "closing only hides the popup";
  EXPECT_FALSE(IsWindowVisible(m_hwnd));

  ASSERT_TRUE(CTrayArea::Get().ClickIcon(m_hwnd, CNotificationPopup::kTrayIconId, WM_RBUTTONUP));
  SetMenuHook([](const MenuTrackInfo&) -> std::optional<UINT> { return ID_EXIT; });
  PumpMessages();
  SetMenuHook(nullptr);
  EXPECT_EQ(exits, 1);
}

// The drawn list, read back from the popup's surface.
class NotificationListDrawingTest : public NotificationPopupTest {
 protected:
  // The pixels of entry `index` of the list.
  RECT EntryRect(int index) {
    RECT entry{};
    // The rectangle is relative to the list window, the same window the test captures, so its
    // coordinates index the captured image directly.
    SendMessage(m_list, LB_GETITEMRECT, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(&entry));
    return entry;
  }
  // `text` drawn as the list draws its columns, in the normal font or at
  // `weight`, on `background`.
  static CImage ReferenceText(const std::string& text, int width, int height, COLORREF background, UINT format,
                              LONG weight = FW_DONTCARE) {
    zbtest::MemoryCanvas canvas(width, height);
    LOGFONT font;
    // Starts from the stock font's size and style and changes only the face and, when asked, the
    // weight.
    GetObject(GetStockObject(DEFAULT_GUI_FONT), sizeof(font), &font);
    std::strncpy(font.lfFaceName, "Tahoma", LF_FACESIZE - 1);
    if (weight != FW_DONTCARE) font.lfWeight = weight;
    HFONT normal = CreateFontIndirect(&font);
    SelectObject(canvas.dc(), normal);
    SetBkColor(canvas.dc(), background);
    RECT all{0, 0, width, height};
    // With no text and ETO_OPAQUE this fills the rectangle with the background colour, so
    // SetBkColor has to come first. The smoothed edges of the glyphs can then blend with the same
    // colour as in the list.
    ExtTextOut(canvas.dc(), 0, 0, ETO_OPAQUE, &all, nullptr, 0, nullptr);
    DrawText(canvas.dc(), text.c_str(), -1, &all, format);
    CImage image = canvas.Capture();
    // A font must not be deleted while it is selected into a device context, so a stock font takes
    // its place first.
    SelectObject(canvas.dc(), GetStockObject(DEFAULT_GUI_FONT));
    DeleteObject(normal);
    return image;
  }
  // The reference's top left corner lies at (left, top) of the capture, and its size sets the area
  // compared. Small colour differences, up to a tolerance of 8, are accepted.
  static bool SameRegion(const CImage& drawn, int left, int top, const CImage& reference) {
    for (int y = 0; y < reference.GetHeight(); ++y) {
      for (int x = 0; x < reference.GetWidth(); ++x) {
        if (!Near(PixelAt(drawn, left + x, top + y), PixelAt(reference, x, y), 8)) return false;
      }
    }
    return true;
  }
};

TEST_F(NotificationListDrawingTest, EntriesShowIconTextEllipsisAndAlternatingBackgrounds) {
  const std::string longMessage(200, 'W');
  m_popup.AddItem(NewsKindLoopDeleted, "Bo & Co", longMessage, 0, 0, 0);
  // The items are added oldest first, so this one ends at index 1, the odd row, and the long
  // message at index 2.
  m_popup.AddItem(7, "No icon", "A kind without an icon", 1000000000, 0, 0);
  m_popup.AddItem(NewsKindNewPhoto, "Ann", "New photo in \"Trips\"", 1000000000, kLoop, 70);
  SendMessage(m_hwnd, WM_COMMAND, ID_SHOW_NOTIFICATIONS, 0);
  PumpMessages();
  CImage drawn;
  ASSERT_TRUE(CaptureWindow(m_list, &drawn));
  const std::filesystem::path artefacts = std::filesystem::current_path() / "test-artefacts";
  std::filesystem::create_directories(artefacts);
  // The picture is for people to look at. The test checks only that it was written.
  EXPECT_TRUE(SaveWindowPng(m_hwnd, (artefacts / "NotificationPopup.png").c_str()));

  const Rgb green{38, 140, 64};  // the new-photo icon
  const Rgb red{204, 51, 51};    // the deleted-loop icon
  struct Row {
    const char* name;
    int index;
    COLORREF background;
    std::optional<Rgb> icon;
  } rows[] = {
      {"newest, selected", 0, GetSysColor(COLOR_HIGHLIGHT), green},
      {"odd entry", 1, CNotificationList::kOddBackground, std::nullopt},
      {"even entry", 2, CNotificationList::kEvenBackground, red},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const RECT entry = EntryRect(row.index);
    EXPECT_EQ(entry.bottom - entry.top, CNotificationList::kItemHeight);
    const Rgb background = ToRgb(row.background);
    // Probes near the top right corner of the entry, where the background is expected to show.
    EXPECT_TRUE(Near(PixelAt(drawn, entry.right - 2, entry.top + 1), background));
    const Region iconArea{entry.left, entry.top, entry.left + 30, entry.bottom};
    // With an icon, counts the pixels close to its main colour. Without one, counts the pixels
    // that differ from the background, and there must be none.
    const int iconPixels = row.icon ? CountPixels(drawn, iconArea, [&](const Rgb& p) { return Near(p, *row.icon, 12); })
                                    : CountInk(drawn, iconArea, background, 12);
    if (row.icon) {
      EXPECT_GT(iconPixels, 60);
    } else {
      EXPECT_EQ(iconPixels, 0);
    }
    EXPECT_GT(CountInk(drawn, Region{entry.left + 31, entry.top, entry.left + 151, entry.bottom}, background), 0)
        << "the name";
    EXPECT_GT(CountInk(drawn, Region{entry.left + 152, entry.top + 18, entry.right, entry.bottom}, background), 0)
        << "the date";
  }

  // The long message ends in an ellipsis inside its column.
  const RECT entry = EntryRect(2);
  // The message column starts 152 pixels in and runs to the entry's right edge. It takes the upper
  // half of the height, with the date below it.
  const int width = entry.right - (entry.left + 152);
  const int height = (entry.bottom - entry.top) / 2;
  const UINT format = DT_SINGLELINE | DT_VCENTER | DT_NOPREFIX;
  EXPECT_TRUE(SameRegion(
      drawn, entry.left + 152, entry.top,
      ReferenceText(longMessage, width, height, CNotificationList::kEvenBackground, format | DT_END_ELLIPSIS)));
  // The counter-check: a reference cut off without an ellipsis must differ, or the match above
  // would prove nothing.
  EXPECT_FALSE(SameRegion(drawn, entry.left + 152, entry.top,
                          ReferenceText(longMessage, width, height, CNotificationList::kEvenBackground, format)));

  // Another member's name is drawn as it stands: "&" is no mnemonic prefix.
  EXPECT_TRUE(SameRegion(drawn, entry.left + 31, entry.top,
                         ReferenceText("Bo & Co", 120, entry.bottom - entry.top, CNotificationList::kEvenBackground,
                                       format | DT_END_ELLIPSIS, FW_BOLD)));
  // Without DT_NOPREFIX DrawText treats "&" as a prefix and does not draw it, so this reference
  // must not match.
  EXPECT_FALSE(SameRegion(drawn, entry.left + 31, entry.top,
                          ReferenceText("Bo & Co", 120, entry.bottom - entry.top, CNotificationList::kEvenBackground,
                                        DT_SINGLELINE | DT_VCENTER | DT_END_ELLIPSIS, FW_BOLD)));
}

TEST_F(NotificationListDrawingTest, AnIconThatFailsToLoadLeavesOnlyItsOwnKindWithout) {
  const LPCSTR photoIcon = MAKEINTRESOURCE(IDI_NEWS_NEW_PHOTO);
  HRSRC resource = FindResource(nullptr, photoIcon, kPngResourceType);
  ASSERT_NE(resource, nullptr);
  // The data and its size are taken before the resource is unregistered, so that the same bytes
  // can be put back.
  const void* bytes = LockResource(LoadResource(nullptr, resource));
  const DWORD size = SizeofResource(nullptr, resource);
  UnregisterResource(kPngResourceType, photoIcon);
  CNotificationPopup popup(nullptr, nullptr);
  const bool created = popup.CreatePopupWindow();
  // Restored before the ASSERT, so a failed creation cannot leave later tests without the icon.
  RegisterResource(kPngResourceType, photoIcon, bytes, size);
  ASSERT_TRUE(created);

  const CNotificationList& list = popup.GetList();
  EXPECT_NE(list.GetIcon(NewsKindLoopDeleted), nullptr);
  // Still null although the resource is back: the list made its attempt to load while the window
  // was being created.
  EXPECT_EQ(list.GetIcon(NewsKindNewPhoto), nullptr);
  EXPECT_NE(list.GetIcon(NewsKindNewComments), nullptr);
  EXPECT_NE(list.GetIcon(NewsKindNewMember), nullptr);
  // A kind that has no icon gives null as well.
  EXPECT_EQ(list.GetIcon(6), nullptr);
  popup.DestroyPopupWindow();
}

}  // namespace
