// The request stash against a real database and caches: the rows written
// at shutdown, the requests rebuilt from them at the next start into a real
// replica manager, the rows that cannot be rebuilt, and database failures
// on both sides.
#include "replication/RequestStash.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "base/QueuedPoster_test.h"
#include "replication/ReplicaManager.h"
#include "requests/RecordingComponents_test.h"
#include "requests/RequestKeys.h"
#include "stores/BrokerEvents.h"
#include "stores/FrameManagerImpl.h"
#include "stores/StoreFixture_test.h"
#include "stores/StoreSupport.h"

namespace zbtest {
namespace {

using Keys = std::vector<std::string>;
using Texts = std::vector<std::string>;

constexpr char kLoadingLine[] = "Loading all queued requests...";
constexpr char kDeletingOneLine[] = "Deleting 1 requests from storage...";

class RequestStashTest : public StoreFixture {
 protected:
  RequestStashTest() {
    UseQueue(m_manager);
    StoreLoopRow(4, 40);
  }

  // A frame of loop 4 stored through the frame store with replication on,
  // so that its two requests wait in the manager; its local id.
  ULONG CreateFrame() {
    auto frame = std::make_shared<CFrameItem>();
    frame->LOOP_ID = 4;
    frame->CAPTION = "Beach";
    CFrameManagerImpl().CreateFrame(frame, File("thumb.jpg"), File("image.jpg"), true);
    return frame->LOCAL_ID;
  }

  std::string File(const std::string& name) {
    const std::filesystem::path path = std::filesystem::temp_directory_path() / name;
    std::ofstream(path, std::ios::binary) << name;
    return path.string();
  }

  // What the replica manager does at close: every queued request, front
  // first, through its stash part only.
  void StashQueuedRequests(CReplicaManager& manager) {
    auto stash = std::make_shared<CRequestStash>();
    for (const ReplicationQueueItem& item : manager.GetQueuedRequests()) {
      item.executor(nullptr, nullptr, nullptr, stash, true);
    }
  }

  static Keys QueuedKeys(const CReplicaManager& manager) {
    Keys keys;
    for (const ReplicationQueueItem& item : manager.GetQueuedRequests()) keys.push_back(item.key);
    return keys;
  }

  // Loads the stash into a fresh manager and gives the keys it queued.
  Keys LoadIntoNewManager() {
    m_restored = std::make_shared<CReplicaManager>();
    CRequestStash::LoadAll(*m_restored);
    return QueuedKeys(*m_restored);
  }

  // Runs the restored request number `index` against recording components.
  Journal RunRestored(size_t index) {
    RecordingComponents components;
    m_restored->GetQueuedRequests().at(index).executor(components.remote, components.local, components.failure,
                                                       components.stash, false);
    return components.journal;
  }

  int StashRows() { return Count("SELECT COUNT(*) FROM ZB_TAB_REQUEST_STASH"); }
  Texts StashKinds() {
    Texts kinds;
    auto rows = DataSource()->GetConnection()->createStatement()->executeQuery(
        "SELECT REQUEST_ID FROM ZB_TAB_REQUEST_STASH ORDER BY LOCAL_ID");
    while (rows->next()) kinds.push_back(rows->getString(1));
    return kinds;
  }

  std::shared_ptr<CReplicaManager> m_manager = std::make_shared<CReplicaManager>();
  std::shared_ptr<CReplicaManager> m_restored;
  CRequestStash m_stash;
};

TEST_F(RequestStashTest, AFrameCreationAndItsImageComeBackInOrderUnderTheirKeysEachWithItsRow) {
  const ULONG frameId = CreateFrame();
  StashQueuedRequests(*m_manager);
  ASSERT_EQ(StashRows(), 2);
  log.Clear();

  EXPECT_EQ(LoadIntoNewManager(), (Keys{CreateFrameKey(4, frameId), SetFrameImageKey(4, frameId)}));
  // Nothing to delete, so nothing written: each row stays until its
  // request has ended.
  EXPECT_EQ(StashRows(), 2);
  EXPECT_EQ(log.Texts(),
            (Texts{kLoadingLine, "Adding Replication Request to queue: [" + CreateFrameKey(4, frameId) + "]",
                   "Adding Replication Request to queue: [" + SetFrameImageKey(4, frameId) + "]"}));

  // Rebuilt from the store and the caches: the stored frame and the files
  // the caches hold.
  std::string thumbnail;
  std::string image;
  thumbCache.Get(4, frameId, thumbnail);
  zoomCache.Get(4, frameId, image);
  const std::string frame = "frame " + std::to_string(frameId) + "/4/";
  EXPECT_EQ(RunRestored(0), (Journal{"remote.CreateFrameEx " + frame + "901 \"" + thumbnail + "\"",
                                     "local.UpdateFrame " + frame + "901"}));
  EXPECT_EQ(RunRestored(1), (Journal{"remote.SetFrameImageEx 4 " + std::to_string(frameId) + " \"" + image + "\""}));
  // A request that has ended takes its row with it.
  m_restored->RemoveFrontRequest();
  EXPECT_EQ(StashKinds(), Texts{"SetFrameImage"});
}

TEST_F(RequestStashTest, EveryKindComesBackUnderTheKeyOfItsKind) {
  const ULONG frameId = CreateFrame();
  CacheImage(thumbCache, 4, frameId);
  Sql("INSERT INTO ZB_TAB_COMMENTS(LOCAL_ID, COMMENT_ID, LOOP_ID, FRAME_ID) VALUES(3, 0, 4, " +
      std::to_string(frameId) + ")");
  // A second loop, not on the service yet: the creation of one that is
  // comes back as nothing (see the restored creations' own test).
  StoreLoopRow(5, 0);
  m_stash.CreateLoop(5);
  m_stash.UpdateLoop(4);
  m_stash.RemoveLoop(40);
  m_stash.RemoveLoopSubscription(41);
  m_stash.SubscribeLoop("TICKET");
  m_stash.CreateFrame(4, frameId);
  m_stash.UpdateFrame(4, frameId);
  m_stash.RemoveFrame(40, 400);
  m_stash.SetThumbnailImage(4, frameId);
  m_stash.SetFrameImage(4, frameId);
  m_stash.CreateComment(4, 3);
  m_stash.RemoveComment(40, 900);
  m_stash.RemoveSubscriber(40, 90);

  EXPECT_EQ(
      LoadIntoNewManager(),
      (Keys{CreateLoopKey(5), UpdateLoopKey(4), RestoredRemoveLoopKey(40), RestoredRemoveLoopKey(41),
            SubscribeLoopKey("TICKET"), CreateFrameKey(4, frameId), UpdateFrameKey(4, frameId),
            RestoredRemoveFrameKey(40, 400), SetThumbnailImageKey(4, frameId), SetFrameImageKey(4, frameId),
            CreateCommentKey(4, frameId, 3), RestoredRemoveCommentKey(900), RestoredRemoveSubscriberKey(40, 90)}));
  EXPECT_EQ(StashRows(), 13);
  // A rebuilt removal sends the service's ids, and its failure is reported.
  EXPECT_EQ(RunRestored(7), Journal{"remote.RemoveFrameEx 40 400"});
}

TEST_F(RequestStashTest, RowsThatCannotBeRebuiltAreDroppedWithTheTable) {
  const ULONG frameId = CreateFrame();
  thumbCache.Remove(4, frameId);
  zoomCache.Remove(4, frameId);
  const std::string loopGone[] = {"Failed to get local Loop Item, LoopId: 99",
                                  "ServiceException: 1001 - The Loop you requested is no longer available"};
  struct Row {
    const char* name;
    const char* kind;
    ULONG value1;
    ULONG value2;
    const char* text;
    Texts logged;  // between the two INFO lines
  } const rows[] = {
      {"a frame creation whose thumbnail left the cache", "CreateFrame", 4, frameId, "", {}},
      {"a thumbnail that left the cache", "SetThumbnailImage", 4, frameId, "", {}},
      {"an image that left the cache", "SetFrameImage", 4, frameId, "", {}},
      {"a loop deleted meanwhile", "CreateLoop", 99, 0, "", {loopGone[0], loopGone[1]}},
      {"a subscription without its ticket", "SubscribeLoop", 0, 0, "", {"Empty ticket found from Request Stash..."}},
      {"a kind not known", "ReportAbuse", 40, 400, "", {}},
      {"a kind in another case", "createloop", 4, 0, "", {}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    CRequestStash::Save(row.kind, row.value1, row.value2, row.text);
    log.Clear();
    EXPECT_EQ(LoadIntoNewManager(), Keys{});
    EXPECT_EQ(StashRows(), 0);
    Texts expected{kLoadingLine};
    expected.insert(expected.end(), row.logged.begin(), row.logged.end());
    expected.push_back(kDeletingOneLine);
    EXPECT_EQ(log.Texts(), expected);
  }
}

TEST_F(RequestStashTest, TwoStashedUpdatesOfOneLoopBecomeOneRequestInTheLaterPlace) {
  Sql("INSERT INTO ZB_TAB_FRAME(LOCAL_ID, FRAME_ID, LOOP_ID) VALUES(2, 0, 4)");
  m_stash.UpdateLoop(4);
  m_stash.UpdateFrame(4, 2);
  m_stash.UpdateLoop(4);
  EXPECT_EQ(LoadIntoNewManager(), (Keys{UpdateFrameKey(4, 2), UpdateLoopKey(4)}));
  EXPECT_EQ(StashKinds(), (Texts{"UpdateFrame", "UpdateLoop"})) << "the earlier row is deleted";
}

TEST_F(RequestStashTest, SavingNeverThrowsAndLogsWhatWasLost) {
  Sql("DROP TABLE ZB_TAB_REQUEST_STASH");
  log.Clear();
  EXPECT_NO_THROW(m_stash.SubscribeLoop("SECRETTICKET"));
  EXPECT_EQ(log.Count("Failed to persist request, SQLException details:"), 1);
  EXPECT_EQ(log.Count(std::string("SQLException: 1 - ") + SQLException::messageForCode(1)), 1);
  // Nothing of the ticket reaches the log.
  for (const std::string& line : log.Texts()) EXPECT_EQ(line.find("SECRET"), std::string::npos) << line;

  // Through a request, as the manager saves at close.
  CreateFrame();
  EXPECT_NO_THROW(StashQueuedRequests(*m_manager));
}

TEST_F(RequestStashTest, ADatabaseFailureWhileLoadingQueuesNothingAndKeepsEveryRow) {
  struct Row {
    const char* name;
    const char* sql;
    int rowsLeft;
  } const rows[] = {
      {"a lookup fails", "DROP TABLE ZB_TAB_LOOP", 2},
      {"the rows cannot be read", "DROP TABLE ZB_TAB_REQUEST_STASH", -1},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    m_stash.RemoveLoop(40);
    m_stash.UpdateLoop(4);
    Sql(row.sql);
    const CServiceException failure = ServiceFailureOf([&] { LoadIntoNewManager(); });
    EXPECT_EQ(failure.code, 1);
    EXPECT_EQ(QueuedKeys(*m_restored), Keys{});
    if (row.rowsLeft >= 0) {
      EXPECT_EQ(StashRows(), row.rowsLeft);
      Sql("DELETE FROM ZB_TAB_REQUEST_STASH");
    }
  }
}

// A request the service accepted lets go of its row in the transaction of
// its local writes: both stay, or, when the writes fail, neither, and the
// events the writes posted are held until the commit and dropped with an
// undo.
TEST_F(RequestStashTest, ARequestEndsItsRowInTheTransactionOfItsLocalWrites) {
  CQueuedPoster poster;
  const StashRowId row = CRequestStash::Save("CreateLoop", 4, 0);
  ASSERT_NE(row, 0u);
  auto write = [&](const std::string& caption) {
    Sql("UPDATE ZB_TAB_LOOP SET CAPTION = '" + caption + "' WHERE LOCAL_ID = 4");
    stores::PostBrokerEvent([](IBrokerEvents& events) { events.Fire_LoopUpdated(4, FALSE); });
    poster.RunPosted();
    EXPECT_EQ(journal, Journal{}) << "an event reached the main thread before its write was committed";
  };
  auto caption = [&] {
    auto rows = DataSource()->GetConnection()->createStatement()->executeQuery(
        "SELECT CAPTION FROM ZB_TAB_LOOP WHERE LOCAL_ID = 4");
    return rows->next() ? rows->getString(1) : "<none>";
  };
  const std::string before = caption();

  CRequestStash failing(CRequestStash::RunningRow{row});
  EXPECT_THROW(failing.EndWith([&] {
    write("Undone");
    throw stores::StoreError(stores::ErrorLoopNotStored);
  }),
               CServiceException);
  EXPECT_FALSE(failing.RowEnded());
  EXPECT_EQ(StashRows(), 1);
  EXPECT_EQ(caption(), before);
  poster.RunPosted();
  EXPECT_EQ(journal, Journal{});

  CRequestStash ending(CRequestStash::RunningRow{row});
  ending.EndWith([&] { write("Stored"); });
  EXPECT_TRUE(ending.RowEnded());
  EXPECT_EQ(StashRows(), 0);
  EXPECT_EQ(caption(), "Stored");
  poster.RunPosted();
  EXPECT_EQ(journal, Journal{"LoopUpdated(4,0)"});
}

}  // namespace
}  // namespace zbtest
