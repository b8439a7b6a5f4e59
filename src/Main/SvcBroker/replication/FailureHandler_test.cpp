// The failure handler against a real database, caches and registry: the
// messages it posts, the three undos, the queue removals through a real
// replica manager, and the once-only frame-limit message. Posted calls run
// on the test thread and fire into the fixture's journal.
#include "replication/FailureHandler.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "base/QueuedPoster_test.h"
#include "replication/ReplicaManager.h"
#include "requests/RequestKeys.h"
#include "stores/StoreFixture_test.h"

namespace zbtest {
namespace {

using Keys = std::vector<std::string>;

// Takes any arguments and reports success. The tests look only at which keys are queued, so it is
// there to fill the executor's place.
const ReplicationExecutor kIdle = [](auto&&...) { return ReplicationDone; };

// Spelled out here, so that a changed value name in the settings header makes the IdRecord checks
// fail.
constexpr char kFrameLimitValue[] = "ShowExceedMaxFrameErrMesg";
constexpr char kFrameLimitMessage[] =
    "The maximum loop size has been reached - no more photos may be added to this loop.";

// The handler is given the fixture's own manager, so its queue removals show in QueuedKeys. What
// it posts waits in m_poster until Posted runs it, which lets a test tell posting from firing.
class FailureHandlerTest : public StoreFixture {
 protected:
  // What the handler posted, fired in order.
  Journal Posted() {
    // Cleared first, so that a second call in one test returns only what was posted since the
    // first.
    journal.clear();
    m_poster.RunPosted();
    return journal;
  }

  static std::string Message(const std::string& text) { return "SystemMessage(" + text + ")"; }

  // The keys in queue order, with the running front included.
  Keys QueuedKeys() const {
    Keys keys;
    for (const ReplicationQueueItem& item : m_manager.GetQueuedRequests()) keys.push_back(item.key);
    return keys;
  }

  // Queues `keys` and takes the first as the running front, as the
  // replication thread does before it runs a request.
  void QueueWithFront(const Keys& keys) {
    // Order matters: the first key added is the one the wait below hands out as running.
    for (const std::string& key : keys) m_manager.AddRequest(key, kIdle);
    // Never signalled, so the wait can't end because of a stop. It must report kNotified for the
    // request already queued.
    HANDLE stop = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    ReplicationQueueItem front;
    EXPECT_EQ(m_manager.WaitForRequest(stop, 0, front), InterruptibleCondition::kNotified);
    CloseHandle(stop);
  }

  // Loop 7 (server 700, playing) with frames 1 and 2, a comment on each and
  // a member; loop 8 with a frame and a comment of its own.
  void StoreTwoLoops() {
    // Local and service ids differ (7 and 700), so code that takes one for the other finds no row.
    Sql("INSERT INTO ZB_TAB_LOOP(LOCAL_ID, LOOP_ID, CAPTION, NOW_PLAYING) VALUES(7, 700, 'Trip', 1), "
        "(8, 800, 'Other', 0)");
    // FRAME_ID 0 marks frames the service has given no id yet, the state in which a creation can
    // still fail. Local ids run on across the loops, so frame 3 belongs to loop 8 alone.
    Sql("INSERT INTO ZB_TAB_FRAME(LOCAL_ID, FRAME_ID, LOOP_ID, CAPTION) VALUES(1, 0, 7, 'a'), (2, 0, 7, 'b'), "
        "(3, 0, 8, 'c')");
    Sql("INSERT INTO ZB_TAB_COMMENTS(LOCAL_ID, COMMENT_ID, LOOP_ID, FRAME_ID) VALUES(1, 0, 7, 1), (2, 0, 7, 2), "
        "(3, 0, 8, 3)");
    Sql("INSERT INTO ZB_TAB_SUBSCRIBER(LOCAL_ID, SUBSCRIBER_ID, LOOP_ID) VALUES(1, 90, 7), (2, 91, 8)");
    // Both of loop 7's frames get both images, so a removal that misses a cache or a frame leaves
    // something to find.
    for (ULONG frame : {1, 2}) {
      CacheImage(thumbCache, 7, frame);
      CacheImage(zoomCache, 7, frame);
    }
    CacheImage(zoomCache, 8, 3);
  }

  // For the tables of a loop's contents, where LOOP_ID holds the local id. In ZB_TAB_LOOP the same
  // column holds the service's id (700 for loop 7), so the tests count loops by LOCAL_ID instead.
  int RowsOfLoop(const char* table, ULONG loopId) {
    return Count(std::string("SELECT COUNT(*) FROM ") + table + " WHERE LOOP_ID = " + std::to_string(loopId));
  }

  // Sets just the fields the handler reads. NOW_PLAYING stays unset, so a playing flag of 1 in a
  // removal event can only come from the stored row.
  static CLoopItem LoopItem(ULONG loopId, const std::string& caption) {
    CLoopItem loop;
    loop.LOCAL_ID = loopId;
    loop.CAPTION = caption;
    return loop;
  }
  static CFrameItem FrameItem(ULONG loopId, ULONG frameId, const std::string& caption) {
    CFrameItem frame;
    frame.LOOP_ID = loopId;
    frame.LOCAL_ID = frameId;
    frame.CAPTION = caption;
    return frame;
  }
  // All three are local ids; the undo finds the comment by the last and passes the other two to
  // the event.
  static CCommentItem CommentItem(ULONG loopId, ULONG frameId, ULONG commentId) {
    CCommentItem comment;
    comment.LOOP_ID = loopId;
    comment.FRAME_ID = frameId;
    comment.LOCAL_ID = commentId;
    return comment;
  }

  CQueuedPoster m_poster;
  CReplicaManager m_manager;
  // Declared after the manager it points to, so it is built later and destroyed earlier.
  CFailureHandler m_handler{&m_manager};
};

TEST_F(FailureHandlerTest, EveryFailureTellsTheUserItsMessageForEitherSide) {
  // The texts from outside hold conversions and line breaks: they must reach
  // the user as they stand, but for a NUL, which would cut the message short.
  const std::string given("bad %s %n\r\nsecond\0 line", 23);
  // Without the NUL: 17 characters come before it and 5 after, so the 23 of `given` become 22
  // here. The explicit length above is what keeps the text after the NUL in `given`.
  const std::string reason = "bad %s %n\r\nsecond line";
  using Call = std::function<void(CFailureHandler&, bool)>;
  // One failure call with its expected text for each side; `call` gets true for a failure on the
  // server.
  struct Row {
    const char* name;
    Call call;
    std::string onServer;
    std::string inClient;
  } const rows[] = {
      {"loop creation", [&](CFailureHandler& h, bool s) { h.CreateLoopFailed(LoopItem(40, "Trip %s"), given, s); },
       "Failed to create loop \"Trip %s\" on the server.\r\nReason: " + reason,
       "Failed to create loop \"Trip %s\" in the client.\r\nReason: " + reason},
      {"loop update", [&](CFailureHandler& h, bool s) { h.UpdateLoopFailed(LoopItem(40, "Trip"), given, s); },
       "Failed to update the loop 'Trip' on the server.\r\nReason: " + reason,
       "Failed to update the loop 'Trip' in the client.\r\nReason: " + reason},
      {"loop removal", [&](CFailureHandler& h, bool s) { h.RemoveLoopFailed(700, given, s); },
       "Failed to delete the loop on the server.\r\nReason: " + reason,
       "Failed to delete the loop in the client.\r\nReason: " + reason},
      {"invitation", [&](CFailureHandler& h, bool s) { h.SendInvitationFailed(40, given, s); },
       "Server failed to send invitation.\r\nReason: " + reason,
       "Client failed to send invitation.\r\nReason: " + reason},
      {"subscription", [&](CFailureHandler& h, bool s) { h.SubscribeLoopFailed("T1CK3T", given, s); },
       "Server failed to subscribe loop for loop ticket 'T1CK3T'.\r\nReason: " + reason,
       "Client failed to subscribe loop for loop ticket 'T1CK3T'.\r\nReason: " + reason},
      {"frame creation",
       [&](CFailureHandler& h, bool s) { h.CreateFrameFailed(FrameItem(40, 4, "Beach %n"), given, s); },
       "Failed to create photo \"Beach %n\" on the server.\r\nReason: " + reason,
       "Failed to create photo \"Beach %n\" in the client.\r\nReason: " + reason},
      {"frame update", [&](CFailureHandler& h, bool s) { h.UpdateFrameFailed(FrameItem(40, 4, "Beach"), given, s); },
       "Failed to update the frame 'Beach' on the server.\r\nReason: " + reason,
       "Failed to update the frame 'Beach' in the client.\r\nReason: " + reason},
      {"thumbnail", [&](CFailureHandler& h, bool s) { h.SetThumbnailImageFailed(40, 4, given, s); },
       "Failed to set thumbnail image for frame on the server.\r\nReason: " + reason,
       "Failed to set thumbnail image for frame in the client.\r\nReason: " + reason},
      {"frame image", [&](CFailureHandler& h, bool s) { h.SetFrameImageFailed(40, 4, given, s); },
       "Failed to set frame image for frame on the server.\r\nReason: " + reason,
       "Failed to set frame image for frame in the client.\r\nReason: " + reason},
      {"frame removal", [&](CFailureHandler& h, bool s) { h.RemoveFrameFailed(700, 400, given, s); },
       "Failed to delete frame on the server.\r\nReason: " + reason,
       "Failed to delete frame in the client.\r\nReason: " + reason},
      {"comment creation", [&](CFailureHandler& h, bool s) { h.CreateCommentFailed(CommentItem(40, 4, 9), given, s); },
       "Failed to create comment on the server.\r\nReason: " + reason,
       "Failed to create comment in the client.\r\nReason: " + reason},
      {"comment removal", [&](CFailureHandler& h, bool s) { h.RemoveCommentFailed(700, 900, given, s); },
       "Failed to delete comment on the server.\r\nReason: " + reason,
       "Failed to delete comment in the client.\r\nReason: " + reason},
      {"member removal", [&](CFailureHandler& h, bool s) { h.RemoveSubscriberFailed(700, 90, given, s); },
       "Failed to remove subscriber on the server.\r\nReason: " + reason,
       "Failed to remove subscriber in the client.\r\nReason: " + reason},
  };
  for (const Row& row : rows) {
    for (bool onServer : {true, false}) {
      SCOPED_TRACE(std::string(row.name) + (onServer ? " on the server" : " in the client"));
      // Nothing is stored under these ids, so the creations' undos find
      // nothing to remove and post nothing else.
      row.call(m_handler, onServer);
      // Compared as a whole journal, so an extra event fails the row just as a wrong text does.
      EXPECT_EQ(Posted(), Journal{Message(onServer ? row.onServer : row.inClient)});
    }
  }
}

TEST_F(FailureHandlerTest, AViewThatWasNotCountedIsNotReported) {
  StoreTwoLoops();
  m_handler.IncrementViewCount(7, 1, "gone", true);
  EXPECT_TRUE(Posted().empty());
  // Both frames remain: this failure undoes nothing.
  EXPECT_EQ(RowsOfLoop("ZB_TAB_FRAME", 7), 2);
}

TEST_F(FailureHandlerTest, AFailedLoopCreationRemovesTheLoopWithItsContentsAndItsQueuedRequests) {
  StoreTwoLoops();
  // The creation that failed is the running front. Four requests of loop 7 follow it, then two of
  // loop 8 that must survive.
  QueueWithFront({CreateLoopKey(7), UpdateLoopKey(7), CreateFrameKey(7, 1), SetFrameImageKey(7, 1),
                  CreateCommentKey(7, 1, 1), UpdateLoopKey(8), CreateFrameKey(8, 3)});

  m_handler.CreateLoopFailed(LoopItem(7, "Trip"), "refused", true);

  // Nothing reaches a client before the main thread runs what was posted.
  EXPECT_TRUE(journal.empty());
  // The message comes first because it is posted before the undo. The 1 is the stored NOW_PLAYING,
  // read before the row is removed.
  EXPECT_EQ(Posted(),
            (Journal{Message("Failed to create loop \"Trip\" on the server.\r\nReason: refused"), "LoopRemoved(7,1)"}));
  // The running creation stays: only the replication thread removes it.
  EXPECT_EQ(QueuedKeys(), (Keys{CreateLoopKey(7), UpdateLoopKey(8), CreateFrameKey(8, 3)}));
  EXPECT_EQ(Count("SELECT COUNT(*) FROM ZB_TAB_LOOP WHERE LOCAL_ID = 7"), 0);
  for (const char* table : {"ZB_TAB_FRAME", "ZB_TAB_COMMENTS", "ZB_TAB_SUBSCRIBER"}) {
    SCOPED_TRACE(table);
    EXPECT_EQ(RowsOfLoop(table, 7), 0);
    // Loop 8 has one row in each of these tables, which shows that the removal kept to loop 7.
    EXPECT_EQ(RowsOfLoop(table, 8), 1);
  }
  EXPECT_FALSE(zoomCache.Exists(7, 1));
  EXPECT_FALSE(thumbCache.Exists(7, 2));
  EXPECT_TRUE(zoomCache.Exists(8, 3));
}

// The undo runs on the replication thread while the user goes on making
// loops: the next loop must not take the id of the one undone, which
// requests and clients may still name.
TEST_F(FailureHandlerTest, ALoopUndoneOnTheReplicationThreadLeavesItsIdUnused) {
  // SQLite by default numbers a new row one above the highest rowid in use, so deleting the newest
  // loop could hand its id to the next one. This test creates, undoes and creates again to rule
  // that out.
  CLoopManagerImpl loops;
  auto first = std::make_shared<CLoopItem>();
  first->CAPTION = "Refused";
  loops.CreateLoop(first, true);
  std::thread replication([&] {
    // The undo gets a connection opened and closed on its own thread, as it uses the store from
    // there.
    DataSource()->OpenConnection();
    m_handler.CreateLoopFailed(*first, "refused", true);
    DataSource()->CloseConnection();
  });
  // The removal must be finished before the next loop is made, or its id would differ merely
  // because the first row still existed.
  replication.join();
  auto second = std::make_shared<CLoopItem>();
  second->CAPTION = "Next";
  loops.CreateLoop(second, true);
  EXPECT_NE(second->LOCAL_ID, first->LOCAL_ID);
}

TEST_F(FailureHandlerTest, AFailedFrameCreationRemovesTheFrameAndTheRequestsThatDependOnIt) {
  StoreTwoLoops();
  // Frame 1 has its update, comment and both image uploads queued behind the creation; frame 2 of
  // the same loop has two requests that must stay.
  QueueWithFront({CreateFrameKey(7, 1), SetFrameImageKey(7, 1), SetThumbnailImageKey(7, 1), UpdateFrameKey(7, 1),
                  CreateCommentKey(7, 1, 1), UpdateFrameKey(7, 2), SetFrameImageKey(7, 2)});

  // Fails on the client side this time: the undo and the dropped requests don't depend on
  // `onServer`.
  m_handler.CreateFrameFailed(FrameItem(7, 1, "a"), "no space", false);

  EXPECT_EQ(Posted(), (Journal{Message("Failed to create photo \"a\" in the client.\r\nReason: no space"),
                               "FrameRemoved(7,1,1)"}));
  // The front stays although it names frame 1, because it is the request still running.
  EXPECT_EQ(QueuedKeys(), (Keys{CreateFrameKey(7, 1), UpdateFrameKey(7, 2), SetFrameImageKey(7, 2)}));
  EXPECT_EQ(Count("SELECT COUNT(*) FROM ZB_TAB_FRAME WHERE LOCAL_ID = 1"), 0);
  // The frame's comment goes with it, though the handler only asked for the frame's removal.
  EXPECT_EQ(Count("SELECT COUNT(*) FROM ZB_TAB_COMMENTS WHERE FRAME_ID = 1"), 0);
  EXPECT_EQ(RowsOfLoop("ZB_TAB_FRAME", 7), 1);
  EXPECT_FALSE(zoomCache.Exists(7, 1));
  EXPECT_TRUE(zoomCache.Exists(7, 2));
}

TEST_F(FailureHandlerTest, AFailedCommentCreationRemovesTheCommentByItsLocalIds) {
  StoreTwoLoops();
  // Loop 7, frame 2, comment 2. The row's COMMENT_ID is 0, so only the local id can find it.
  m_handler.CreateCommentFailed(CommentItem(7, 2, 2), "refused", true);
  EXPECT_EQ(Posted(),
            (Journal{Message("Failed to create comment on the server.\r\nReason: refused"), "CommentRemoved(7,2,2)"}));
  // Three comments were stored and one is gone.
  EXPECT_EQ(Count("SELECT COUNT(*) FROM ZB_TAB_COMMENTS"), 2);
  EXPECT_EQ(Count("SELECT COUNT(*) FROM ZB_TAB_COMMENTS WHERE LOCAL_ID = 2"), 0);
}

TEST_F(FailureHandlerTest, TheFrameLimitIsToldOnceAndEveryRefusedPhotoIsRemoved) {
  StoreTwoLoops();
  // The code sits inside a longer text, as the handler searches the reason for it and doesn't
  // compare the whole.
  const std::string full = "The Zembla Server has encountered a problem.\r\n(ERR_RQ_FRAME_LIMIT)";

  m_handler.CreateFrameFailed(FrameItem(7, 1, "a"), full, true);
  EXPECT_EQ(Posted(), (Journal{Message(kFrameLimitMessage), "FrameRemoved(7,1,1)"}));
  // The first refusal finds no value, which reads as 1, so the message is shown and 0 is recorded.
  EXPECT_EQ(IdRecord(kFrameLimitValue), 0);

  m_handler.CreateFrameFailed(FrameItem(7, 2, "b"), full, true);
  // The recorded 0 silences the message only; the second photo is still removed and its event
  // fired.
  EXPECT_EQ(Posted(), Journal{"FrameRemoved(7,2,1)"});
  EXPECT_EQ(RowsOfLoop("ZB_TAB_FRAME", 7), 0);
}

TEST_F(FailureHandlerTest, WithoutTheSettingsKeyTheFrameLimitShowsNothingAndCreatesNoKey) {
  StoreTwoLoops();
  // The handler opens this key without creating it, and gives up on the message when that fails.
  RemoveSettingsKey();
  m_handler.CreateFrameFailed(FrameItem(7, 1, "a"), "ERR_RQ_FRAME_LIMIT", true);
  // The undo runs after the message step whether or not anything was shown.
  EXPECT_EQ(Posted(), Journal{"FrameRemoved(7,1,1)"});
  EXPECT_FALSE(SettingsKeyExists());
}

TEST_F(FailureHandlerTest, OnlyTheServicesReasonMeansTheLoopIsFull) {
  StoreTwoLoops();
  // The code is in the caption and the reason is an ordinary one, so the usual creation message is
  // expected.
  m_handler.CreateFrameFailed(FrameItem(7, 1, "ERR_RQ_FRAME_LIMIT"), "refused", true);
  EXPECT_EQ(Posted(), (Journal{Message("Failed to create photo \"ERR_RQ_FRAME_LIMIT\" on the server.\r\nReason: "
                                       "refused"),
                               "FrameRemoved(7,1,1)"}));
  // -1 shows that no record was written: the handler itself writes only 0, so the one-time message
  // is still to come.
  EXPECT_EQ(IdRecord(kFrameLimitValue), -1);
}

TEST_F(FailureHandlerTest, WithoutItsManagerAHandlerStillTellsAndUndoes) {
  StoreTwoLoops();
  // Loop 9's creation takes the front, so loop 7's update is an ordinary queued request that a
  // handler with this manager would have dropped.
  QueueWithFront({CreateLoopKey(9), UpdateLoopKey(7)});
  CFailureHandler handler(nullptr);
  handler.CreateLoopFailed(LoopItem(7, "Trip"), "refused", true);
  // Loop 8 isn't playing, hence the 0 in its FrameRemoved event below.
  handler.CreateFrameFailed(FrameItem(8, 3, "c"), "refused", true);
  EXPECT_EQ(
      Posted(),
      (Journal{Message("Failed to create loop \"Trip\" on the server.\r\nReason: refused"), "LoopRemoved(7,1)",
               Message("Failed to create photo \"c\" on the server.\r\nReason: refused"), "FrameRemoved(8,3,0)"}));
  EXPECT_EQ(QueuedKeys(), (Keys{CreateLoopKey(9), UpdateLoopKey(7)}));
  // Loop 7 was undone; loop 8 stays, having lost only its frame.
  EXPECT_EQ(Count("SELECT COUNT(*) FROM ZB_TAB_LOOP"), 1);
}

}  // namespace
}  // namespace zbtest
