// The notification poll against the fake service and a real database: another
// member acts through the fake's control API, the poll fetches what that
// queued for this client, and the test reads the rows, the posted events, the
// log and the registry.
#include "replication/NotificationPoll.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>

#include "SmallDisk.h"
#include "protocol/ServerProxy.h"
#include "replication/ProxyRemote_test.h"
#include "replication/ReplicationWorld_test.h"
#include "storage/sql/SQLException.h"
#include "storage/sql/ZbDataSource.h"
#include "stores/LoopManagerImpl.h"

namespace zbtest {
namespace {

// The stars stand for the ids in a request's path, so one pattern covers every client and loop.
// The tests use these routes to make the fake fail a request, and the second one also to count
// fetches through LoopFetches.
constexpr char kNotificationsRoute[] = "GET /clients/*/notifications";
constexpr char kLoopInfoRoute[] = "GET /clients/*/loops/*/info";

// This client is a member of another member's loop "Holidays", stored here
// as loop 3 (joined, playing), and has taken the notifications of joining.
class NotificationPollTest : public ReplicationWorldFixture {
 protected:
  // The local id, not the service's, which is serverLoop. Expected events and SQL below spell it
  // out as a literal 3, so a change here has to be carried into those strings too.
  static constexpr ULONG kLoop = 3;

  // Both the poll's remote part and Poll use m_spProxy. That is the condition CNotificationPoll
  // sets: the remote replicator must send through the same proxy that GetNotifications is given,
  // signed with the same session.
  NotificationPollTest()
      : m_spProxy(std::make_shared<CServerProxy>(session)),
        poll(session, std::make_shared<CProxyRemote>(m_spProxy), local) {
    // The key has to exist before the first poll. SaveState opens it with false as the last
    // argument and returns without a word when that fails, so the tag and the counter would not be
    // written.
    CRegistryKey player;
    if (!player.Open(HKEY_CURRENT_USER, kPlayerKey, KEY_ALL_ACCESS, true)) throw std::runtime_error("no player key");
    FakeLoop holidays;
    holidays.name = "Holidays";
    serverLoop = fake->CreateLoop(other.clientId, holidays);
    fake->AddMember(serverLoop, me.clientId);
    // Stored before the first poll on purpose: the notification of joining then finds the loop
    // here, ProcessSubscriptionAdd gives no task, and the loop keeps local id 3 instead of being
    // fetched and stored under an id of the replicator's choosing.
    StoreLoop(kLoop, serverLoop);
    // Moves the tag past the joining, so that each test's answer holds just what the test queues.
    // An exception reports the refusal because a constructor cannot use the ASSERT macros, which
    // return a value-less return.
    if (!Poll()) throw std::runtime_error("first poll refused");
    RunPosted();
    // Tests count log lines and compare whole journals, so what the first poll left in either
    // would be counted against them.
    journal.clear();
    log.Clear();
  }

  // True does not mean that something arrived: a dropped connection or a 500 gives true as well,
  // and false stands for a refused session alone. Tests that care look at the tag, the rows or the
  // log besides.
  bool Poll() { return poll.GetNotifications(*m_spProxy, tag); }
  // How often a loop's information was fetched.
  size_t LoopFetches() const { return fake->Requests(kLoopInfoRoute).size(); }

  std::string ClientPath() const { return "/clients/" + std::to_string(me.clientId); }
  std::string LoopPath(ULONG serverLoopId) const { return ClientPath() + "/loops/" + std::to_string(serverLoopId); }
  void Queue(const std::string& type, const std::string& path, const std::string& data = std::string()) {
    fake->QueueNotification(me.clientId, type, path, data);
  }

  // The two bracketed texts keep a missing key and a missing value apart from each other and from
  // a real tag when a comparison fails.
  std::string Registry(const char* value) {
    CRegistryKey player;
    if (!player.Open(HKEY_CURRENT_USER, kPlayerKey, KEY_ALL_ACCESS, false)) return "<no key>";
    return player.ReadString(value, "<none>");
  }
  // Changes the registry and leaves the member `tag` as it is, so a test can tell whether a poll
  // wrote the registry. A failed ASSERT leaves this helper, not the test that called it.
  void SetRegistryTag(const std::string& value) {
    CRegistryKey player;
    ASSERT_TRUE(player.Open(HKEY_CURRENT_USER, kPlayerKey, KEY_ALL_ACCESS, false));
    ASSERT_TRUE(player.WriteString(kNotificationETagValue, value));
  }

  // The local id of the frame the service knows as `serverFrameId`.
  ULONG LocalFrame(uint32_t serverFrameId) {
    // Usable once the row is stored and until it is removed; tests that delete a photo read the id
    // beforehand. Several tests compare the result with 0 to see whether the photo came in at all.
    return static_cast<ULONG>(
        Count("SELECT LOCAL_ID FROM ZB_TAB_FRAME WHERE FRAME_ID = " + std::to_string(serverFrameId)));
  }

  // Another member changes the caption of `photo`.
  void UpdatePhoto(uint32_t photo, const std::string& caption) {
    // Fields other than these three keep the defaults of FakeFrame. The id is the service's, as
    // AddPhoto returned it, not the local one.
    FakeFrame updated;
    updated.id = photo;
    updated.loopId = serverLoop;
    updated.caption = caption;
    fake->UpdateFrame(other.clientId, updated);
  }

  uint32_t AddPhoto(const std::string& caption) {
    FakeFrame photo;
    photo.caption = caption;
    return fake->AddFrame(other.clientId, serverLoop, photo);
  }

 private:
  // Has to stay above `poll`: members are initialised in the order of their declaration, and the
  // initialiser of `poll` hands this pointer to CProxyRemote. Declared below, it would be read
  // before it was constructed.
  std::shared_ptr<CServerProxy> m_spProxy;

 protected:
  CNotificationPoll poll;
  uint32_t serverLoop = 0;
  // Passed by reference to each poll and carried to the next one, so successive polls in a test
  // continue where the last answer ended.
  std::string tag;
};

TEST_F(NotificationPollTest, AnEmptyAnswerStillSavesTheTagAndTheCounter) {
  // The fixture's first poll has already written a tag. Without a different value here, the
  // registry check below would pass even if an empty answer saved nothing.
  SetRegistryTag("stale");
  EXPECT_TRUE(Poll());
  EXPECT_EQ(1, log.Count("Number of Notifications: 0"));
  EXPECT_EQ(1, log.Count("Notification Queue Size: 0"));
  EXPECT_EQ(fake->NotificationTag(me.clientId), tag);
  EXPECT_EQ(tag, Registry(kNotificationETagValue));
  EXPECT_EQ(session->GetSequenceNumber(), Registry(kSequenceNumValue));
  EXPECT_TRUE(RunPosted().empty());
}

// The changes another member makes to what this client already stores, each
// carried by its own kind of notification: a row is removed or added here
// and the player hears of it.
TEST_F(NotificationPollTest, AnotherMembersDeletionsMembersAndThumbnailsReachTheStoreAndThePlayer) {
  const auto id = [](uint32_t value) { return std::to_string(value); };
  // Stores what the change touches through a poll first, then makes the
  // change; the returned check runs after the next poll.
  struct Case {
    // A poll between the set-up and the change puts them in different answers. The removals and
    // the thumbnail therefore go through their own handlers, which look the row up while the
    // answer is read, and not through the paths AddTask keeps for a photo added in the same
    // answer.
    const char* name;
    std::function<std::function<void()>()> change;
  } const cases[] = {
      {"photo deleted",
       [&] {
         const uint32_t photo = AddPhoto("doomed");
         EXPECT_TRUE(Poll());
         RunPosted();
         // Read while the row exists: the event names the local id, and after the poll there is no
         // row left to take it from.
         const ULONG frame = LocalFrame(photo);
         fake->DeleteFrame(other.clientId, serverLoop, photo);
         // The check runs after this lambda has returned, so it copies what it uses. Capturing
         // `photo` or `frame` by reference would leave it reading locals that are gone.
         return std::function<void()>([=] {
           EXPECT_EQ(Count("SELECT COUNT(*) FROM ZB_TAB_FRAME WHERE FRAME_ID = " + id(photo)), 0);
           EXPECT_EQ(RunPosted(), Journal{"FrameRemoved(3," + id(frame) + ",1)"});
         });
       }},
      {"comment deleted",
       [&] {
         const uint32_t photo = AddPhoto("commented");
         const uint32_t remark = fake->AddComment(other.clientId, serverLoop, photo, "nice");
         EXPECT_TRUE(Poll());
         RunPosted();
         const std::string row = " FROM ZB_TAB_COMMENTS WHERE COMMENT_ID = " + id(remark);
         const int comment = Count("SELECT LOCAL_ID" + row);
         // Guards the deletion check further down: had the comment not been stored, a count of 0
         // after the poll would prove nothing.
         EXPECT_NE(comment, 0);
         fake->DeleteComment(other.clientId, serverLoop, remark);
         return std::function<void()>([=] {
           EXPECT_EQ(Count("SELECT COUNT(*)" + row), 0);
           EXPECT_EQ(RunPosted(), Journal{"CommentRemoved(3," + id(LocalFrame(photo)) + "," + id(comment) + ")"});
         });
       }},
      {"member added",
       [&] {
         // AddMember takes a client id and returns the membership's own id, and it is the latter
         // that SUBSCRIBER_ID holds. The next case needs both: the row is found by the member id,
         // while RemoveMember wants the client's.
         const uint32_t joined = fake->AddMember(serverLoop, fake->AddClient("Joiner").clientId);
         return std::function<void()>([=] {
           const std::string row = " FROM ZB_TAB_SUBSCRIBER WHERE SUBSCRIBER_ID = " + id(joined);
           EXPECT_EQ(Count("SELECT COUNT(*)" + row), 1);
           // The local id is looked up inside the check because the row does not exist until the
           // poll has stored the member.
           EXPECT_EQ(RunPosted(), Journal{"NotifySubscriberAdded(3," + id(Count("SELECT LOCAL_ID" + row)) + ")"});
         });
       }},
      {"member removed",
       [&] {
         const uint32_t leaver = fake->AddClient("Leaver").clientId;
         const uint32_t member = fake->AddMember(serverLoop, leaver);
         EXPECT_TRUE(Poll());
         RunPosted();
         const std::string row = " FROM ZB_TAB_SUBSCRIBER WHERE SUBSCRIBER_ID = " + id(member);
         const int local = Count("SELECT LOCAL_ID" + row);
         EXPECT_NE(local, 0);
         fake->RemoveMember(serverLoop, leaver);
         return std::function<void()>([=] {
           EXPECT_EQ(Count("SELECT COUNT(*)" + row), 0);
           EXPECT_EQ(RunPosted(), Journal{"SubscriberRemoved(3," + id(local) + ")"});
         });
       }},
      {"thumbnail changed",
       [&] {
         const uint32_t photo = AddPhoto("retouched");
         EXPECT_TRUE(Poll());
         RunPosted();
         fake->ChangeThumbnail(other.clientId, serverLoop, photo, "new thumbnail");
         return std::function<void()>([=] {
           // Requests are cleared before the case's set-up, so this count covers the poll that
           // added the photo as well. One fetch in total shows that the add fetched no thumbnail
           // and the change fetched it once.
           EXPECT_EQ(fake->Requests("GET /clients/*/loops/*/frames/*/thumb").size(), 1u);
           EXPECT_EQ(RunPosted(), Journal{"ThumbnailImageSet(3," + id(LocalFrame(photo)) + ",1)"});
         });
       }},
  };
  // The cases share one loop, one database and one tag. Each check takes the posted events with
  // RunPosted, which leaves the queue empty for the next case; a new case has to do the same.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fake->ClearRequests();
    const std::function<void()> check = c.change();
    ASSERT_TRUE(Poll());
    check();
  }
}

// The local replicator, but a loop update is followed at once by a refresh
// of the loop from the service, as when the player asks for one while the
// answer is applied: the photos the service lists are stored before the
// answer's own adds of them run.
class CRefreshingLocal final : public ILocalReplicator {
 public:
  explicit CRefreshingLocal(std::shared_ptr<ILocalReplicator> local) : m_spLocal(std::move(local)) {}

  bool refresh = false;

  // The update goes first, so the refresh works on the loop as the notification left it. The
  // refresh writes through the store and not through this object, hence the photo is already a row
  // when its CreateFrameEx arrives.
  void UpdateLoop(CLoopItem& loop) override {
    m_spLocal->UpdateLoop(loop);
    if (refresh) CLoopManagerImpl().SynchronizeLoop(loop.LOCAL_ID, /*requireSettled=*/false);
  }
  // These and the calls below pass straight on, so the rows and events the cases check are the
  // real replicator's work; the refresh after UpdateLoop is the one thing added.
  void UpdateFrame(const CFrameItem& frame) override { m_spLocal->UpdateFrame(frame); }
  void UpdateCommentEx(const CCommentItem& comment) override { m_spLocal->UpdateCommentEx(comment); }
  void IncrementViewCount(ULONG loopId, ULONG frameId, ULONG views) override {
    m_spLocal->IncrementViewCount(loopId, frameId, views);
  }
  void CreateLoopEx(CLoopItem& loop) override { m_spLocal->CreateLoopEx(loop); }
  void RemoveLoopEx(ULONG loopId) override { m_spLocal->RemoveLoopEx(loopId); }
  void CreateFrameEx(CFrameAdd& add) override { m_spLocal->CreateFrameEx(add); }
  void UpdateFrameThumbnailEx(ULONG loopId, ULONG frameId) override {
    m_spLocal->UpdateFrameThumbnailEx(loopId, frameId);
  }
  void RemoveFrameEx(ULONG loopId, ULONG frameId) override { m_spLocal->RemoveFrameEx(loopId, frameId); }
  void CreateCommentEx(CCommentItem& comment, bool notify) override { m_spLocal->CreateCommentEx(comment, notify); }
  void RemoveCommentEx(ULONG loopId, ULONG frameId, ULONG commentId) override {
    m_spLocal->RemoveCommentEx(loopId, frameId, commentId);
  }
  void CreateSubscriberEx(CSubscriber& member) override { m_spLocal->CreateSubscriberEx(member); }
  void RemoveSubscriberEx(ULONG loopId, ULONG memberId) override { m_spLocal->RemoveSubscriberEx(loopId, memberId); }

 private:
  std::shared_ptr<ILocalReplicator> m_spLocal;
};

// An added photo is looked up once, when its task runs: whatever the answer
// holds after the add (an update, a new thumbnail) and whoever stored the
// photo first, the loop ends with one row of it, and the player hears only
// what changed.
TEST_F(NotificationPollTest, AnAddedPhotoIsStoredOnceAndWhatFollowsItInTheAnswerIsApplied) {
  const auto id = [](uint32_t value) { return std::to_string(value); };
  const std::string thumbRoute = "GET /clients/*/loops/*/frames/*/thumb";
  // The refresh reaches the service as the stores do, through the site.
  StoreFixture::session = session;
  auto refreshing = std::make_shared<CRefreshingLocal>(local);
  // The remote part sends through the proxy the poll is given.
  auto proxy = std::make_shared<CServerProxy>(session);
  // Shares the fixture's `tag`, which already lies past the joining notifications, and signs with
  // the same session as the fixture's poll. It has stores of its own but works on the same
  // database.
  CNotificationPoll refreshingPoll(session, std::make_shared<CProxyRemote>(proxy), refreshing);
  // The photos a case stores before the poll, under ids below those the
  // inserts take (above the highest).
  ULONG nextStored = 1000;
  struct Case {
    const char* name;
    bool refresh;
    // Checked by the loop below for every case ahead of its own check: 0 where the answer ends
    // with a deletion, otherwise 1, so a photo stored twice fails whatever else the case looks at.
    int rows;  // of the photo, after the poll
    // Queues the answer; returns the photo and the check run after the poll.
    std::function<std::pair<uint32_t, std::function<void(uint32_t)>>()> arrange;
  } const cases[] = {
      {"a new photo", false, 1,
       [&] {
         return std::make_pair(
             AddPhoto("new"), std::function<void(uint32_t)>([&](uint32_t photo) {
               EXPECT_EQ("new", Text("SELECT CAPTION FROM ZB_TAB_FRAME WHERE FRAME_ID = " + id(photo)));
               EXPECT_EQ(RunPosted(), Journal{"NotifyFrameAdded(3," + id(LocalFrame(photo)) + ",1,1)"});
             }));
       }},
      {"a photo stored already", false, 1,
       [&] {
         const uint32_t photo = AddPhoto("new");
         // The stored ids count down: 1000 here, then 999, 998 and 997 in later cases. Counting up
         // from 1000 could run into an id that an insert took in between, since inserts go above
         // the highest one.
         StoreFrame(kLoop, nextStored--, photo);
         return std::make_pair(photo, std::function<void(uint32_t)>([&](uint32_t photo) {
                                 // AddPhoto gave the service's copy the caption \"new\", so
                                 // \"stored\" shows that an add alone leaves an existing row
                                 // untouched. The task finds the row and posts no event.
                                 EXPECT_EQ("stored",
                                           Text("SELECT CAPTION FROM ZB_TAB_FRAME WHERE FRAME_ID = " + id(photo)));
                                 EXPECT_TRUE(RunPosted().empty());
                               }));
       }},
      {"a photo stored already, then updated", false, 1,
       [&] {
         const uint32_t photo = AddPhoto("first");
         const ULONG frame = nextStored--;
         StoreFrame(kLoop, frame, photo);
         UpdatePhoto(photo, "second");
         // `frame` is a local of the arranging lambda and is copied; what the plain & reaches,
         // such as `id`, belongs to the test body and outlives the check.
         return std::make_pair(photo, std::function<void(uint32_t)>([&, frame](uint32_t photo) {
                                 const std::string row = " FROM ZB_TAB_FRAME WHERE FRAME_ID = " + id(photo);
                                 EXPECT_EQ("second", Text("SELECT CAPTION" + row));
                                 // The caption comes from the update while the view count is still
                                 // the stored row's. This is what the function kept in
                                 // CFrameAdd::update is for: it decodes the update over the
                                 // existing row, where writing the folded add would replace fields
                                 // the notification does not carry.
                                 EXPECT_EQ(5, Count("SELECT VIEW_COUNT" + row));
                                 EXPECT_EQ(RunPosted(), Journal{"FrameUpdated(3," + id(frame) + ",1)"});
                               }));
       }},
      {"a new photo, then updated", false, 1,
       [&] {
         const uint32_t photo = AddPhoto("first");
         UpdatePhoto(photo, "second");
         return std::make_pair(
             photo, std::function<void(uint32_t)>([&](uint32_t photo) {
               EXPECT_EQ("second", Text("SELECT CAPTION FROM ZB_TAB_FRAME WHERE FRAME_ID = " + id(photo)));
               // One event although two notifications came: the update was folded into the add
               // before any task ran, so the player hears of a new photo that already has its
               // final caption.
               EXPECT_EQ(RunPosted(), Journal{"NotifyFrameAdded(3," + id(LocalFrame(photo)) + ",1,1)"});
             }));
       }},
      {"a photo stored already, then a new thumbnail", false, 1,
       [&] {
         const uint32_t photo = AddPhoto("retouched");
         const ULONG frame = nextStored--;
         StoreFrame(kLoop, frame, photo);
         fake->ChangeThumbnail(other.clientId, serverLoop, photo, "new thumbnail");
         return std::make_pair(photo, std::function<void(uint32_t)>([&, frame](uint32_t) {
                                 EXPECT_EQ(fake->Requests(thumbRoute).size(), 1u);
                                 // The thumbnail's task was queued before anyone knew that the
                                 // photo had a row. It learns the local id from the add, whose
                                 // storedRowWanted flag AddTask set, and so the event names the
                                 // stored id.
                                 EXPECT_EQ(RunPosted(), Journal{"ThumbnailImageSet(3," + id(frame) + ",1)"});
                               }));
       }},
      {"a new photo, then a new thumbnail", false, 1,
       [&] {
         const uint32_t photo = AddPhoto("fresh");
         fake->ChangeThumbnail(other.clientId, serverLoop, photo, "new thumbnail");
         return std::make_pair(photo, std::function<void(uint32_t)>([&](uint32_t photo) {
                                 // It brings its thumbnail with it, fetched when first shown.
                                 EXPECT_EQ(fake->Requests(thumbRoute).size(), 0u);
                                 EXPECT_EQ(RunPosted(),
                                           Journal{"NotifyFrameAdded(3," + id(LocalFrame(photo)) + ",1,1)"});
                               }));
       }},
      {"a new photo, then deleted", false, 0,
       [&] {
         const uint32_t photo = AddPhoto("brief");
         fake->DeleteFrame(other.clientId, serverLoop, photo);
         return std::make_pair(photo, std::function<void(uint32_t)>([&](uint32_t) {
                                 // Added, then removed: the row the add stored goes.
                                 const Journal posted = RunPosted();
                                 // Asserted, not expected, because the next lines index both
                                 // entries.
                                 ASSERT_EQ(posted.size(), 2u);
                                 // The row is gone, so the local id is cut from the first event.
                                 // With id 12, \"NotifyFrameAdded(3,12,1,1)\" becomes
                                 // \"NotifyFrameAdded(3,12\"; the 19 characters of
                                 // \"NotifyFrameAdded(3,\" are then skipped, and the 12 left over
                                 // must be the id in \"FrameRemoved(3,12,1)\".
                                 const std::string frame = posted[0].substr(0, posted[0].find(",1,1)"));
                                 EXPECT_EQ(frame.rfind("NotifyFrameAdded(3,", 0), 0u);
                                 EXPECT_EQ(posted[1], "FrameRemoved(3," + frame.substr(19) + ",1)");
                               }));
       }},
      {"a photo stored already, then deleted", false, 0,
       [&] {
         const uint32_t photo = AddPhoto("doomed");
         const ULONG frame = nextStored--;
         StoreFrame(kLoop, frame, photo);
         fake->DeleteFrame(other.clientId, serverLoop, photo);
         return std::make_pair(photo, std::function<void(uint32_t)>([&, frame](uint32_t) {
                                 EXPECT_EQ(RunPosted(), Journal{"FrameRemoved(3," + id(frame) + ",1)"});
                               }));
       }},
      {"a photo stored by a refresh earlier in the answer", true, 1,
       [&] {
         // Queued ahead of the photo so that its task runs first. The photo is at the service by
         // the time of the poll, so the refresh lists and stores it. Both tasks were built before
         // that, which is why an add has to look for its row when it runs and not when it is
         // built.
         Queue("update", LoopPath(serverLoop) + "/info", "{\"name\":\"Holidays\"}");
         return std::make_pair(AddPhoto("refreshed"), std::function<void(uint32_t)>([&](uint32_t photo) {
                                 EXPECT_NE(0u, LocalFrame(photo));
                                 // The loop's update and its refresh; the photo is no news.
                                 EXPECT_EQ(RunPosted(), (Journal{"LoopUpdated(3,1)", "LoopUpdated(3,1)"}));
                               }));
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fake->ClearRequests();
    // Set before the answer is fetched and applied; all cases but the last turn the refresh off.
    refreshing->refresh = c.refresh;
    const auto [photo, check] = c.arrange();
    ASSERT_TRUE(refreshingPoll.GetNotifications(*proxy, tag));
    EXPECT_EQ(c.rows, Count("SELECT COUNT(*) FROM ZB_TAB_FRAME WHERE FRAME_ID = " + id(photo)));
    check(photo);
  }
}

TEST_F(NotificationPollTest, AddThenUpdateOfOnePhotoGivesOneTaskBuiltFromTheUpdate) {
  const uint32_t photo = AddPhoto("first");
  UpdatePhoto(photo, "second");

  EXPECT_TRUE(Poll());

  EXPECT_EQ(1, log.Count("Number of Notifications: 2"));
  // The update gives no task of its own: AddTask finds the photo's key in frameAdds and changes
  // the waiting add. A size of 2 would mean that the photo was stored and then updated separately.
  EXPECT_EQ(1, log.Count("Notification Queue Size: 1"));
  EXPECT_EQ(1, Count("SELECT COUNT(*) FROM ZB_TAB_FRAME"));
  EXPECT_EQ("second", Text("SELECT CAPTION FROM ZB_TAB_FRAME"));
  EXPECT_EQ(RunPosted(), Journal{"NotifyFrameAdded(3," + std::to_string(LocalFrame(photo)) + ",1,1)"});
}

TEST_F(NotificationPollTest, AnAlreadyLocalPhotoAddsNothingAndALaterUpdateOfItIsApplied) {
  const uint32_t photo = AddPhoto("first");
  StoreFrame(kLoop, 4, photo);
  UpdatePhoto(photo, "second");

  EXPECT_TRUE(Poll());

  // An add is queued even for a photo that has a row, since the look-up is left to the task. The
  // one task here therefore both finds row 4 and applies the update to it.
  EXPECT_EQ(1, log.Count("Notification Queue Size: 1"));
  EXPECT_EQ(1, Count("SELECT COUNT(*) FROM ZB_TAB_FRAME"));
  EXPECT_EQ("second", Text("SELECT CAPTION FROM ZB_TAB_FRAME WHERE LOCAL_ID = 4"));
  EXPECT_EQ(5, Count("SELECT VIEW_COUNT FROM ZB_TAB_FRAME WHERE LOCAL_ID = 4"));
  EXPECT_EQ(RunPosted(), Journal{"FrameUpdated(3,4,1)"});
}

TEST_F(NotificationPollTest, TheSubscriptionAddOfANewLoopFetchesAndStoresItJoinedAndPlaying) {
  FakeLoop trip;
  trip.name = "Trip";
  const uint32_t joined = fake->CreateLoop(other.clientId, trip);
  fake->AddMember(joined, me.clientId);

  EXPECT_TRUE(Poll());

  // The notification carries the loop's id alone, and the rest, the name included, comes from the
  // one information fetch made when the task runs.
  EXPECT_EQ(1u, LoopFetches());
  const std::string row = " FROM ZB_TAB_LOOP WHERE LOOP_ID = " + std::to_string(joined);
  EXPECT_EQ("Trip", Text("SELECT CAPTION" + row));
  EXPECT_EQ(2, Count("SELECT LOOP_TYPE" + row));
  EXPECT_EQ(1, Count("SELECT NOW_PLAYING" + row));
  EXPECT_EQ(RunPosted(), Journal{"LoopAdded(" + std::to_string(Count("SELECT LOCAL_ID" + row)) + ")"});

  // Offered again: the loop is here, nothing is fetched or stored twice.
  Queue("add", ClientPath() + "/subscriptions", "[{\"id\":" + std::to_string(joined) + "}]");
  EXPECT_TRUE(Poll());
  // Requests have not been cleared since the first fetch, so 1 is the total for both polls.
  EXPECT_EQ(1u, LoopFetches());
  // Holidays and Trip.
  EXPECT_EQ(2, Count("SELECT COUNT(*) FROM ZB_TAB_LOOP"));
}

TEST_F(NotificationPollTest, LeavingALoopRemovesItWithItsNews) {
  fake->RemoveMember(serverLoop, me.clientId);
  EXPECT_TRUE(Poll());
  EXPECT_EQ(0, Count("SELECT COUNT(*) FROM ZB_TAB_LOOP"));
  // The event brings the loop's name along, as the player can no longer read it from the removed
  // row.
  EXPECT_EQ(RunPosted(), Journal{"NotifyLoopDeleted(3,Holidays,Other,1)"});
}

TEST_F(NotificationPollTest, DeletionsWithoutDataAreNotApplied) {
  StoreFrame(kLoop, 4, 60);
  Sql("INSERT INTO ZB_TAB_COMMENTS(LOCAL_ID, COMMENT_ID, LOOP_ID, FRAME_ID) VALUES(9, 90, 3, 4)");
  Sql("INSERT INTO ZB_TAB_SUBSCRIBER(LOCAL_ID, SUBSCRIBER_ID, LOOP_ID) VALUES(8, 80, 3)");
  // No data argument, so HasData is false and each handler returns before looking up a row,
  // although rows that a careless delete could hit are there.
  for (const char* tail : {"/frames", "/comments", "/subscribers"}) Queue("delete", LoopPath(serverLoop) + tail);

  EXPECT_TRUE(Poll());

  // Null tasks count as well: AddTask pushes whatever a handler returns, and RunTasks passes over
  // the empty ones. The size therefore shows that all three notifications were read, not that
  // anything was run.
  EXPECT_EQ(1, log.Count("Notification Queue Size: 3"));
  EXPECT_EQ(1, Count("SELECT COUNT(*) FROM ZB_TAB_FRAME"));
  EXPECT_EQ(1, Count("SELECT COUNT(*) FROM ZB_TAB_COMMENTS"));
  EXPECT_EQ(1, Count("SELECT COUNT(*) FROM ZB_TAB_SUBSCRIBER"));
  EXPECT_TRUE(RunPosted().empty());
}

TEST_F(NotificationPollTest, ARefusedSessionReturnsFalseAndKeepsTheTag) {
  SetRegistryTag("kept");
  AddPhoto("unseen");
  const std::string before = tag;
  // A 409 is the one answer that makes Fetch set `refused`, and through it the one way
  // GetNotifications returns false.
  fake->InjectFault(kNotificationsRoute, FakeFault::Conflict(true, false));

  EXPECT_FALSE(Poll());

  EXPECT_EQ(before, tag);
  // A refused poll returns ahead of SaveState, so neither the tag nor the photo waiting in the
  // queue is touched.
  EXPECT_EQ("kept", Registry(kNotificationETagValue));
  EXPECT_EQ(0, Count("SELECT COUNT(*) FROM ZB_TAB_FRAME"));
}

TEST_F(NotificationPollTest, AFailedFetchSavesNothingAndIsNoRefusal) {
  SetRegistryTag("kept");
  const std::string before = tag;
  // One row for each logged way a fetch fails here: the dropped connection arrives as a
  // CHttpException, the 500 as a CSessionException with a code other than 409.
  struct Row {
    const char* name;
    FakeFault fault;
    const char* line;
  } const rows[] = {
      {"transport", FakeFault::Drop(), "GetNotifications Operation Failed, HTTP Exception: "},
      {"server error", FakeFault::Status(500, "Internal Server Error"),
       "GetNotifications Operation Failed, Session Exception: 500, "},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    log.Clear();
    fake->InjectFault(kNotificationsRoute, row.fault);
    EXPECT_TRUE(Poll());
    EXPECT_EQ(before, tag);
    EXPECT_EQ("kept", Registry(kNotificationETagValue));
    const std::vector<std::string> lines = log.Texts();
    // Compares beginnings, because the text after the prefix comes from the exception. The log is
    // cleared for each row, so the 1 belongs to that row's poll.
    EXPECT_EQ(1, std::count_if(lines.begin(), lines.end(),
                               [&](const std::string& line) { return line.rfind(row.line, 0) == 0; }));
  }
}

TEST_F(NotificationPollTest, OneFailingTaskDoesNotStopTheOthers) {
  // A loop-information fetch that the service asks to retry later: the task
  // is dropped, the photo after it is still added, and the tag moves on.
  Queue("update", LoopPath(serverLoop) + "/info");
  fake->InjectFault(kLoopInfoRoute, FakeFault::RetryLater("5"));
  const uint32_t photo = AddPhoto("after");

  EXPECT_TRUE(Poll());

  // This line comes from the catch-all in RunTasks, so the exception is no CServiceException and
  // m_storageFailed stays false. That is what lets the tag move on and drops the change for good.
  EXPECT_EQ(1, log.Count("Unknown exception occurred while executing notification item..."));
  EXPECT_NE(0u, LocalFrame(photo));
  EXPECT_EQ(tag, Registry(kNotificationETagValue));
  EXPECT_EQ(RunPosted(), Journal{"NotifyFrameAdded(3," + std::to_string(LocalFrame(photo)) + ",1,1)"});
}

TEST_F(NotificationPollTest, ACommentOnAPhotoAddedEarlierInTheSameAnswerIsStored) {
  const uint32_t photo = AddPhoto("first");
  // When the comment's notification is read, its photo has no row yet. ProcessCommentAdd takes the
  // failed look-up as \"not stored\" and still builds the task, which runs after the photo's and
  // finds the frame then.
  fake->AddComment(other.clientId, serverLoop, photo, "Nice");

  EXPECT_TRUE(Poll());

  const ULONG frame = LocalFrame(photo);
  ASSERT_NE(0u, frame);
  EXPECT_EQ("Nice", Text("SELECT COMMENT_TEXT FROM ZB_TAB_COMMENTS WHERE FRAME_ID = " + std::to_string(frame)));
  const std::string comment = std::to_string(Count("SELECT LOCAL_ID FROM ZB_TAB_COMMENTS"));
  EXPECT_EQ(RunPosted(), (Journal{"NotifyFrameAdded(3," + std::to_string(frame) + ",1,1)",
                                  "NotifyCommentAdded(3," + std::to_string(frame) + "," + comment + ",1)"}));
}

TEST_F(NotificationPollTest, AServerIdOfZeroMatchesNothing) {
  // The user's own loop and photo, not yet on the service: both hold id 0.
  Sql("INSERT INTO ZB_TAB_LOOP(LOCAL_ID, LOOP_ID, CAPTION, LOOP_TYPE) VALUES(7, 0, 'Unsent', 1)");
  StoreFrame(7, 8, 0, "unsent");
  // The three notifications cover the three ways NamesServerIds is asked: by item id alone, by
  // loop and item id, and by loop id alone.
  Queue("delete", ClientPath() + "/subscriptions", "[{\"id\":0}]");
  Queue("delete", LoopPath(0) + "/frames", "[{\"id\":0}]");
  Queue("update", LoopPath(0) + "/info", "{\"name\":\"Taken\"}");

  EXPECT_TRUE(Poll());

  // Each handler gave a null task, which is queued and passed over.
  EXPECT_EQ(1, log.Count("Notification Queue Size: 3"));
  EXPECT_EQ("Unsent", Text("SELECT CAPTION FROM ZB_TAB_LOOP WHERE LOCAL_ID = 7"));
  EXPECT_EQ("unsent", Text("SELECT CAPTION FROM ZB_TAB_FRAME WHERE LOCAL_ID = 8"));
  const std::vector<CLogCapture::Line> lines = log.Lines();
  EXPECT_EQ(3, std::count_if(lines.begin(), lines.end(), [](const CLogCapture::Line& line) {
              return line.level == ILogger::LevelWarning && line.text.find("names no server id") != std::string::npos;
            }));
  EXPECT_TRUE(RunPosted().empty());
}

TEST_F(NotificationPollTest, ALoopInformationFetchKeepsTheLocalLoopType) {
  // A caption that differs from the service's makes the fetch visible; otherwise the check could
  // not tell an updated row from an untouched one.
  Sql("UPDATE ZB_TAB_LOOP SET CAPTION = 'Old' WHERE LOCAL_ID = 3");
  Queue("update", LoopPath(serverLoop) + "/info");

  EXPECT_TRUE(Poll());

  EXPECT_EQ(1u, LoopFetches());
  EXPECT_EQ("Holidays", Text("SELECT CAPTION FROM ZB_TAB_LOOP WHERE LOCAL_ID = 3"));
  // The notification has no data, so the task fetches the information over the stored loop that
  // ProcessLoopUpdate handed it. The type and the playing flag are this client's own and have to
  // survive that.
  EXPECT_EQ(2, Count("SELECT LOOP_TYPE FROM ZB_TAB_LOOP WHERE LOCAL_ID = 3"));
  EXPECT_EQ(1, Count("SELECT NOW_PLAYING FROM ZB_TAB_LOOP WHERE LOCAL_ID = 3"));
  EXPECT_EQ(RunPosted(), Journal{"LoopUpdated(3,1)"});
}

TEST_F(NotificationPollTest, AnUnreadableNotificationDoesNotStallTheFeed) {
  // The update type is one the decoder does not accept. The entry is dropped while the answer is
  // read, before AddTask sees it, and the photo behind it must still come through.
  Queue("rename", LoopPath(serverLoop) + "/info");
  const uint32_t photo = AddPhoto("after");

  EXPECT_TRUE(Poll());

  EXPECT_NE(0u, LocalFrame(photo));
  EXPECT_EQ(1, log.Count("Skipping notification 0: A notification was received without a valid update type."));
  EXPECT_EQ(fake->NotificationTag(me.clientId), Registry(kNotificationETagValue));
  // The next answer starts after the unreadable one.
  log.Clear();
  EXPECT_TRUE(Poll());
  EXPECT_EQ(1, log.Count("Number of Notifications: 0"));
}

TEST_F(NotificationPollTest, TheClientItsMessagesAndSettingsAndAChangedImageChangeNothing) {
  StoreFrame(kLoop, 4, 60);
  // The path of the client itself has no kind the poll handles and ends in AddTask's default
  // branch, which accounts for the single warning expected below. Messages and settings are known
  // kinds that are left alone quietly.
  Queue("update", ClientPath());
  Queue("update", ClientPath() + "/messages");
  Queue("update", ClientPath() + "/settings");
  // The data carries another caption, so the row check at the end shows that it is not applied as
  // a frame update would be.
  Queue("update", LoopPath(serverLoop) + "/frames/60/image", "{\"id\":60,\"caption\":\"changed\"}");

  EXPECT_TRUE(Poll());

  // The changed image alone gives a task, and that one is empty.
  EXPECT_EQ(1, log.Count("Notification Queue Size: 1"));
  const std::vector<CLogCapture::Line> lines = log.Lines();
  EXPECT_EQ(1, std::count_if(lines.begin(), lines.end(), [](const CLogCapture::Line& line) {
              return line.level == ILogger::LevelWarning && line.text == "Unknown resource type in Notification...";
            }));
  EXPECT_EQ("stored", Text("SELECT CAPTION FROM ZB_TAB_FRAME WHERE LOCAL_ID = 4"));
  EXPECT_TRUE(RunPosted().empty());
}

TEST_F(NotificationPollTest, AnOwnershipChangeFetchesTheLoopWhileTheAnswerIsReadAndAFailedFetchDropsItAlone) {
  const std::string ownership = "[{\"id\":" + std::to_string(serverLoop) + "}]";
  const std::string caption = "SELECT CAPTION FROM ZB_TAB_LOOP WHERE LOCAL_ID = 3";
  Sql("UPDATE ZB_TAB_LOOP SET CAPTION = 'Old' WHERE LOCAL_ID = 3");
  Queue("update", ClientPath() + "/ownerships", ownership);

  EXPECT_TRUE(Poll());

  EXPECT_EQ(1u, LoopFetches());
  // Fetched before any task runs.
  const std::vector<std::string> texts = log.Texts();
  const auto fetched = std::find_if(texts.begin(), texts.end(), [](const std::string& text) {
    return text.find("GET /clients/") != std::string::npos && text.find("/info") != std::string::npos;
  });
  // RunTasks logs the queue size after the last notification has been read, so a fetch logged
  // earlier happened while the tasks were being built. Had no fetch been logged, the left side
  // would be the end of the list and the comparison would fail.
  EXPECT_LT(fetched - texts.begin(),
            std::find(texts.begin(), texts.end(), "Notification Queue Size: 1") - texts.begin());
  EXPECT_EQ("Holidays", Text(caption));
  EXPECT_EQ(RunPosted(), Journal{"LoopUpdated(3,1)"});

  Sql("UPDATE ZB_TAB_LOOP SET CAPTION = 'Old' WHERE LOCAL_ID = 3");
  fake->InjectFault(kLoopInfoRoute, FakeFault::Drop());
  Queue("update", ClientPath() + "/ownerships", ownership);
  const uint32_t photo = AddPhoto("after");
  // The first poll logged a queue size of 1 as well, which would spoil the count below.
  log.Clear();

  EXPECT_TRUE(Poll());

  // \"Processing\", not \"executing\": the handler fetches outside Guarded, so the exception
  // leaves AddTask and is caught in the loop over the notifications. The size of 1 that follows is
  // the photo's task alone.
  EXPECT_EQ(1, log.Count("Unknown exception occurred while processing notification item..."));
  EXPECT_EQ(1, log.Count("Notification Queue Size: 1"));
  EXPECT_EQ("Old", Text(caption));
  EXPECT_NE(0u, LocalFrame(photo));
}

// The poll writes into a database of the test's own, which the test makes
// unusable: a copy of the world's on a small disk that fills up, or a file
// damaged by garbage. Another member has a stored photo in loop 3.
class NotificationPollStorageTest : public NotificationPollTest {
 protected:
  NotificationPollStorageTest() : m_folder(NewFolder()) {
    m_photo = AddPhoto("stored");
    if (!Poll()) throw std::runtime_error("poll refused");
    RunPosted();
    m_copy = m_folder / "copy.db";
    // Copied after the poll, so it holds loop 3 and the stored photo, and `tag` matches its
    // contents. VACUUM INTO writes a complete database into one new file, so there is no journal
    // to copy along with it.
    Sql("VACUUM INTO '" + m_copy.string() + "'");
    log.Clear();
  }
  ~NotificationPollStorageTest() override {
    // Null when the test was skipped before UseCopyAt.
    if (m_spOwn) m_spOwn->CloseConnection();
  }

  // The switch that moves the fixture to the test's own database: the world's until UseCopyAt sets
  // m_spOwn, that one afterwards.
  std::shared_ptr<CZbDataSource> GetDataSource() const override {
    return m_spOwn ? m_spOwn : NotificationPollTest::GetDataSource();
  }

  // Writes the copy of the world's database to `file`.
  void Restore(const std::filesystem::path& file) {
    // Overwriting is needed for the damaged file, which is mended by copying over the garbage;
    // without the option copy_file reports an error when the target exists.
    std::filesystem::copy_file(m_copy, file, std::filesystem::copy_options::overwrite_existing);
  }
  // The poll's database from now on: the copy at `file`, or there garbage
  // in its place (`damaged`).
  void UseCopyAt(const std::filesystem::path& file, bool damaged) {
    if (damaged) {
      std::ofstream(file, std::ios::binary | std::ios::trunc) << std::string(8192, 'x');
    } else {
      Restore(file);
    }
    m_spOwn = std::make_shared<CZbDataSource>();
    m_spOwn->SetRetryInterval(0);
    // Open is expected to fail for the garbage, yet the data source is kept: the poll must meet it
    // broken and later use the same object once the file is mended.
    EXPECT_EQ(m_spOwn->Open(file.c_str()), !damaged);
    try {
      m_spOwn->OpenConnection();
    } catch (const SQLException&) {
      // Unusable: the poll's first call tries again.
    }
  }

  // Reads through the connection of the poll's own database, not the world's. The -1 for a result
  // without rows cannot be mistaken for a count of 0.
  int OwnCount(const std::string& sql) {
    auto rows = m_spOwn->GetConnection()->createStatement()->executeQuery(sql.c_str());
    return rows->next() ? rows->getInt(1) : -1;
  }

  // Another member adds a photo, comments on the stored one and renames the
  // loop; the poll meets the unusable database, and `mend` makes it usable.
  // Nothing is lost: the next poll brings all three.
  void ExpectChangesToWaitForTheDatabase(const std::function<void()>& mend) {
    // Taken before the three changes, for the poll has to put exactly this value back.
    const std::string before = tag;
    const uint32_t added = AddPhoto("added meanwhile");
    fake->AddComment(other.clientId, serverLoop, m_photo, "Nice");
    FakeLoop renamed;
    renamed.id = serverLoop;
    renamed.name = "Renamed";
    fake->UpdateLoop(other.clientId, renamed);

    // A database failure is no refusal of the session, so the result is still true.
    EXPECT_TRUE(Poll());

    EXPECT_EQ(before, tag);
    EXPECT_EQ(before, Registry(kNotificationETagValue));
    // Once for the whole answer, however many look-ups or tasks failed, because they all set the
    // same flag.
    EXPECT_EQ(1, log.Count("Notifications could not be stored; they will be retrieved again"));
    EXPECT_TRUE(RunPosted().empty());

    mend();
    log.Clear();
    EXPECT_TRUE(Poll());

    // The repeated answer has now been applied and the tag may move. The counts of exactly 1 that
    // follow show that taking the changes a second time stored none of them twice.
    EXPECT_EQ(fake->NotificationTag(me.clientId), tag);
    EXPECT_EQ(tag, Registry(kNotificationETagValue));
    EXPECT_EQ(1, OwnCount("SELECT COUNT(*) FROM ZB_TAB_FRAME WHERE FRAME_ID = " + std::to_string(added)));
    EXPECT_EQ(1, OwnCount("SELECT COUNT(*) FROM ZB_TAB_COMMENTS WHERE COMMENT_TEXT = 'Nice'"));
    EXPECT_EQ(1, OwnCount("SELECT COUNT(*) FROM ZB_TAB_LOOP WHERE LOCAL_ID = 3 AND CAPTION = 'Renamed'"));
    // The photo stored by the constructor and the one added meanwhile.
    EXPECT_EQ(2, OwnCount("SELECT COUNT(*) FROM ZB_TAB_FRAME"));
    EXPECT_EQ(0, log.Count("Notifications could not be stored; they will be retrieved again"));
    // One event for each change: the photo, the comment and the new name. They come with the poll
    // that stored them, the failed one having posted none.
    EXPECT_EQ(3u, RunPosted().size());
  }

  std::filesystem::path m_folder;

 private:
  static std::filesystem::path NewFolder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "zb-poll-XXXXXX").string();
    // mkdtemp writes the name it chose over the six X characters, so it needs a buffer it may
    // change, and `pattern` holds the real folder afterwards.
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("no folder");
    return pattern;
  }

  std::shared_ptr<CZbDataSource> m_spOwn;
  std::filesystem::path m_copy;
  uint32_t m_photo = 0;
};

TEST_F(NotificationPollStorageTest, ChangesPolledWhileTheDiskIsFullArriveOnceItHasSpace) {
  CSmallDisk disk(m_folder / "disk");
  if (!disk.IsMounted()) GTEST_SKIP() << "cannot mount a tmpfs here";
  // The copy has to be placed and opened while there is still room. Filling the disk afterwards
  // gives a database that was opened in good order and then runs out of space to write.
  UseCopyAt(disk.Path() / "Main.db", false);
  disk.Fill();

  ExpectChangesToWaitForTheDatabase([&] { disk.Free(); });
}

TEST_F(NotificationPollStorageTest, ChangesPolledWhileTheDatabaseIsDamagedArriveOnceItIsMended) {
  const std::filesystem::path file = m_folder / "Main.db";
  UseCopyAt(file, true);

  // Put right under the running data source, which tries it again.
  ExpectChangesToWaitForTheDatabase([&] { Restore(file); });
}

}  // namespace
}  // namespace zbtest
