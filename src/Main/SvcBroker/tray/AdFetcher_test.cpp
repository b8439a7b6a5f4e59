#include "tray/AdFetcher.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>

#include "MessagePump.h"
#include "stores/BrokerStoreFixture_test.h"
#include "stores/ServiceBrokerImpl.h"
#include "ui/MessageQueue.h"

namespace {

using zbtest::FakeFault;

// A window that counts the ads announced to it.
class CAdWindow : public CWindowObject {
 public:
  BOOL ProcessWindowMessage(HWND, UINT message, WPARAM, LPARAM, LRESULT& result) override {
    if (message != WM_AD_READY) return FALSE;
    ++announced;
    result = 0;
    return TRUE;
  }
  int announced = 0;
};

// The popup's world: the broker's store over the fake advertising server,
// and a window on this thread, which plays the main thread.
class AdFetcherTest : public zbtest::BrokerStoreFixture {
 protected:
  void SetUp() override {
    BrokerStoreFixture::SetUp();
    StartAdServer();
    m_store = std::make_unique<CServiceBrokerImpl>(m_host);
    m_hwnd = m_window.Create();
    ASSERT_NE(m_hwnd, nullptr);
  }

  void TearDown() override {
    // A test that failed half-way may leave a fetch held by the server.
    if (m_fake) m_fake->ReleaseStalls();
    CAdFetcher::Destroy();
    DiscardThreadMessages();
    m_store.reset();
    BrokerStoreFixture::TearDown();
  }

  CAdFetcher& Fetcher() { return CAdFetcher::Get(); }
  void Init() { Fetcher().Init(m_store.get(), m_hwnd, "msg"); }

  // Runs this thread's loop until `count` ads in all have been announced to
  // the window; false when they do not come.
  bool PumpUntilAnnounced(int count) {
    return zbtest::PumpMessagesUntil([&] { return m_window.announced >= count; });
  }

  // The fake's ad as the store hands it out for the popup's area.
  SAdResult Ad(const std::string& name) const {
    return SAdResult{AdFile(name, "msg"), "http://click.example/" + name, "Caption " + name};
  }

  static void ExpectAd(const SAdResult& actual, const SAdResult& expected) {
    EXPECT_EQ(actual.imagePath, expected.imagePath);
    EXPECT_EQ(actual.clickUrl, expected.clickUrl);
    EXPECT_EQ(actual.caption, expected.caption);
  }

  // Waits until the advertising server holds a request for an ad.
  bool AdRequestArrived(size_t count) { return m_fake->WaitForRequests("*", count, 20000); }

  std::unique_ptr<CServiceBrokerImpl> m_store;
  CAdWindow m_window;
  HWND m_hwnd = nullptr;
};

TEST_F(AdFetcherTest, AdIsFetchedForTheWindowsAreaAndPostedBackOnce) {
  ServeAd("banner");
  Init();
  // A window that never registered has no kind of ad: it is skipped, and
  // the windows behind it are still served.
  CAdWindow stranger;
  const HWND strangerHwnd = stranger.Create();
  Fetcher().Request(strangerHwnd);
  Fetcher().Request(m_hwnd);

  ASSERT_TRUE(PumpUntilAnnounced(1));
  ExpectAd(Fetcher().TakeResult(m_hwnd), Ad("banner"));
  ExpectAd(Fetcher().TakeResult(m_hwnd), SAdResult());
  EXPECT_EQ(stranger.announced, 0);
  ExpectAd(Fetcher().TakeResult(strangerHwnd), SAdResult());
  ASSERT_EQ(AdRequestPaths().size(), 1u);
  EXPECT_NE(AdRequestPaths()[0].find("/area=msg/"), std::string::npos) << AdRequestPaths()[0];
}

TEST_F(AdFetcherTest, WindowThreadNeverWaitsForTheAdServer) {
  ServeAd("banner");
  m_fake->InjectFault("*", FakeFault::Stall());
  Init();
  Fetcher().Request(m_hwnd);
  // Request has returned while the server still holds the fetch.
  ASSERT_TRUE(AdRequestArrived(1));
  // Shown again in quick succession: the ad on its way answers both.
  Fetcher().Request(m_hwnd);
  EXPECT_EQ(Fetcher().QueuedRequestsForTesting(), 1u);

  // The held fetch fails: the window is told all the same, with nothing to
  // show.
  m_fake->ReleaseStalls();
  ASSERT_TRUE(PumpUntilAnnounced(1));
  ExpectAd(Fetcher().TakeResult(m_hwnd), SAdResult());

  Fetcher().Request(m_hwnd);
  ASSERT_TRUE(PumpUntilAnnounced(2));
  ExpectAd(Fetcher().TakeResult(m_hwnd), Ad("banner"));
  EXPECT_EQ(AdRequestPaths().size(), 2u);
}

TEST_F(AdFetcherTest, RequestMadeBeforeTheWorkerStartsIsServed) {
  ServeAd("early");
  Fetcher().Request(m_hwnd);
  Init();
  ASSERT_TRUE(PumpUntilAnnounced(1));
  ExpectAd(Fetcher().TakeResult(m_hwnd), Ad("early"));
}

TEST_F(AdFetcherTest, AdNotYetTakenIsKeptAndALaterOneDropped) {
  Init();
  ServeAd("first");
  Fetcher().Request(m_hwnd);
  ASSERT_TRUE(PumpUntilAnnounced(1));
  ServeAd("second");
  Fetcher().Request(m_hwnd);
  ASSERT_TRUE(PumpUntilAnnounced(2));

  ExpectAd(Fetcher().TakeResult(m_hwnd), Ad("first"));
  ExpectAd(Fetcher().TakeResult(m_hwnd), SAdResult());
}

TEST_F(AdFetcherTest, StopWaitsForTheFetchInFlightAndForgetsEverything) {
  ServeAd("banner");
  m_fake->InjectFault("*", FakeFault::Stall());
  Init();
  Fetcher().Request(m_hwnd);
  ASSERT_TRUE(AdRequestArrived(1));

  // The server lets the fetch go only once Stop has begun.
  CAdFetcher& fetcher = Fetcher();
  std::atomic<bool> released{false};
  std::thread releaser([&] {
    while (fetcher.IsRunning()) std::this_thread::yield();
    released = true;
    m_fake->ReleaseStalls();
  });
  fetcher.Stop(m_hwnd);
  EXPECT_TRUE(released);
  releaser.join();

  EXPECT_FALSE(fetcher.IsRunning());
  EXPECT_EQ(fetcher.QueuedRequestsForTesting(), 0u);
  ExpectAd(fetcher.TakeResult(m_hwnd), SAdResult());
  CAdFetcher::Destroy();
  // The instance is gone: the next use makes a fresh one, idle until Init.
  EXPECT_EQ(CAdFetcher::Get().QueuedRequestsForTesting(), 0u);
}

}  // namespace
