// The promise the service makes its user, on the real processes: what the
// user changes reaches the service and the other members, and nothing is
// lost on the way, whatever the network, the service or a restart does.
// Each user runs the built server in a user environment and on a session
// bus of their own, against one fake service on loopback, and is driven
// through the client library as a player drives it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "FakeService.h"
#include "SystemUser.h"
#include "broker/CommentLogInterface.h"
#include "broker/EventSinks_test.h"
#include "broker/FrameManagerInterface.h"
#include "broker/LoopManagerInterface.h"
#include "broker/SubscriptionListInterface.h"
#include "model/LoopItem.h"

namespace zbtest {
namespace {

constexpr char kLoopManager[] = "ZbSvcBroker.LoopManager";
constexpr char kCreateLoopRoute[] = "POST /clients/*/loops/incoming";

// The replication thread's components (the local replicator, failure
// handler and request stash) and the notification poll are not yet part of
// the server: until they are, the server keeps every change queued and
// hears nothing from the service.
constexpr char kNotSentYet[] = "the server does not send its queued changes yet";

// A new loop of the user's own, named `caption`; its local id, 0 when the
// store refused it (`hr` says how).
ULONG CreateLoop(ILoopManager& loops, const std::string& caption, HRESULT* hr = nullptr) {
  CLoopItem loop;
  loop.CAPTION = caption;
  _variant_t record;
  loop.ToVariant(&record);
  const HRESULT result = loops.CreateLoop(&record);
  if (hr) *hr = result;
  if (result != S_OK) return 0;
  CLoopItem created;
  created.FromVariant(record);
  return created.LOCAL_ID;
}

std::string Numbered(const char* prefix, int n) {
  char text[16];
  std::snprintf(text, sizeof text, "%03d", n);
  return prefix + std::string(text);
}

class SystemTest : public testing::Test {
 protected:
  // The service as one user's server sees it: every loop of theirs, oldest
  // first, by name.
  std::vector<std::string> ServiceLoopNames(uint32_t clientId) const {
    std::vector<std::string> names;
    for (uint32_t loopId : m_service.GetSubscriptions(clientId)) {
      if (auto loop = m_service.GetLoop(loopId)) names.push_back(loop->name);
    }
    return names;
  }

  FakeService m_service;
};

#define SKIP_WITHOUT_BUS(user) \
  if (!(user).Ready()) GTEST_SKIP() << "no private session bus or no registration"

// Offline, the queue admits changes until it holds 250 and refuses the next
// as a change that cannot be made offline; the 250 are kept in the
// database. Online again, they reach the service once each and in the order
// they were made, and each local row learns its service id.
TEST_F(SystemTest, OfflineChangesQueueUpTo250AndReachTheServiceInOrderOnceOnline) {
  SystemUser user(m_service, {/*online=*/false});
  SKIP_WITHOUT_BUS(user);
  for (const std::string& address : m_service.DataAddresses()) m_service.SetDataAddressDown(address, true);

  ComPtr<ILoopManager> loops = user.Create<ILoopManager>(kLoopManager);
  ASSERT_TRUE(loops);
  std::vector<std::string> made;
  for (int n = 0; n < 250; ++n) {
    made.push_back(Numbered("Offline ", n));
    ASSERT_NE(CreateLoop(*loops, made.back()), 0u) << made.back();
  }
  HRESULT refused = S_OK;
  EXPECT_EQ(CreateLoop(*loops, "One too many", &refused), 0u);
  EXPECT_EQ(refused, S_FALSE) << "refused as a change that cannot be made offline";
  EXPECT_EQ(user.Query("SELECT CAPTION FROM ZB_TAB_LOOP ORDER BY LOCAL_ID"), made);
  EXPECT_TRUE(m_service.Requests(kCreateLoopRoute).empty());

  GTEST_SKIP() << kNotSentYet;
  for (const std::string& address : m_service.DataAddresses()) m_service.SetDataAddressDown(address, false);
  user.SetOnline(true);
  ASSERT_TRUE(m_service.WaitForRequests(kCreateLoopRoute, made.size(), 60000));
  EXPECT_TRUE(WaitUntil([&] { return user.Query("SELECT LOCAL_ID FROM ZB_TAB_LOOP WHERE LOOP_ID = 0").empty(); }));
  EXPECT_EQ(ServiceLoopNames(user.ClientId()), made) << "each once, in order";
}

}  // namespace
}  // namespace zbtest
