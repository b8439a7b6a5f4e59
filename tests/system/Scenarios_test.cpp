// The promise the service makes its user, on the real processes: what the
// user changes reaches the service and the other members, and nothing is
// lost on the way, whatever the network, the service or a restart does.
// Each user runs the built server in a user environment and on a session
// bus of their own, against one fake service on loopback, and is driven
// through the client library as a player drives it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "FakeService.h"
#include "SystemUser.h"
#include "broker/CommentLogInterface.h"
#include "broker/EventSinks_test.h"
#include "broker/FrameManagerInterface.h"
#include "broker/LoopManagerInterface.h"
#include "broker/ServiceBrokerInterface.h"
#include "imaging/ImageTestFiles.h"
#include "model/CommentItem.h"
#include "model/FrameItem.h"
#include "model/LoopItem.h"

namespace zbtest {
namespace {

constexpr char kCreateLoopRoute[] = "POST /clients/*/loops/incoming";
constexpr char kUploadRoute[] = "POST /clients/*/loops/*/frames/incoming";
constexpr char kPollRoute[] = "GET /clients/*/notifications";

// The replication thread's components (the local replicator, failure
// handler and request stash) and the notification poll are not yet part of
// the server: until they are, the server keeps every change queued and
// hears nothing from the service.
constexpr char kNotSentYet[] = "the server does not send its queued changes yet";

std::string Numbered(const char* prefix, int n) {
  char text[16];
  std::snprintf(text, sizeof text, "%03d", n);
  return prefix + std::string(text);
}

// What a player of one user holds: the broker, with a sink advised on its
// five event interfaces, and the classes of the stores.
class Player {
 public:
  explicit Player(SystemUser& user) : m_user(user) {
    broker = user.Create<IServiceBroker>("ZbSvcBroker.ServiceBroker");
    loops = user.Create<ILoopManager>("ZbSvcBroker.LoopManager");
    frames = user.Create<IFrameManager>("ZbSvcBroker.FrameManager");
    comments = user.Create<ICommentLog>("ZbSvcBroker.CommentLog");
    if (!broker) return;
    ULONG key = 0;
    EXPECT_EQ(broker->Connect(&key), S_OK);
    ComPtr<IConnectionPointContainer> container;
    EXPECT_EQ(broker.As(container), S_OK);
    for (const IID& iid : {uuidof<ILoopEvent>(), uuidof<IFrameEvent>(), uuidof<ICommentEvent>(), uuidof<ISystemEvent>(),
                           uuidof<ISubscriberEvent>()}) {
      ComPtr<IConnectionPoint> point;
      DWORD cookie = 0;
      EXPECT_EQ(container->FindConnectionPoint(iid, point.ReleaseAndGetAddressOf()), S_OK);
      if (point) {
        EXPECT_EQ(point->Advise(sink->GetUnknown(), &cookie), S_OK);
      }
    }
  }

  bool Ready() const { return broker && loops && frames && comments; }

  // A new loop of the user's own; its local id, 0 when it was refused
  // (`hr` says how).
  ULONG CreateLoop(const std::string& caption, HRESULT* hr = nullptr) {
    CLoopItem loop;
    loop.CAPTION = caption;
    loop.COLLABORATIVE = loop.COMMENTABLE = loop.SHAREABLE = true;
    _variant_t record;
    loop.ToVariant(&record);
    const HRESULT result = loops->CreateLoop(&record);
    if (hr) *hr = result;
    if (result != S_OK) return 0;
    CLoopItem created;
    created.FromVariant(record);
    return created.LOCAL_ID;
  }
  HRESULT RenameLoop(ULONG loopId, const std::string& caption) {
    _variant_t record;
    if (loops->GetLoopById(loopId, &record) != S_OK) return E_FAIL;
    CLoopItem loop;
    loop.FromVariant(record);
    loop.CAPTION = caption;
    loop.ToVariant(&record);
    return loops->UpdateLoop(&record);
  }
  // A new photo in the loop, from a small JPEG; its local id, 0 when refused.
  ULONG CreateFrame(ULONG loopId, const std::string& caption) {
    const fs::path image = fs::temp_directory_path() / (caption + ".jpg");
    const imaging_test::Bytes jpeg = imaging_test::EncodeJpeg(16, 12);
    std::ofstream(image, std::ios::binary).write(reinterpret_cast<const char*>(jpeg.data()), jpeg.size());
    CFrameItem frame;
    frame.LOOP_ID = loopId;
    frame.CAPTION = caption;
    _variant_t record;
    frame.ToVariant(&record);
    const _bstr_t path(image.string());
    if (frames->CreateFrame(&record, path.GetBSTR(), path.GetBSTR()) != S_OK) return 0;
    CFrameItem created;
    created.FromVariant(record);
    return created.LOCAL_ID;
  }
  ULONG CreateComment(ULONG loopId, ULONG frameId, const std::string& text) {
    CCommentItem comment;
    comment.LOOP_ID = loopId;
    comment.FRAME_ID = frameId;
    comment.COMMENT_TEXT = text;
    _variant_t record;
    comment.ToVariant(&record);
    if (comments->CreateComment(&record) != S_OK) return 0;
    CCommentItem created;
    created.FromVariant(record);
    return created.LOCAL_ID;
  }

  // Serves the events that have arrived, then asks `done`, until it holds
  // or the patience is spent.
  template <typename Condition>
  bool Eventually(Condition done) {
    return WaitUntil([&] {
      m_user.Client().Process();
      return done();
    });
  }
  // Whether an event beginning with `prefix` ("FrameCreated(") arrived.
  bool Heard(const std::string& prefix) const {
    return std::any_of(sink->calls.begin(), sink->calls.end(),
                       [&](const std::string& call) { return call.compare(0, prefix.size(), prefix) == 0; });
  }

  ComPtr<IServiceBroker> broker;
  ComPtr<ILoopManager> loops;
  ComPtr<IFrameManager> frames;
  ComPtr<ICommentLog> comments;
  ComPtr<CRecordingSink> sink = CRecordingSink::CreateObject();

 private:
  SystemUser& m_user;
};

class SystemTest : public testing::Test {
 protected:
  // The service's loops of one client, oldest first, by name.
  std::vector<std::string> ServiceLoopNames(uint32_t clientId) const {
    std::vector<std::string> names;
    for (uint32_t loopId : m_service.GetSubscriptions(clientId)) {
      if (auto loop = m_service.GetLoop(loopId)) names.push_back(loop->name);
    }
    return names;
  }
  void SetDataListenersDown(bool down) {
    for (const std::string& address : m_service.DataAddresses()) m_service.SetDataAddressDown(address, down);
  }
  // The local loops, by local id, that the service has not given its id yet.
  static std::vector<std::string> LoopsNotUploaded(const SystemUser& user) {
    return user.Query("SELECT CAPTION FROM ZB_TAB_LOOP WHERE LOOP_ID = 0 ORDER BY LOCAL_ID");
  }

  FakeService m_service;
};

#define SKIP_WITHOUT_BUS(user) \
  if (!(user).Ready()) GTEST_SKIP() << "no private session bus, or the server could not be registered"

// Offline, the queue admits changes until it holds 250 and refuses the next
// as a change that cannot be made offline; the 250 are kept in the
// database. Online again, they reach the service once each and in the order
// they were made, and each local row learns its service id.
TEST_F(SystemTest, OfflineChangesQueueUpTo250AndReachTheServiceInOrderOnceOnline) {
  SystemUser user(m_service, {/*online=*/false});
  SKIP_WITHOUT_BUS(user);
  SetDataListenersDown(true);
  Player player(user);
  ASSERT_TRUE(player.Ready());

  std::vector<std::string> made;
  for (int n = 0; n < 250; ++n) {
    made.push_back(Numbered("Offline ", n));
    ASSERT_NE(player.CreateLoop(made.back()), 0u) << made.back();
  }
  HRESULT refused = S_OK;
  EXPECT_EQ(player.CreateLoop("One too many", &refused), 0u);
  EXPECT_EQ(refused, S_FALSE) << "refused as a change that cannot be made offline";
  EXPECT_EQ(user.Query("SELECT CAPTION FROM ZB_TAB_LOOP ORDER BY LOCAL_ID"), made);
  EXPECT_TRUE(m_service.Requests(kCreateLoopRoute).empty());

  SetDataListenersDown(false);
  user.SetOnline(true);
  ASSERT_TRUE(m_service.WaitForRequests(kCreateLoopRoute, made.size(), 60000));
  EXPECT_TRUE(WaitUntil([&] { return LoopsNotUploaded(user).empty(); }));
  EXPECT_EQ(ServiceLoopNames(user.ClientId()), made) << "each once, in order";
}

// Two users share a loop: the loop one makes reaches the service, the other
// joins it there, and then the photo, the comment and the member that
// appear on one side reach the other's database and events.
TEST_F(SystemTest, TwoUsersShareALoop) {
  SystemUser ann(m_service, {});
  SKIP_WITHOUT_BUS(ann);
  Player annPlayer(ann);
  ASSERT_TRUE(annPlayer.Ready());
  SystemUser bob(m_service, {});
  SKIP_WITHOUT_BUS(bob);
  Player bobPlayer(bob);
  ASSERT_TRUE(bobPlayer.Ready());
  const uint32_t bobClient = bob.ClientId();
  ASSERT_NE(bobClient, 0u) << "each server registered on its first start";
  ASSERT_NE(ann.ClientId(), bobClient);

  const ULONG annLoop = annPlayer.CreateLoop("Shared");
  ASSERT_NE(annLoop, 0u);
  const std::string serverIdSql = "SELECT LOOP_ID FROM ZB_TAB_LOOP WHERE LOCAL_ID = " + std::to_string(annLoop);
  ASSERT_TRUE(WaitUntil([&] { return ann.Query(serverIdSql) != std::vector<std::string>{"0"}; }));
  const uint32_t serverLoop = std::stoul(ann.Query(serverIdSql).at(0));

  m_service.AddMember(serverLoop, bobClient);
  const std::string bobLoopSql = "SELECT LOCAL_ID FROM ZB_TAB_LOOP WHERE LOOP_ID = " + std::to_string(serverLoop);
  ASSERT_TRUE(bobPlayer.Eventually([&] { return bob.Query(bobLoopSql).size() == 1; })) << "Bob's poll took the loop";
  EXPECT_TRUE(annPlayer.Eventually([&] {
    return !ann.Query("SELECT LOCAL_ID FROM ZB_TAB_SUBSCRIBER WHERE LOOP_ID = " + std::to_string(annLoop)).empty();
  })) << "Ann heard of her new member";

  const ULONG annFrame = annPlayer.CreateFrame(annLoop, "Harbour");
  ASSERT_NE(annFrame, 0u);
  ASSERT_NE(annPlayer.CreateComment(annLoop, annFrame, "Lovely light"), 0u);
  EXPECT_TRUE(bobPlayer.Eventually([&] {
    return bob.Query("SELECT CAPTION FROM ZB_TAB_FRAME") == std::vector<std::string>{"Harbour"} &&
           bob.Query("SELECT COMMENT_TEXT FROM ZB_TAB_COMMENTS") == std::vector<std::string>{"Lovely light"};
  }));
  EXPECT_TRUE(bobPlayer.Eventually([&] { return bobPlayer.Heard("FrameAdded(") && bobPlayer.Heard("CommentAdded("); }))
      << testing::PrintToString(bobPlayer.sink->calls);

  // And the other way: Bob's comment reaches Ann.
  const std::string bobFrame = bob.Query("SELECT LOCAL_ID FROM ZB_TAB_FRAME").at(0);
  ASSERT_NE(bobPlayer.CreateComment(std::stoul(bob.Query(bobLoopSql).at(0)), std::stoul(bobFrame), "Agreed"), 0u);
  EXPECT_TRUE(annPlayer.Eventually([&] {
    return ann.Query("SELECT COMMENT_TEXT FROM ZB_TAB_COMMENTS ORDER BY LOCAL_ID") ==
           std::vector<std::string>{"Lovely light", "Agreed"};
  }));
  EXPECT_EQ(m_service.GetComments(serverLoop).size(), 2u) << "each comment once on the service";
}

// Stopped with requests queued, the server stashes them; started again, it
// restores them and sends each once, in the order they were made.
TEST_F(SystemTest, RequestsQueuedAtAStopAreStashedAndSentOnceInOrderAfterTheRestart) {
  SystemUser user(m_service, {});
  SKIP_WITHOUT_BUS(user);
  SetDataListenersDown(true);
  std::vector<std::string> made;
  {
    Player player(user);
    ASSERT_TRUE(player.Ready());
    for (int n = 0; n < 5; ++n) {
      made.push_back(Numbered("Queued ", n));
      ASSERT_NE(player.CreateLoop(made.back()), 0u);
    }
  }
  ASSERT_TRUE(user.StopServer());

  EXPECT_EQ(user.Query("SELECT REQUEST_ID FROM ZB_TAB_REQUEST_STASH ORDER BY LOCAL_ID"),
            std::vector<std::string>(made.size(), "CreateLoop"));
  SetDataListenersDown(false);
  Player restarted(user);  // its first call starts the server again
  ASSERT_TRUE(restarted.Ready());
  ASSERT_TRUE(m_service.WaitForRequests(kCreateLoopRoute, made.size(), 30000));
  EXPECT_TRUE(WaitUntil([&] { return LoopsNotUploaded(user).empty(); }));
  EXPECT_EQ(ServiceLoopNames(user.ClientId()), made);
  // Each row goes once its request has ended, just after the loop's id is kept.
  EXPECT_TRUE(WaitUntil([&] { return user.Query("SELECT LOCAL_ID FROM ZB_TAB_REQUEST_STASH").empty(); }))
      << "the stash was emptied";
}

// Killed at any moment of a burst of changes, the server loses nothing it
// acknowledged: each change is in the stash from the moment the player is
// told it is saved until the service has it, so the next start sends what
// was left. A creation the service answered just before the kill, whose id
// the database had not kept yet, is the one thing sent again (no client can
// tell it was made without a request id): one extra copy at most per kill.
TEST_F(SystemTest, KillsAtAnyMomentOfABurstLoseNothingAcknowledged) {
  constexpr int kKills = 3;
  constexpr int kBurst = 30;
  SystemUser user(m_service, {});
  SKIP_WITHOUT_BUS(user);
  // A slow service, so that each kill finds changes still queued.
  m_service.SetAnswerDelay(kCreateLoopRoute, 30);
  std::mt19937 random(20261217);
  std::vector<std::string> made;
  int next = 0;
  for (int kill = 0; kill < kKills; ++kill) {
    Player player(user);  // its first call starts the server (again)
    ASSERT_TRUE(player.Ready());
    const int before = static_cast<int>(random() % kBurst) + 1;
    for (int n = 0; n < before; ++n) {
      made.push_back(Numbered("Burst ", next++));
      ASSERT_NE(player.CreateLoop(made.back()), 0u) << made.back();
    }
    user.KillServer();
  }
  m_service.SetAnswerDelay(kCreateLoopRoute, 0);
  Player restarted(user);
  ASSERT_TRUE(restarted.Ready());
  EXPECT_TRUE(WaitUntil([&] { return LoopsNotUploaded(user).empty(); }))
      << testing::PrintToString(LoopsNotUploaded(user));
  EXPECT_TRUE(WaitUntil([&] { return user.Query("SELECT LOCAL_ID FROM ZB_TAB_REQUEST_STASH").empty(); }))
      << "each row went with its request";

  EXPECT_EQ(user.Query("SELECT CAPTION FROM ZB_TAB_LOOP ORDER BY LOCAL_ID"), made) << "every loop made stays";
  std::map<std::string, int> copies;
  for (const std::string& name : ServiceLoopNames(user.ClientId())) ++copies[name];
  std::vector<std::string> missing;
  std::vector<std::string> again;
  int extraCopies = 0;
  for (const std::string& name : made) {
    if (copies[name] == 0) missing.push_back(name);
    if (copies[name] > 1) again.push_back(name);
    extraCopies += std::max(0, copies[name] - 1);
  }
  EXPECT_EQ(copies.size(), made.size()) << "nothing on the service the user did not make";
  EXPECT_EQ(missing, std::vector<std::string>{}) << "every acknowledged change reached the service";
  std::cout << kKills << " kills in bursts of " << made.size()
            << " changes; sent again: " << testing::PrintToString(again) << "\n";
  RecordProperty("again", testing::PrintToString(again));
  // The creation in flight at one kill may still be in flight at the next
  // (a busy machine restarts slowly), so one loop can be sent more than
  // twice; what holds is one extra copy at most for each kill.
  EXPECT_LE(extraCopies, kKills) << "at most the one answered as each kill fell";
}

// Each fault the service can answer with ends as the design says: the
// passing ones (a busy service, a conflict, a refused or dropped connection)
// are retried until the change is made once; the final ones (an error object,
// a full loop) tell the user and undo the local change; a success whose body
// is not JSON keeps the loop as it is, says nothing and sends nothing again
// (the service said it holds the loop).
TEST_F(SystemTest, EachInjectedFaultEndsInItsOutcome) {
  SystemUser user(m_service, {});
  SKIP_WITHOUT_BUS(user);
  Player player(user);
  ASSERT_TRUE(player.Ready());

  struct Row {
    const char* name;
    std::function<void()> inject;
    bool made;            // the change reaches the service once and stays local
    const char* message;  // the start of the SystemMessage the user gets; when null and not
                          // made, the loop stays local without the service's id
  };
  const std::string firstData = m_service.DataAddresses().front();
  const Row rows[] = {
      {"busy, retry after a second", [&] { m_service.InjectFault(kCreateLoopRoute, FakeFault::RetryLater("1")); }, true,
       nullptr},
      {"conflict with a new sequence",
       [&] { m_service.InjectFault(kCreateLoopRoute, FakeFault::Conflict(true, false)); }, true, nullptr},
      {"conflict with a new key", [&] { m_service.InjectFault(kCreateLoopRoute, FakeFault::Conflict(true, true)); },
       true, nullptr},
      {"refused connection", [&] { m_service.SetDataAddressDown(firstData, true); }, true, nullptr},
      {"dropped connection", [&] { m_service.InjectFault(kCreateLoopRoute, FakeFault::Drop()); }, true, nullptr},
      {"malformed JSON", [&] { m_service.InjectFault(kCreateLoopRoute, FakeFault::MalformedJson()); }, false, nullptr},
      {"error object",
       [&] { m_service.InjectFault(kCreateLoopRoute, FakeFault::ErrorObject(500, 42, "Boom", "detail")); }, false,
       "SystemMessage(Failed to create loop"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    player.sink->calls.clear();
    const std::string name = row.name;
    row.inject();
    const ULONG loopId = player.CreateLoop(name);
    ASSERT_NE(loopId, 0u);
    const std::string localSql = "SELECT LOOP_ID FROM ZB_TAB_LOOP WHERE LOCAL_ID = " + std::to_string(loopId);
    if (row.made) {
      EXPECT_TRUE(WaitUntil([&] {
        const auto id = user.Query(localSql);
        return id.size() == 1 && id[0] != "0";
      }));
      const auto names = ServiceLoopNames(user.ClientId());
      EXPECT_EQ(std::count(names.begin(), names.end(), name), 1);
    } else if (!row.message) {
      EXPECT_TRUE(WaitUntil(
          [&] { return user.Log().find("Remote Operation Succeeded, Unusable Answer") != std::string::npos; }));
      EXPECT_EQ(user.Query(localSql), std::vector<std::string>{"0"});
      EXPECT_FALSE(player.Heard("SystemMessage(")) << testing::PrintToString(player.sink->calls);
      const auto names = ServiceLoopNames(user.ClientId());
      EXPECT_EQ(std::count(names.begin(), names.end(), name), 0);
    } else {
      EXPECT_TRUE(player.Eventually([&] {
        return player.Heard(row.message) && player.Heard("LoopRemoved(" + std::to_string(loopId) + ",") &&
               user.Query(localSql).empty();
      })) << testing::PrintToString(player.sink->calls);
      const auto names = ServiceLoopNames(user.ClientId());
      EXPECT_EQ(std::count(names.begin(), names.end(), name), 0);
    }
    m_service.SetDataAddressDown(firstData, false);
    m_service.ClearFaults();
    if (HasFailure()) {
      std::cout << user.Log();
      return;
    }
  }

  // A full loop: the photo is removed locally, and the user is told once.
  const ULONG loopId = player.CreateLoop("Full");
  // The loop of the malformed answer stays without the service's id.
  ASSERT_TRUE(WaitUntil([&] { return LoopsNotUploaded(user) == std::vector<std::string>{"malformed JSON"}; }));
  for (int n = 0; n < 2; ++n) {
    SCOPED_TRACE(n);
    m_service.InjectFault(kUploadRoute, FakeFault::FrameLimit());
    ASSERT_NE(player.CreateFrame(loopId, Numbered("Too many ", n)), 0u);
    EXPECT_TRUE(player.Eventually([&] {
      return user.Query("SELECT LOCAL_ID FROM ZB_TAB_FRAME").empty() &&
             std::count_if(player.sink->calls.begin(), player.sink->calls.end(), [&](const std::string& call) {
               return call.rfind("FrameRemoved(" + std::to_string(loopId) + ",", 0) == 0;
             }) == n + 1;
    })) << testing::PrintToString(player.sink->calls);
  }
  const auto limitMessages = std::count_if(player.sink->calls.begin(), player.sink->calls.end(), [](const auto& call) {
    return call.rfind("SystemMessage(The maximum loop size has been reached", 0) == 0;
  });
  EXPECT_EQ(limitMessages, 1) << "told once";
}

}  // namespace
}  // namespace zbtest
