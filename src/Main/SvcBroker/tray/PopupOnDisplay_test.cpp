// The news popup on a real X display: the program's main thread (a UI
// thread here) shows it through the desktop's window layer on a virtual
// display of the test's own, and the test looks at the screen and uses the
// mouse as a person would.
#include <cairo.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "PixelProbe.h"
#include "desktop/DesktopTestFixtures_test.h"
#include "desktop/XcbDisplay.h"
#include "imaging/ImageTestFiles.h"
#include "stores/BrokerStoreFixture_test.h"
#include "stores/ServiceBrokerImpl.h"
#include "tray/FakePlayer_test.h"
#include "tray/NotificationPopup.h"
#include "tray/PopupAdCorner.h"
#include "tray/TrayResources.h"
#include "ui/Colors.h"
#include "ui/Desktop.h"
#include "ui/Dialog.h"
#include "ui/ImageSurface.h"
#include "ui/ListBox.h"
#include "ui/MessageQueue.h"
#include "ui/Paint.h"
#include "ui/ScrollBar.h"
#include "ui/Tooltip.h"
#include "ui/TrayArea.h"
#include "ui/WindowAttributes.h"
#include "ui/WindowGeometry.h"
#include "ui/WindowState.h"

namespace {

using zbtest::CScreenPerson;
using zbtest::CUiThread;
using zbtest::CVirtualDisplay;
using zbtest::PlayerCall;
using zbtest::WaitUntil;

// Large enough for the whole dialog, as a person's screen is.
constexpr int kScreenWidth = 1024;
constexpr int kScreenHeight = 768;
constexpr ULONG kLoop = 7;
constexpr LONG kNewsTime = 1797500000;
// When set, the test writes its screenshot of the popup there (the README's
// picture); CI leaves it unset so that the tree stays as it is.
constexpr char kScreenshotVariable[] = "ZB_POPUP_SCREENSHOT";

std::string Describe(const RECT& rect) {
  return std::to_string(rect.left) + "," + std::to_string(rect.top) + " " + std::to_string(RectWidth(rect)) + "x" +
         std::to_string(RectHeight(rect));
}

POINT Centre(const RECT& rect) { return POINT{(rect.left + rect.right) / 2, (rect.top + rect.bottom) / 2}; }

// Whether `region` of two images of the same size holds the same pixels.
bool SameRegion(const CImage& a, const CImage& b, const RECT& region) {
  if (!a.IsValid() || !b.IsValid() || a.GetWidth() != b.GetWidth() || a.GetHeight() != b.GetHeight()) return false;
  for (int y = region.top; y < region.bottom; ++y) {
    for (int x = region.left; x < region.right; ++x) {
      if (!zbtest::Near(zbtest::PixelAt(a, x, y), zbtest::PixelAt(b, x, y))) return false;
    }
  }
  return true;
}

bool WritePng(const CImage& image, const char* path) {
  cairo_surface_t* surface = CreateCairoSurfaceFromImage(image);
  if (!surface) return false;
  const bool written = cairo_surface_write_to_png(surface, path) == CAIRO_STATUS_SUCCESS;
  cairo_surface_destroy(surface);
  return written;
}

// The server's popup, its sponsored corner over the broker's store with the
// fake advertising server, created on a UI thread that has the virtual
// display attached; a fake player to open items in.
class PopupOnDisplayTest : public zbtest::BrokerStoreFixture {
 protected:
  void SetUp() override {
    if (!m_server.IsRunning()) GTEST_SKIP() << "Xvfb is not installed";
    BrokerStoreFixture::SetUp();
    StartAdServer();
    const imaging_test::Bytes jpeg = imaging_test::EncodeJpeg(150, 110);
    ServeAd("sponsor", std::string(jpeg.begin(), jpeg.end()));
    m_store = std::make_unique<CServiceBrokerImpl>(m_host);
    // No alerts: one would show the popup minimized, and this display has no
    // taskbar to restore it from; the person opens it from the tray menu.
    CRegistryKey settings;
    ASSERT_TRUE(settings.Open(HKEY_CURRENT_USER, kGeneralSettingsKey, KEY_ALL_ACCESS, true));
    ASSERT_TRUE(settings.WriteDWORD("NotifyUpdates", 0));
    ASSERT_TRUE(m_ui.Run([this] {
      std::string error;
      m_display = CXcbDisplay::Open(&error);
      if (!m_display) return false;
      m_display->Attach();
      m_popup = std::make_unique<CNotificationPopup>(m_store.get(), nullptr);
      auto corner = std::make_unique<CPopupAdCorner>();
      m_corner = corner.get();
      m_popup->SetAdSlot(std::move(corner));
      return m_popup->CreatePopupWindow();
    }));
    m_hwnd = m_popup->GetHwnd();
    m_person = std::make_unique<CScreenPerson>();
    ASSERT_TRUE(m_person->IsConnected());
  }
  void TearDown() override {
    if (!m_server.IsRunning()) return;
    if (m_fake) m_fake->ReleaseStalls();
    m_ui.Run([this] {
      m_popup.reset();
      if (m_display) m_display->Detach();
      m_display.reset();
      CTrayArea::Get().Reset();
      CDesktop::Get().Reset();
      return 0;
    });
    m_person.reset();
    m_store.reset();
    BrokerStoreFixture::TearDown();
  }

  // News as the broker's notifiers make it, newest last.
  void AddNews() {
    m_ui.Run([this] {
      m_popup->AddItem(NewsKindLoopDeleted, "Bo", "Loop \"Ski week\" deleted", kNewsTime, 0, 0);
      m_popup->AddItem(NewsKindNewMember, "Di", "New member in \"Trips\"", kNewsTime + 60, kLoop, 0);
      m_popup->AddItem(NewsKindNewComments, "Cy", "New comments in \"Trips\"", kNewsTime + 120, kLoop, 70);
      m_popup->AddItem(NewsKindNewPhoto, "Ann", "New photo in \"Trips\"", kNewsTime + 180, kLoop, 71);
      return 0;
    });
  }

  // The tray menu's "Show Notifications", then the ad that showing asks for.
  void ShowWithAd() {
    m_ui.Run([this] { return SendMessage(m_hwnd, WM_COMMAND, ID_SHOW_NOTIFICATIONS, 0); });
    ASSERT_TRUE(WaitUntil([&] { return m_ui.Run([this] { return m_corner->GetPicture().GetImage().IsValid(); }); }));
    m_ui.Run([this] { return UpdateWindow(m_hwnd); });
  }

  bool Visible() {
    return m_ui.Run([this] { return IsWindow(m_hwnd) && IsWindowVisible(m_hwnd); });
  }

  // The client area of control `id` on the screen.
  RECT ControlOnScreen(int id) {
    return m_ui.Run([&] {
      const HWND control = GetDlgItem(m_hwnd, id);
      RECT client{};
      GetClientRect(control, &client);
      POINT origin{0, 0};
      ClientToScreen(control, &origin);
      return RECT{origin.x, origin.y, origin.x + client.right, origin.y + client.bottom};
    });
  }
  // Entry `index` of the news list, in the list's client area.
  RECT Entry(int index) {
    return m_ui.Run([&] {
      RECT entry{};
      SendMessage(GetDlgItem(m_hwnd, IDC_NEWS_LIST), LB_GETITEMRECT, static_cast<WPARAM>(index),
                  reinterpret_cast<LPARAM>(&entry));
      return entry;
    });
  }
  // What the window layer drew into control `id`, once it has painted what
  // it has been asked to: a list that has just scrolled paints only when its
  // thread is next idle.
  CImage Drawn(int id) {
    return m_ui.Run([&] {
      CImage image;
      UpdateWindow(GetDlgItem(m_hwnd, id));
      CaptureWindow(GetDlgItem(m_hwnd, id), &image);
      return image;
    });
  }

  // News raises alerts from here on, flashing without a pause.
  void EnableAlerts() {
    CRegistryKey settings;
    ASSERT_TRUE(settings.Open(HKEY_CURRENT_USER, kGeneralSettingsKey, KEY_ALL_ACCESS, false));
    ASSERT_TRUE(settings.WriteDWORD("NotifyUpdates", 1));
    m_ui.Run([this] {
      m_popup->ReloadSettings();
      m_popup->SetFlashPauseForTesting(0);
      return 0;
    });
  }

  CVirtualDisplay m_server{kScreenWidth, kScreenHeight};
  CUiThread m_ui;
  std::shared_ptr<CXcbDisplay> m_display;
  std::unique_ptr<CScreenPerson> m_person;
  std::unique_ptr<CServiceBrokerImpl> m_store;
  std::unique_ptr<CNotificationPopup> m_popup;  // the UI thread's
  CPopupAdCorner* m_corner = nullptr;
  HWND m_hwnd = nullptr;
};

TEST_F(PopupOnDisplayTest, OpensInTheScreensCornerAtTheDialogsSize) {
  ShowWithAd();
  RECT window{};
  RECT client{};
  RECT dialog{0, 0, 453, 162};
  m_ui.Run([&] {
    GetWindowRect(m_hwnd, &window);
    GetClientRect(m_hwnd, &client);
    POINT origin{0, 0};
    ClientToScreen(m_hwnd, &origin);
    OffsetRect(&client, origin.x, origin.y);
    return MapDialogRect(m_hwnd, &dialog);
  });
  // The screen's corner, not the work area's, 20 pixels in.
  EXPECT_EQ(window.right, kScreenWidth - CNotificationPopup::kScreenMargin);
  EXPECT_EQ(window.bottom, kScreenHeight - CNotificationPopup::kScreenMargin);
  EXPECT_EQ(RectWidth(client), RectWidth(dialog));
  EXPECT_EQ(RectHeight(client), RectHeight(dialog));

  // The X window is the dialog's client area, where the layer put it.
  const xcb_window_t shown = m_person->TopWindow();
  ASSERT_NE(shown, XCB_WINDOW_NONE);
  EXPECT_EQ(Describe(m_person->ScreenRect(shown)), Describe(client));
}

TEST_F(PopupOnDisplayTest, ScreenShowsTheDrawnNewsAndTheAd) {
  AddNews();
  ShowWithAd();
  const RECT list = ControlOnScreen(IDC_NEWS_LIST);
  const CImage drawn = Drawn(IDC_NEWS_LIST);
  CImage screen;
  ASSERT_TRUE(WaitUntil([&] {
    screen = m_person->Screenshot(list);
    return SameRegion(screen, drawn, Entry(0));
  }));

  struct Row {
    const char* name;
    int index;
    COLORREF background;
  } rows[] = {
      {"newest, selected", 0, GetSysColor(COLOR_HIGHLIGHT)},
      {"odd entry", 1, CNotificationList::kOddBackground},
      {"even entry", 2, CNotificationList::kEvenBackground},
      {"oldest", 3, CNotificationList::kOddBackground},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const RECT entry = Entry(row.index);
    EXPECT_TRUE(SameRegion(screen, drawn, entry));
    const zbtest::Rgb background{GetRValue(row.background), GetGValue(row.background), GetBValue(row.background)};
    EXPECT_TRUE(zbtest::Near(zbtest::PixelAt(screen, entry.right - 2, entry.top + 1), background));
    EXPECT_GT(
        zbtest::CountInk(screen, zbtest::Region{entry.left, entry.top, entry.left + 30, entry.bottom}, background), 30)
        << "the kind's icon";
    EXPECT_GT(zbtest::CountInk(screen, zbtest::Region{entry.left + 31, entry.top, entry.left + 151, entry.bottom},
                               background),
              0)
        << "the name";
  }

  // The sponsored picture shows the ad as the layer drew it.
  const RECT picture = ControlOnScreen(IDC_AD_PICTURE);
  const CImage drawnAd = Drawn(IDC_AD_PICTURE);
  const CImage screenAd = m_person->Screenshot(picture);
  EXPECT_TRUE(SameRegion(screenAd, drawnAd, RECT{0, 0, RectWidth(picture), RectHeight(picture)}));
  const COLORREF face = GetSysColor(COLOR_BTNFACE);
  EXPECT_GT(zbtest::CountInk(screenAd, zbtest::Region{0, 0, RectWidth(picture), RectHeight(picture)},
                             zbtest::Rgb{GetRValue(face), GetGValue(face), GetBValue(face)}),
            1000);

  if (const char* path = std::getenv(kScreenshotVariable)) {
    EXPECT_TRUE(WritePng(m_person->Screenshot(m_person->ScreenRect(m_person->TopWindow())), path)) << path;
  }
}

TEST_F(PopupOnDisplayTest, ASelectedRowKeepsItsIconInSight) {
  AddNews();
  ShowWithAd();
  // The icon column of each kind's row, unselected and then selected: the
  // icon stands out of the row as much either way, the member's blue on the
  // highlight's blue too.
  const COLORREF highlight = GetSysColor(COLOR_HIGHLIGHT);
  const zbtest::Rgb selected{GetRValue(highlight), GetGValue(highlight), GetBValue(highlight)};
  struct Row {
    const char* name;
    int index;
  } rows[] = {{"photo", 0}, {"comments", 1}, {"member", 2}, {"deleted loop", 3}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const RECT entry = Entry(row.index);
    const zbtest::Region icon{entry.left, entry.top, entry.left + 30, entry.bottom};
    const auto select = [&](int index) {
      m_ui.Run([&] {
        SendMessage(GetDlgItem(m_hwnd, IDC_NEWS_LIST), LB_SETCURSEL, static_cast<WPARAM>(index), 0);
        return UpdateWindow(m_hwnd);
      });
    };
    select(row.index == 0 ? 1 : 0);
    const CImage plain = Drawn(IDC_NEWS_LIST);
    const zbtest::Rgb background = zbtest::PixelAt(plain, entry.right - 2, entry.top + 1);
    const int alone = zbtest::CountInk(plain, icon, background);
    select(row.index);
    const CImage chosen = Drawn(IDC_NEWS_LIST);
    ASSERT_TRUE(zbtest::Near(zbtest::PixelAt(chosen, entry.right - 2, entry.top + 1), selected));
    EXPECT_GE(zbtest::CountInk(chosen, icon, selected), alone);
  }
}

TEST_F(PopupOnDisplayTest, DoubleClickOnAnEntryOpensThePlayerAtIt) {
  zbtest::FakePlayer player;
  AddNews();
  ShowWithAd();
  const RECT list = ControlOnScreen(IDC_NEWS_LIST);
  struct Row {
    const char* name;
    int index;
    PlayerCall call;
  } rows[] = {
      {"comments: their photo", 1, {PlayerDispIdOpenComments, 0, {kLoop, 70}}},
      {"new member: the loop", 2, {PlayerDispIdOpenLoop, 0, {kLoop}}},
      {"photo", 0, {PlayerDispIdOpenPhoto, 0, {kLoop, 71}}},
  };
  size_t made = 0;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    RECT entry = Entry(row.index);
    OffsetRect(&entry, list.left, list.top);
    m_person->Click(Centre(entry));
    m_person->Click(Centre(entry));
    ASSERT_TRUE(WaitUntil([&] { return m_ui.Run([&] { return player.calls.size(); }) > made; }));
    ++made;
    const std::vector<PlayerCall> calls = m_ui.Run([&] { return player.calls; });
    ASSERT_EQ(calls.size(), made);
    EXPECT_EQ(calls.back().id, row.call.id);
    EXPECT_EQ(calls.back().arguments, row.call.arguments);
  }
}

TEST_F(PopupOnDisplayTest, TheTrayMenuBringsBackAPopupThatAnAlertMinimized) {
  EnableAlerts();
  const POINT inList = Centre(ControlOnScreen(IDC_NEWS_LIST));
  const COLORREF black = RGB(0, 0, 0);

  // The first item shows the hidden popup minimized: this display has no
  // taskbar, so nothing of it is on the screen.
  AddNews();
  ASSERT_TRUE(m_ui.Run([this] { return IsIconic(m_hwnd); }));
  EXPECT_TRUE(WaitUntil([&] { return m_person->ShowsAt(inList, black); }));

  // "Show Notifications" puts it on the screen, restored.
  ShowWithAd();
  EXPECT_TRUE(WaitUntil([&] { return Visible() && !m_person->ShowsAt(inList, black); }));
  EXPECT_FALSE(m_ui.Run([this] { return IsIconic(m_hwnd); }));
}

TEST_F(PopupOnDisplayTest, CloseButtonAndCloseBoxHideThePopupToTheTray) {
  AddNews();
  ShowWithAd();
  const RECT list = ControlOnScreen(IDC_NEWS_LIST);
  const POINT inList = Centre(list);
  const COLORREF black = RGB(0, 0, 0);

  // "Close", clicked.
  m_person->Click(Centre(ControlOnScreen(IDC_CLOSE)));
  ASSERT_TRUE(WaitUntil([&] { return !Visible(); }));
  EXPECT_TRUE(m_ui.Run([this] { return IsWindow(m_hwnd); }));
  EXPECT_TRUE(WaitUntil([&] { return m_person->ShowsAt(inList, black); }));

  // Shown again from the tray, and closed by the window manager's close box.
  ShowWithAd();
  ASSERT_TRUE(WaitUntil([&] { return Visible() && !m_person->ShowsAt(inList, black); }));
  const xcb_window_t shown = m_person->TopWindow();
  ASSERT_NE(shown, XCB_WINDOW_NONE);
  m_person->AskToClose(shown);
  ASSERT_TRUE(WaitUntil([&] { return !Visible(); }));
  EXPECT_TRUE(m_ui.Run([this] { return IsWindow(m_hwnd); }));
  EXPECT_TRUE(WaitUntil([&] { return m_person->ShowsAt(inList, black); }));
  // Hiding keeps the news.
  EXPECT_EQ(m_ui.Run([this] { return m_popup->GetList().GetCount(); }), 4);
}

TEST_F(PopupOnDisplayTest, TheAdsTooltipGoesWithThePointerAndWithThePopup) {
  AddNews();
  ShowWithAd();
  const HWND tooltip = m_ui.Run([this] {
    const HWND tip = m_corner->GetPicture().GetTooltip();
    // Quick to show, so that the test does not wait a second for it.
    SendMessage(tip, TTM_SETDELAYTIME, TTDT_INITIAL, 20);
    return tip;
  });
  ASSERT_NE(tooltip, nullptr);
  const auto tipShown = [&] { return m_ui.Run([&] { return IsWindowVisible(tooltip) != FALSE; }); };
  const POINT inPicture = Centre(ControlOnScreen(IDC_AD_PICTURE));
  const auto restInPicture = [&] {
    // A person's pointer moves a little while it rests.
    return WaitUntil([&] {
      m_person->MoveMouse(POINT{inPicture.x + 1, inPicture.y});
      m_person->MoveMouse(inPicture);
      return tipShown();
    });
  };

  // The pointer goes from the picture to the news list: the tip goes with
  // it, long before its ten seconds are up.
  ASSERT_TRUE(restInPicture());
  const auto left = std::chrono::steady_clock::now();
  m_person->MoveMouse(Centre(ControlOnScreen(IDC_NEWS_LIST)));
  ASSERT_TRUE(WaitUntil([&] { return !tipShown(); }));
  EXPECT_LT(std::chrono::steady_clock::now() - left, std::chrono::milliseconds(500));

  // Off the popup altogether.
  ASSERT_TRUE(restInPicture());
  m_person->MoveMouse(POINT{10, 10});
  EXPECT_TRUE(WaitUntil([&] { return !tipShown(); }));

  // The popup closes under the pointer: the tip goes at once, not to float
  // alone on the desktop.
  ASSERT_TRUE(restInPicture());
  m_ui.Run([this] { return SendMessage(m_hwnd, WM_COMMAND, IDC_CLOSE, 0); });
  EXPECT_FALSE(tipShown());
  EXPECT_FALSE(Visible());
}

TEST_F(PopupOnDisplayTest, TheWheelAndTheScrollBarMoveAFullListAndKeepTheSelection) {
  m_ui.Run([this] {
    for (int i = 0; i < 20; ++i) {
      m_popup->AddItem(NewsKindNewPhoto, "Ann", "New photo " + std::to_string(i), kNewsTime + i, kLoop, 71);
    }
    return 0;
  });
  ShowWithAd();
  const HWND list = m_ui.Run([this] { return GetDlgItem(m_hwnd, IDC_NEWS_LIST); });
  const auto top = [&] { return m_ui.Run([&] { return SendMessage(list, LB_GETTOPINDEX, 0, 0); }); };
  const auto selected = [&] { return m_ui.Run([&] { return SendMessage(list, LB_GETCURSEL, 0, 0); }); };
  ASSERT_EQ(top(), 0);
  ASSERT_EQ(selected(), 0) << "the newest";
  RECT window{};
  m_ui.Run([&] { return GetWindowRect(list, &window); });
  const POINT inList = Centre(ControlOnScreen(IDC_NEWS_LIST));

  m_person->Click(inList, 5);  // a notch of the wheel towards the person
  EXPECT_TRUE(WaitUntil([&] { return top() == 3; })) << top();
  m_person->Click(inList, 4);
  EXPECT_TRUE(WaitUntil([&] { return top() == 0; })) << top();

  // The bar's down arrow, at the bottom of the list's right edge.
  const LONG barX = window.right - 1 - GetSystemMetrics(SM_CXVSCROLL) / 2;
  m_person->Click(POINT{barX, window.bottom - 6});
  EXPECT_TRUE(WaitUntil([&] { return top() == 1; })) << top();
  // The thumb, dragged from where it is drawn to well below the list.
  const POINT thumb = m_ui.Run([&] {
    RECT bar{};
    SCROLLINFO info;
    info.fMask = SIF_ALL;
    GetScrollBarRect(list, &bar);
    GetScrollInfo(list, SB_VERT, &info);
    const RECT drawn = LayOutScrollBar(bar, info).thumb;
    POINT centre = Centre(drawn);
    ClientToScreen(list, &centre);
    return centre;
  });
  m_person->MoveMouse(thumb);
  m_person->Press();
  for (LONG y = thumb.y; y < window.bottom + 200; y += 25) m_person->MoveMouse(POINT{thumb.x, y});
  m_person->Release();
  const LRESULT last = m_ui.Run([&] {
    RECT client{};
    GetClientRect(list, &client);
    return 20 - RectHeight(client) / static_cast<LONG>(SendMessage(list, LB_GETITEMHEIGHT, 0, 0));
  });
  ASSERT_TRUE(WaitUntil([&] { return top() == last; })) << top() << " of " << last;
  EXPECT_EQ(selected(), 0) << "scrolling never moves the selection";

  // The last entry is whole on the screen, as drawn.
  const RECT onScreen = ControlOnScreen(IDC_NEWS_LIST);
  const CImage drawn = Drawn(IDC_NEWS_LIST);
  EXPECT_TRUE(WaitUntil([&] { return SameRegion(m_person->Screenshot(onScreen), drawn, Entry(19)); }));
}

TEST_F(PopupOnDisplayTest, NewsArrivesWhileAMessageBoxWaitsForThePerson) {
  AddNews();
  ShowWithAd();
  // A double click on the deleted loop says who deleted it, in a box the
  // person leaves open.
  const RECT list = ControlOnScreen(IDC_NEWS_LIST);
  RECT entry = Entry(3);
  OffsetRect(&entry, list.left, list.top);
  m_person->Click(Centre(entry));
  m_person->Click(Centre(entry));
  ASSERT_TRUE(WaitUntil([&] { return m_person->FindWindow("Zembla Player Notification") != XCB_WINDOW_NONE; }));
  const HWND box = FindWindow("#32770", "Zembla Player Notification");
  ASSERT_NE(box, nullptr);

  // What other threads hand the popup's thread meanwhile is not held back:
  // the news is in the list, on the screen, while the box is still open.
  m_ui.Run([this] {
    m_popup->AddItem(NewsKindNewComments, "Eve", "New comments in \"Trips\"", kNewsTime + 240, kLoop, 72);
    return UpdateWindow(m_hwnd);
  });
  EXPECT_EQ(m_ui.Run([this] { return m_popup->GetList().GetCount(); }), 5);
  EXPECT_TRUE(IsWindow(box));
  const CImage drawn = Drawn(IDC_NEWS_LIST);
  EXPECT_TRUE(WaitUntil([&] { return SameRegion(m_person->Screenshot(list), drawn, Entry(0)); }));

  PostMessage(box, WM_COMMAND, IDOK, 0);
  EXPECT_TRUE(WaitUntil([&] { return !IsWindow(box); }));
}

}  // namespace

namespace {

// The popup on a desktop with a window manager (openbox): its frame, its
// title, its task bar state and its urgency are the window manager's, as
// on a person's desktop.
class PopupOnWindowManagerTest : public PopupOnDisplayTest {
 protected:
  void SetUp() override {
    if (!m_server.IsRunning()) GTEST_SKIP() << "Xvfb is not installed";
    m_manager = std::make_unique<zbtest::CWindowManager>();
    if (!m_manager->IsRunning()) GTEST_SKIP() << "openbox is not installed";
    PopupOnDisplayTest::SetUp();
  }
  void TearDown() override {
    if (m_other != XCB_WINDOW_NONE) xcb_destroy_window(m_person->GetConnection(), m_other);
    PopupOnDisplayTest::TearDown();
    m_manager.reset();
  }

  // The popup's X window, once the layer has made it.
  xcb_window_t PopupWindow() {
    xcb_window_t window = XCB_WINDOW_NONE;
    EXPECT_TRUE(WaitUntil([&] { return (window = m_person->FindWindow("Zembla Messages")) != XCB_WINDOW_NONE; }));
    return window;
  }
  uint32_t WmState(xcb_window_t window) {
    const std::vector<uint32_t> state = m_person->Property(window, "WM_STATE");
    return state.empty() ? 0 : state[0];
  }
  bool Urgent(xcb_window_t window) {
    const std::vector<uint32_t> hints = m_person->Property(window, "WM_HINTS");
    return !hints.empty() && (hints[0] & 256) != 0 && m_person->HasNetState(window, "_NET_WM_STATE_DEMANDS_ATTENTION");
  }
  bool TrayAsksAttention() {
    return m_ui.Run([this] {
      CTrayArea::SIcon icon;
      return CTrayArea::Get().FindIcon(m_hwnd, CNotificationPopup::kTrayIconId, &icon) && icon.attention;
    });
  }
  // The frame around `window`: its ancestor just below the root.
  xcb_window_t Frame(xcb_window_t window) {
    while (window != XCB_WINDOW_NONE && m_person->Parent(window) != m_person->GetRoot()) {
      window = m_person->Parent(window);
    }
    return window;
  }
  // Another application's window, which the window manager gives the focus.
  void OpenOtherWindow() {
    xcb_connection_t* connection = m_person->GetConnection();
    m_other = xcb_generate_id(connection);
    xcb_create_window(connection, XCB_COPY_FROM_PARENT, m_other, m_person->GetRoot(), 10, 10, 200, 100, 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, XCB_COPY_FROM_PARENT, 0, nullptr);
    xcb_map_window(connection, m_other);
    xcb_flush(connection);
  }

  std::unique_ptr<zbtest::CWindowManager> m_manager;
  xcb_window_t m_other = XCB_WINDOW_NONE;
};

TEST_F(PopupOnWindowManagerTest, NewsIsOnTheTaskBarAndUrgentUntilThePersonLooks) {
  EnableAlerts();
  // News while the popup is hidden: on the task bar, minimized, and the
  // tray icon asks for attention.
  m_ui.Run([this] {
    m_popup->AddItem(NewsKindNewPhoto, "Ann", "New photo in \"Trips\"", kNewsTime, kLoop, 71);
    return 0;
  });
  const xcb_window_t popup = PopupWindow();
  ASSERT_TRUE(WaitUntil([&] { return WmState(popup) == 3; })) << "iconic";
  EXPECT_TRUE(m_person->HasNetState(popup, "_NET_WM_STATE_HIDDEN"));
  EXPECT_TRUE(m_ui.Run([this] { return IsIconic(m_hwnd); }));
  EXPECT_TRUE(TrayAsksAttention());

  // The person opens it from the task bar: restored, and nothing asks for
  // attention any more.
  m_person->AskWindowManager(popup, "_NET_ACTIVE_WINDOW");
  ASSERT_TRUE(WaitUntil([&] { return Visible() && !m_ui.Run([this] { return IsIconic(m_hwnd); }); }));
  EXPECT_EQ(WmState(popup), 1u);
  EXPECT_TRUE(WaitUntil([&] { return !TrayAsksAttention() && !Urgent(popup); }));
  // The person clicks into it: in front, with the keyboard.
  ASSERT_TRUE(WaitUntil([&] {
    xcb_set_input_focus(m_person->GetConnection(), XCB_INPUT_FOCUS_POINTER_ROOT, popup, XCB_CURRENT_TIME);
    xcb_flush(m_person->GetConnection());
    return m_ui.Run([this] { return GetForegroundWindow() == m_hwnd; });
  }));

  // The person works in another window; news while the popup is visible
  // marks it urgent.
  OpenOtherWindow();
  ASSERT_TRUE(WaitUntil([&] {
    // The person clicks into it, once it is on the screen.
    xcb_set_input_focus(m_person->GetConnection(), XCB_INPUT_FOCUS_POINTER_ROOT, m_other, XCB_CURRENT_TIME);
    xcb_flush(m_person->GetConnection());
    return m_ui.Run([this] { return GetForegroundWindow() != m_hwnd; });
  }));
  m_ui.Run([this] {
    m_popup->AddItem(NewsKindNewMember, "Di", "New member in \"Trips\"", kNewsTime + 60, kLoop, 0);
    return 0;
  });
  EXPECT_TRUE(WaitUntil([&] { return Urgent(popup); }));
  EXPECT_TRUE(TrayAsksAttention());
  EXPECT_EQ(m_ui.Run([this] { return IsIconic(m_hwnd); }), FALSE);
}

TEST_F(PopupOnWindowManagerTest, ThePopupIsFramedTitledAndMinimizedOrClosedFromItsFrame) {
  AddNews();
  ShowWithAd();
  const xcb_window_t popup = PopupWindow();
  ASSERT_TRUE(WaitUntil([&] { return WmState(popup) == 1; }));
  xcb_get_window_attributes_reply_t* attributes = xcb_get_window_attributes_reply(
      m_person->GetConnection(), xcb_get_window_attributes(m_person->GetConnection(), popup), nullptr);
  ASSERT_NE(attributes, nullptr);
  EXPECT_EQ(attributes->override_redirect, 0);
  std::free(attributes);

  // In a frame with a title bar, the whole frame in the screen's corner,
  // 20 pixels in.
  ASSERT_TRUE(WaitUntil([&] { return m_person->Parent(popup) != m_person->GetRoot(); }));
  const std::vector<uint32_t> extents = m_person->Property(popup, "_NET_FRAME_EXTENTS");
  ASSERT_EQ(extents.size(), 4u);
  EXPECT_GT(extents[2], extents[3]) << "a title bar above";
  EXPECT_TRUE(WaitUntil([&] {
    const RECT frame = m_person->ScreenRect(Frame(popup));
    return frame.right == kScreenWidth - CNotificationPopup::kScreenMargin &&
           frame.bottom == kScreenHeight - CNotificationPopup::kScreenMargin;
  })) << Describe(m_person->ScreenRect(Frame(popup)));
  // The layer knows where the frame put it.
  EXPECT_TRUE(WaitUntil([&] {
    RECT window{};
    m_ui.Run([&] { return GetWindowRect(m_hwnd, &window); });
    return Describe(window) == Describe(m_person->ScreenRect(popup));
  }));

  // Minimized from the frame, then closed from it: hidden to the tray.
  xcb_client_message_event_t iconify{};
  iconify.response_type = XCB_CLIENT_MESSAGE;
  iconify.format = 32;
  iconify.window = popup;
  iconify.type = m_person->InternAtom("WM_CHANGE_STATE");
  iconify.data.data32[0] = 3;
  xcb_send_event(m_person->GetConnection(), 0, m_person->GetRoot(),
                 XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                 reinterpret_cast<const char*>(&iconify));
  xcb_flush(m_person->GetConnection());
  EXPECT_TRUE(WaitUntil([&] { return m_ui.Run([this] { return IsIconic(m_hwnd); }) != FALSE; }));
  EXPECT_FALSE(TrayAsksAttention()) << "the person minimized it: nothing new to see";

  m_person->AskWindowManager(popup, "_NET_CLOSE_WINDOW");
  ASSERT_TRUE(WaitUntil([&] { return !Visible(); }));
  EXPECT_TRUE(m_ui.Run([this] { return IsWindow(m_hwnd); }));
  EXPECT_EQ(m_ui.Run([this] { return m_popup->GetList().GetCount(); }), 4);
}

}  // namespace

namespace {

TEST_F(PopupOnWindowManagerTest, AMovedPopupComesBackWhereThePersonLeftIt) {
  AddNews();
  ShowWithAd();
  const xcb_window_t popup = PopupWindow();
  ASSERT_TRUE(WaitUntil([&] { return WmState(popup) == 1 && m_person->Parent(popup) != m_person->GetRoot(); }));
  std::vector<uint32_t> extents;
  ASSERT_TRUE(WaitUntil([&] { return (extents = m_person->Property(popup, "_NET_FRAME_EXTENTS")).size() == 4; }));
  const xcb_window_t frame = Frame(popup);
  RECT placed{};
  ASSERT_TRUE(WaitUntil([&] {
    placed = m_person->ScreenRect(frame);
    return placed.right == kScreenWidth - CNotificationPopup::kScreenMargin;
  }));

  // The person drags it by its title bar, up and to the left, until the
  // window manager has taken up the drag.
  const POINT grip{(placed.left + placed.right) / 2, placed.top + static_cast<LONG>(extents[2]) / 2};
  const POINT to{grip.x - 200, grip.y - 150};
  m_person->MoveMouse(grip);
  m_person->Press();
  int moves = 0;
  RECT moved{};
  const bool dragged = WaitUntil([&] {
    m_person->MoveMouse(POINT{to.x + moves++ % 2, to.y});
    moved = m_person->ScreenRect(frame);
    return moved.left != placed.left;
  });
  m_person->MoveMouse(to);
  const bool left = WaitUntil([&] {
    moved = m_person->ScreenRect(frame);
    return moved.left == placed.left - 200 && moved.top == placed.top - 150;
  });
  m_person->Release();
  ASSERT_TRUE(dragged && left) << Describe(moved);
  // The layer hears where it went.
  ASSERT_TRUE(WaitUntil([&] {
    RECT window{};
    m_ui.Run([&] { return GetWindowRect(m_hwnd, &window); });
    return Describe(window) == Describe(m_person->ScreenRect(popup));
  }));

  // Closed to the tray and shown again: its frame is where the person left
  // it, not a title bar away.
  m_ui.Run([this] { return SendMessage(m_hwnd, WM_COMMAND, IDC_CLOSE, 0); });
  ASSERT_TRUE(WaitUntil([&] { return WmState(popup) != 1; }));
  ShowWithAd();
  ASSERT_TRUE(WaitUntil([&] { return WmState(popup) == 1; }));
  const xcb_window_t again = Frame(popup);
  EXPECT_TRUE(WaitUntil([&] { return Describe(m_person->ScreenRect(again)) == Describe(moved); }))
      << Describe(m_person->ScreenRect(again)) << " left at " << Describe(moved);
}

TEST_F(PopupOnWindowManagerTest, ThePopupTellsTheWindowManagerItsIconsAndItsProcess) {
  ShowWithAd();
  const xcb_window_t popup = PopupWindow();
  // _NET_WM_ICON: the big icon, then the small one, each its width, its
  // height and its pixels.
  const std::vector<uint32_t> icons = m_person->Property(popup, "_NET_WM_ICON", XCB_ATOM_CARDINAL);
  const uint32_t big = static_cast<uint32_t>(GetSystemMetrics(SM_CXICON));
  const uint32_t small = static_cast<uint32_t>(GetSystemMetrics(SM_CXSMICON));
  ASSERT_EQ(icons.size(), 4 + big * big + small * small);
  EXPECT_EQ(icons[0], big);
  EXPECT_EQ(icons[1], big);
  EXPECT_EQ(icons[2 + big * big], small);
  EXPECT_EQ(icons[3 + big * big], small);
  const bool opaqueSomewhere =
      std::any_of(icons.begin() + 2, icons.begin() + 2 + big * big, [](uint32_t pixel) { return pixel >> 24 == 0xFF; });
  EXPECT_TRUE(opaqueSomewhere) << "the icon's pixels, alpha in the high byte";

  EXPECT_EQ(m_person->Property(popup, "_NET_WM_PID", XCB_ATOM_CARDINAL),
            std::vector<uint32_t>{static_cast<uint32_t>(getpid())});
  char host[256] = {};
  ASSERT_EQ(gethostname(host, sizeof(host) - 1), 0);
  EXPECT_EQ(m_person->Text(popup, "WM_CLIENT_MACHINE"), host);
}

}  // namespace
