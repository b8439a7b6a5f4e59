#include "tray/PopupAdCorner.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>

#include "MessagePump.h"
#include "PixelProbe.h"
#include "imaging/ImageTestFiles.h"
#include "stores/BrokerStoreFixture_test.h"
#include "stores/ServiceBrokerImpl.h"
#include "tray/AdFetcher.h"
#include "tray/NotificationPopup.h"
#include "tray/TrayResources.h"
#include "ui/Desktop.h"
#include "ui/MessageQueue.h"
#include "ui/Paint.h"
#include "ui/Tooltip.h"
#include "ui/TrayArea.h"
#include "ui/WindowAttributes.h"
#include "ui/WindowGeometry.h"
#include "ui/WindowState.h"

namespace {

using zbtest::FakeFault;

constexpr int kAdWidth = 60;
constexpr int kAdHeight = 40;

// The popup as the server builds it: its corner over the broker's store,
// whose advertising server is the fake service. The test thread plays the
// main thread.
class PopupAdCornerTest : public zbtest::BrokerStoreFixture {
 protected:
  void SetUp() override {
    BrokerStoreFixture::SetUp();
    CTrayArea::Get().Reset();
    CDesktop::Get().Reset();
    StartAdServer();
    m_store = std::make_unique<CServiceBrokerImpl>(m_host);
    m_popup = std::make_unique<CNotificationPopup>(m_store.get(), nullptr);
    auto corner = std::make_unique<CPopupAdCorner>();
    m_corner = corner.get();
    m_popup->SetAdSlot(std::move(corner));
    ASSERT_TRUE(m_popup->CreatePopupWindow());
    m_hwnd = m_popup->GetHwnd();
    m_picture = GetDlgItem(m_hwnd, IDC_AD_PICTURE);
    // The new window may ask for an ad before a test serves one; the answer
    // (none) is taken before the test begins, or it could stand in for the
    // answer to the test's own request.
    ASSERT_TRUE(AdsSettle());
  }
  void TearDown() override {
    // A test that failed half-way may leave a fetch held by the server.
    if (m_fake) m_fake->ReleaseStalls();
    m_popup.reset();
    DiscardThreadMessages();
    m_store.reset();
    CTrayArea::Get().Reset();
    CDesktop::Get().Reset();
    BrokerStoreFixture::TearDown();
  }

  void ServeImageAd(const std::string& name) {
    const imaging_test::Bytes gif = imaging_test::EncodeGif(kAdWidth, kAdHeight);
    ServeAd(name, std::string(gif.begin(), gif.end()));
  }

  // What a person does to see the news: "Show Notifications".
  void ShowPopup() { SendMessage(m_hwnd, WM_COMMAND, ID_SHOW_NOTIFICATIONS, 0); }

  bool PictureShows() const { return m_corner->GetPicture().GetImage().IsValid(); }

  // Until every ad asked for has been fetched and taken: shown and restored,
  // the popup may ask twice, and an answer still on its way when the server
  // changes its ad would be the old one.
  bool AdsSettle() {
    return zbtest::PumpMessagesUntil([] { return CAdFetcher::Get().IdleForTesting(); });
  }

  std::string TooltipText() const {
    char text[80] = {};
    TOOLINFO tool;
    tool.hwnd = m_picture;
    tool.uId = 1;
    tool.lpszText = text;
    SendMessage(m_corner->GetPicture().GetTooltip(), TTM_GETTEXT, sizeof(text), reinterpret_cast<LPARAM>(&tool));
    return text;
  }

  std::unique_ptr<CServiceBrokerImpl> m_store;
  std::unique_ptr<CNotificationPopup> m_popup;
  CPopupAdCorner* m_corner = nullptr;
  HWND m_hwnd = nullptr;
  HWND m_picture = nullptr;
};

TEST_F(PopupAdCornerTest, ShownPopupAsksForAnAdAndShowsItWithItsCaptionAndAddress) {
  ServeImageAd("banner");
  ShowPopup();
  ASSERT_TRUE(zbtest::PumpMessagesUntil([&] { return PictureShows(); }));

  const CPictureControl& picture = m_corner->GetPicture();
  EXPECT_EQ(picture.GetImagePath(), AdFile("banner", "msg"));
  EXPECT_EQ(picture.GetTarget(), "http://click.example/banner");
  EXPECT_EQ(m_popup->GetLink().GetHyperLink(), "http://click.example/banner");
  EXPECT_EQ(TooltipText(), "Caption banner");
  EXPECT_EQ(picture.GetMaxImageHeight(), CPopupAdCorner::kMaxImageHeight);
  ASSERT_FALSE(AdRequestPaths().empty());
  EXPECT_NE(AdRequestPaths().back().find("/area=msg/"), std::string::npos) << AdRequestPaths().back();

  // Drawn at its own size, centred across the control, from the top of the
  // drawing box; the face colour all around.
  UpdateWindow(m_hwnd);
  CImage drawn;
  ASSERT_TRUE(CaptureWindow(m_picture, &drawn));
  RECT client{};
  GetClientRect(m_picture, &client);
  const RECT box{client.left + 2, client.top + 2, client.right - 2, client.bottom - 2};
  const int left = box.left + (RectWidth(box) - kAdWidth) / 2;
  const int top = box.top + (CPopupAdCorner::kMaxImageHeight - kAdHeight) / 2;
  const COLORREF face = GetSysColor(COLOR_BTNFACE);
  const zbtest::Rgb background{GetRValue(face), GetGValue(face), GetBValue(face)};
  EXPECT_TRUE(zbtest::Near(zbtest::PixelAt(drawn, left, top), zbtest::Rgb{255, 0, 0}, 12)) << "the red corner";
  EXPECT_TRUE(zbtest::AllNear(drawn, zbtest::Region{0, 0, RectWidth(client), top}, background)) << "above";
  EXPECT_TRUE(zbtest::AllNear(drawn, zbtest::Region{0, top, left, top + kAdHeight}, background)) << "left of it";
}

TEST_F(PopupAdCornerTest, AnAdWithoutAnAddressLeavesNothingToOpen) {
  ServeImageAd("banner");
  ShowPopup();
  ASSERT_TRUE(AdsSettle());
  ASSERT_TRUE(PictureShows());
  ASSERT_EQ(m_popup->GetLink().GetHyperLink(), "http://click.example/banner");

  const imaging_test::Bytes gif = imaging_test::EncodeGif(kAdWidth, kAdHeight);
  m_fake->SetAd("Caption plain", "", "plain.gif", std::string(gif.begin(), gif.end()));
  SendMessage(m_hwnd, WM_COMMAND, IDC_CLOSE, 0);
  ShowPopup();
  ASSERT_TRUE(zbtest::PumpMessagesUntil(
      [&] { return PictureShows() && m_corner->GetPicture().GetImagePath() == AdFile("plain", "msg"); }));
  EXPECT_EQ(m_corner->GetPicture().GetTarget(), "");
  EXPECT_EQ(m_popup->GetLink().GetHyperLink(), "");
  EXPECT_EQ(TooltipText(), "Caption plain");
}

TEST_F(PopupAdCornerTest, ShowingAgainEmptiesThePictureAndShutdownWithAFetchInFlightEndsCleanly) {
  ServeImageAd("banner");
  ShowPopup();
  ASSERT_TRUE(AdsSettle());
  ASSERT_TRUE(PictureShows());
  const size_t fetched = AdRequestPaths().size();

  // Hidden and shown again: the old ad goes at once, and the next one is on
  // its way from a server that holds it.
  m_fake->InjectFault("*", FakeFault::Stall());
  SendMessage(m_hwnd, WM_COMMAND, IDC_CLOSE, 0);
  EXPECT_FALSE(IsWindowVisible(m_hwnd));
  ShowPopup();
  EXPECT_FALSE(PictureShows());
  ASSERT_TRUE(zbtest::PumpMessagesUntil([&] { return AdRequestPaths().size() > fetched; }));

  // Shutdown destroys the window while the fetch is held, and the server
  // lets it go only once the destruction has begun: the window's
  // destruction stops the worker and returns once it has ended (whether the
  // stop is what waited for the fetch is the worker's own test; this one,
  // run under the sanitizers, shows that nothing is used after it goes).
  std::atomic<bool> destroying{false};
  std::thread releaser([&] {
    while (!destroying) std::this_thread::yield();
    m_fake->ReleaseStalls();
  });
  destroying = true;
  m_popup->DestroyPopupWindow();
  releaser.join();
  EXPECT_FALSE(IsWindow(m_hwnd));
}

}  // namespace
