// Test fixture for the stores' calls that reach the service at once: the
// stores' world (StoreFixture_test.h) whose site hands out a session on a
// fake service on loopback, as the client `client`, and a main thread whose
// posted calls wait until the test runs them (RunPosted), as the message
// loop would.
//
// The test thread only.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "FakeService.h"
#include "TestPki.h"
#include "base/MainThreadPoster.h"
#include "protocol/ServerProxyFixture_test.h"
#include "stores/StoreFixture_test.h"

namespace zbtest {

class ServerStoreFixture : public StoreFixture, private IMainThreadPoster {
 protected:
  static void SetUpTestSuite() {
    StoreFixture::SetUpTestSuite();
    TestPki::Shared().TrustForProcess();
  }

  ServerStoreFixture() : fake(std::make_unique<FakeService>()), client(fake->AddClient("Me")) {
    session = SessionOnFakeService(*fake, client);
    SetMainThreadPoster(this);
  }

  ~ServerStoreFixture() override { SetMainThreadPoster(nullptr); }

  // Runs the calls posted to the main thread so far, in order.
  void RunPosted() {
    std::vector<std::function<void()>> calls;
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      calls.swap(m_posted);
    }
    for (const auto& call : calls) call();
  }

  // A loop of the client's on the service; its server id.
  uint32_t ServiceLoop(const std::string& name = "Holidays") {
    FakeLoop loop;
    loop.name = name;
    return fake->CreateLoop(client.clientId, loop);
  }

  // A photo of the client's in the service's loop; its server id.
  uint32_t ServiceFrame(uint32_t loopId, const std::string& caption, const std::string& image = "image",
                        const std::string& thumb = "thumb", uint32_t views = 0) {
    FakeFrame frame;
    frame.caption = caption;
    frame.image = image;
    frame.thumb = thumb;
    frame.views = views;
    return fake->AddFrame(client.clientId, loopId, frame);
  }

  std::unique_ptr<FakeService> fake;
  FakeService::Credentials client;

 private:
  // IMainThreadPoster
  void Post(std::function<void()> call) noexcept override {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_posted.push_back(std::move(call));
  }

  std::mutex m_mutex;
  std::vector<std::function<void()>> m_posted;
};

}  // namespace zbtest
