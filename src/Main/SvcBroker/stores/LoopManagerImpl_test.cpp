/*
 * Checks what CLoopManagerImpl writes to the database, queues for the service, announces as events
 * and logs. Each test works on its own LoopStoreTest, so tables, journal, log and queue start anew
 * for it. The journal keeps queue entries and events in one sequence, which lets a test compare
 * their order, and RunRequest runs a queued request later and gives the replicator calls it made.
 * Loops made with replication off leave no trace in the journal, so they serve as set-up. Tests
 * that loop over rows share one fixture and must reset this state themselves.
 */
#include "stores/LoopManagerImpl.h"

#include <gtest/gtest.h>

#include <climits>
#include <ctime>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "storage/sql/SQLException.h"
#include "stores/StoreFixture_test.h"

namespace {

using zbtest::CLogCapture;
using zbtest::Journal;
using zbtest::ServiceFailureOf;
using Line = CLogCapture::Line;

constexpr char kNewest[] = "NewlyCreatedLoopLocalID";
constexpr char kRemoved[] = "DeletedLoopLocalID";

// Makes a loop that is not yet stored: its LOCAL_ID is filled in by CreateLoop, and the fields not
// set here keep the defaults of CLoopItem.
std::shared_ptr<CLoopItem> Loop(const std::string& caption, SHORT type = CLoopManagerImpl::kOwnLoopType) {
  auto loop = std::make_shared<CLoopItem>();
  loop->CAPTION = caption;
  loop->LOOP_TYPE = type;
  return loop;
}

class LoopStoreTest : public zbtest::StoreFixture {
 protected:
  // Stores `count` loops with replication off; they get ids 1 to count.
  void CreateLoops(int count) {
    // The ids 1 to count hold only while the table is empty and no id record from an earlier
    // removal pushes the next id up.
    for (int i = 1; i <= count; ++i) m_store.CreateLoop(Loop("loop " + std::to_string(i)), false);
  }
  // Counts the rows that belong to one loop. The table name goes into the SQL as it is, so pass
  // only fixed names.
  ULONG CountOf(const char* table, ULONG loopId) {
    return static_cast<ULONG>(
        Count(std::string("SELECT COUNT(*) FROM ") + table + " WHERE LOOP_ID = " + std::to_string(loopId)));
  }

  CLoopManagerImpl m_store;
};

// With no loops, lists and counts succeed and give nothing, while playing or hiding all loops
// fails with 1001 because there is no row to change.
TEST_F(LoopStoreTest, EmptyTableGivesEmptyListsZeroCountsAndNothingToPlay) {
  auto loops = std::make_shared<CLoopArray>();
  m_store.GetAllLoops(loops);
  m_store.GetShareableLoops(loops);
  m_store.GetRecentLoops(loops);
  EXPECT_EQ(loops->GetCount(), 0);
  auto categories = std::make_shared<CStringObjectArray>();
  m_store.GetLoopCategories(categories);
  EXPECT_EQ(categories->GetCount(), 0);
  // Starts at 99 so that the check fails if GetLoopCount leaves its argument alone instead of
  // writing 0.
  ULONG count = 99;
  m_store.GetLoopCount(count);
  EXPECT_EQ(count, 0u);

  EXPECT_EQ(ServiceFailureOf([&] { m_store.PlayAllLoops(); }).code, 1001);
  EXPECT_EQ(ServiceFailureOf([&] { m_store.HideAllLoops(); }).message, "The Loop you requested is no longer available");
  EXPECT_TRUE(journal.empty());
  // Hiding logs the same line as playing, so the two failed calls above add up to 2.
  EXPECT_EQ(log.Count("Failed to set NowPlaying flag for all Loops"), 2);
}

// Runs each list, and the count that goes with it where there is one, over the same four loops.
// The values are picked so that creation order, change order and id order all differ.
TEST_F(LoopStoreTest, ListsAndCountsSelectTheirLoopsInTheirOrderAfterWhatTheArrayHeld) {
  struct Spec {
    SHORT type;
    bool shareable;
    bool nowPlaying;
    const char* category;
    LONG created;
    LONG modified;
  } specs[] = {
      {1, false, true, "Trips", 300, 60},   // 1
      {2, true, false, "Family", 100, 30},  // 2
      {2, false, true, "Trips", 200, 50},   // 3
      {1, true, false, "", 400, 40},        // 4
  };
  // The loops are stored in table order, so they get the ids 1 to 4 that the expected lists use.
  for (const Spec& spec : specs) {
    auto loop = Loop("loop", spec.type);
    loop->SHAREABLE = spec.shareable;
    loop->NOW_PLAYING = spec.nowPlaying;
    loop->USER_CATEGORY = spec.category;
    loop->CREATION_DATE = spec.created;
    loop->MODIFIED_DATE = spec.modified;
    m_store.CreateLoop(loop, false);
  }

  // The expected ids follow the creation date, oldest first: 100, 200, 300, 400 gives 2, 3, 1, 4.
  // The recent list goes by the modified date instead, newest first, so loop 1 (60) comes before
  // loop 3 (50). Loop 2 is joined but shareable and loop 1 is own but not shareable, so both
  // belong to the shareable list.
  struct Row {
    const char* name;
    std::function<void(const std::shared_ptr<CLoopArray>&)> list;
    std::function<void(ULONG&)> count;
    std::vector<ULONG> ids;
  } rows[] = {
      {"all", [&](auto& a) { m_store.GetAllLoops(a); }, [&](ULONG& c) { m_store.GetLoopCount(c); }, {2, 3, 1, 4}},
      {"shareable: own or shareable", [&](auto& a) { m_store.GetShareableLoops(a); }, nullptr, {2, 1, 4}},
      {"joined",
       [&](auto& a) { m_store.GetLoopsByType(2, a); },
       [&](ULONG& c) { m_store.GetLoopCountByType(2, c); },
       {2, 3}},
      {"category",
       [&](auto& a) { m_store.GetLoopsByCategory("Trips", a); },
       [&](ULONG& c) { m_store.GetLoopCountByCategory("Trips", c); },
       {3, 1}},
      {"now playing",
       [&](auto& a) { m_store.GetNowPlayingLoops(a); },
       [&](ULONG& c) { m_store.GetNowPlayingLoopsCount(c); },
       {3, 1}},
      {"recent: now playing, last changed first", [&](auto& a) { m_store.GetRecentLoops(a); }, nullptr, {1, 3}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    auto loops = std::make_shared<CLoopArray>();
    // This item has LOCAL_ID 0 and must still be first afterwards: the lists append to the array
    // and do not clear it.
    loops->Add(new CLoopItem());
    row.list(loops);
    std::vector<ULONG> expected = {0};
    expected.insert(expected.end(), row.ids.begin(), row.ids.end());
    EXPECT_EQ(zbtest::LocalIdsOf(*loops), expected);
    // Rows with nullptr have no matching count method; calling an empty std::function would throw.
    if (row.count) {
      ULONG count = 0;
      row.count(count);
      EXPECT_EQ(count, row.ids.size());
    }
  }
}

// The two loops in "Trips" give one entry. NULL and the empty string are different values to the
// database, so each gives an entry of its own, and both read back as empty text.
TEST_F(LoopStoreTest, CategoriesComeOnceEachInTextOrderWithNullAndEmptyBothEmpty) {
  for (const char* category : {"Trips", "Family", "", "Trips"}) {
    auto loop = Loop("loop");
    loop->USER_CATEGORY = category;
    m_store.CreateLoop(loop, false);
  }
  // Inserted by hand because a CLoopItem made as above brings a text for its category, not a NULL.
  Sql("INSERT INTO ZB_TAB_LOOP(CAPTION, USER_CATEGORY) VALUES('no category', NULL)");
  auto categories = std::make_shared<CStringObjectArray>();
  m_store.GetLoopCategories(categories);
  std::vector<std::string> texts;
  for (int i = 0; i < categories->GetCount(); ++i) texts.push_back(categories->GetAt(i)->Text);
  EXPECT_EQ(texts, (std::vector<std::string>{"", "", "Family", "Trips"}));
}

// Stores a loop with its fields set, reads it back by its local id, and translates between local
// id 1 and service id 4000000000 in both directions. A signed 32-bit column read would break on
// that id, as it is above 2147483647.
TEST_F(LoopStoreTest, EveryFieldIsStoredAndReadBackAndIdsTranslate) {
  auto loop = Loop("Summer", 2);
  loop->LOOP_ID = 4000000000u;  // above the signed range: ids are unsigned
  loop->OWNER_NAME = "Ann";
  loop->DESCRIPTION = "By the sea";
  loop->KEYWORDS = "sea sand";
  loop->PUBLIC = loop->COLLABORATIVE = loop->SHAREABLE = loop->COMMENTABLE = true;
  loop->TYPE = "standard";
  loop->MAX_FRAMES = 500;
  loop->CREATION_DATE = 1200000000;
  loop->MODIFIED_DATE = 1200000100;
  loop->NOW_PLAYING = true;
  loop->USER_CATEGORY = "Trips";
  m_store.CreateLoop(loop, false);
  ASSERT_EQ(loop->LOCAL_ID, 1u);

  // The caption "stale" differs from the stored one, so Equals holds only if GetLoopById
  // overwrites the item it is given.
  auto read = Loop("stale");
  m_store.GetLoopById(1, read);
  EXPECT_TRUE(read->Equals(*loop));
  ULONG serverId = 0;
  m_store.GetRemoteLoopId(1, serverId);
  EXPECT_EQ(serverId, 4000000000u);
  ULONG localId = 0;
  m_store.GetLocalLoopId(4000000000u, localId);
  EXPECT_EQ(localId, 1u);

  log.Clear();
  // The two translations fail without a log line, and with different codes: 1001 for an unknown
  // local id, 1003 for an unknown service id. GetLoopById, in contrast, logs its own line and then
  // the exception.
  EXPECT_EQ(ServiceFailureOf([&] { m_store.GetRemoteLoopId(2, serverId); }).code, 1001);
  const CServiceException noServerId = ServiceFailureOf([&] { m_store.GetLocalLoopId(5, localId); });
  EXPECT_EQ(noServerId.code, 1003);
  EXPECT_EQ(noServerId.message, "Invalid Remote Loop Id");
  EXPECT_TRUE(log.Lines().empty());
  EXPECT_EQ(ServiceFailureOf([&] { m_store.GetLoopById(2, read); }).code, 1001);
  EXPECT_EQ(log.Lines(),
            (std::vector<Line>{
                {ILogger::LevelError, "Failed to get local Loop Item, LoopId: 2"},
                {ILogger::LevelError, "ServiceException: 1001 - The Loop you requested is no longer available"}}));
}

// Two values in the user's settings, the newest id given out and the last one removed, decide
// whether an id can come back. After loops 1 to 5, removing 5 leaves 4 as the highest id in the
// table, and only the record makes the next loop 6. Without the settings key there is no record,
// so the next loop gets 5 again.
TEST_F(LoopStoreTest, IdRecordKeepsTheNewestRemovedIdFromBeingHandedOutAgain) {
  struct Row {
    const char* name;
    bool keyExists;
    bool replicate;
    ULONG removed;
    ULONG nextId;
    // After the next loop is created the newest id has moved on with it, which is why the rows
    // that have a key expect 6 here and not 5.
    long long newest;  // -1: no value
    long long removedValue;
  } rows[] = {
      {"removing the newest loop", true, true, 5, 6, 6, 5},
      {"removing another loop: the plain insert", true, true, 3, 6, 6, 3},
      {"replication off keeps the record too", true, false, 5, 6, 6, 5},
      {"no settings key: nothing read, written or created", false, true, 5, 5, -1, -1},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Sql("DELETE FROM ZB_TAB_LOOP");
    // The key must go along with the rows: a record left from the previous row would shift the
    // ids, and the last row needs the key to be absent.
    if (SettingsKeyExists()) RemoveSettingsKey();
    if (row.keyExists) {
      CRegistryKey key;
      // The last argument creates the key when it is missing; the store itself never does, as the
      // last row checks.
      ASSERT_TRUE(key.Open(HKEY_CURRENT_USER, kGeneralSettingsKey, KEY_ALL_ACCESS, true));
    }
    for (int i = 1; i <= 5; ++i) m_store.CreateLoop(Loop("loop " + std::to_string(i)), row.replicate);
    if (row.keyExists) {
      EXPECT_EQ(IdRecord(kNewest), 5);
    }

    m_store.RemoveLoop(row.removed, row.replicate);
    auto next = Loop("next");
    m_store.CreateLoop(next, row.replicate);
    EXPECT_EQ(next->LOCAL_ID, row.nextId);
    // Looks the id up in the table too, since LOCAL_ID in the item could differ from the row that
    // was written.
    EXPECT_EQ(Count("SELECT COUNT(*) FROM ZB_TAB_LOOP WHERE LOCAL_ID = " + std::to_string(row.nextId)), 1);
    EXPECT_EQ(IdRecord(kNewest), row.newest);
    EXPECT_EQ(IdRecord(kRemoved), row.removedValue);
    EXPECT_EQ(SettingsKeyExists(), row.keyExists);
  }
}

// A loop that is already gone counts as removed: no exception, no request and no event, only a
// warning as the last log line.
TEST_F(LoopStoreTest, RemovingAnUnknownLoopSucceedsWithAWarningAndRaisesNothing) {
  CreateLoops(1);
  // Sets a known value, so that a removal which wrongly recorded id 7 would show.
  SetIdRecord(kRemoved, 0);
  log.Clear();
  m_store.RemoveLoop(7, true);
  EXPECT_TRUE(journal.empty());
  EXPECT_EQ(IdRecord(kRemoved), 0);
  EXPECT_EQ(log.Lines().back(), (Line{ILogger::LevelWarning, "Failed to get the loop for removal, Loop Id 7"}));
  EXPECT_EQ(Count("SELECT COUNT(*) FROM ZB_TAB_LOOP"), 1);
}

// The loop's type picks the call made on the service, while the queue key stays the same for both.
// The key carries the local id 1 and the remote call the service's id 777. The second number of
// the event tells whether the loop was playing.
TEST_F(LoopStoreTest, RemovingALoopQueuesUnderOneKeyWhatItsOwnershipAsksThenFires) {
  struct Row {
    const char* name;
    SHORT type;
    bool nowPlaying;
    const char* expectedEvent;
    const char* expectedRemote;
  } rows[] = {
      {"own loop: deleted on the service", 1, true, "LoopRemoved(1,1)", "remote.RemoveLoopEx 777"},
      {"joined loop: left", 2, false, "LoopRemoved(1,0)", "remote.DeleteSubscription 777"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Sql("DELETE FROM ZB_TAB_LOOP");
    // Both id records go back to 0 so that the second row's loop gets id 1 again, as the expected
    // strings need.
    SetIdRecord(kNewest, 0);
    SetIdRecord(kRemoved, 0);
    journal.clear();
    // Without this, RunRequest(0) would run the request of the previous row.
    RecordingQueue()->requests.clear();
    auto loop = Loop("loop", row.type);
    loop->LOOP_ID = 777;
    loop->NOW_PLAYING = row.nowPlaying;
    m_store.CreateLoop(loop, false);
    ASSERT_EQ(loop->LOCAL_ID, 1u);

    m_store.RemoveLoop(1, true);
    // The request is queued before the event fires, so a listener is told only once the removal is
    // on its way to the service.
    EXPECT_EQ(journal, (Journal{"queue /LoopItem/RemoveLoop/1", row.expectedEvent}));
    EXPECT_EQ(RunRequest(0), (Journal{row.expectedRemote}));
    EXPECT_EQ(Count("SELECT COUNT(*) FROM ZB_TAB_LOOP"), 0);
  }
}

// Gives two loops the same contents and removes one, so that a delete without its loop condition
// would show in the other loop's counts and images.
TEST_F(LoopStoreTest, RemovingALoopTakesItsFramesImagesCommentsAndMembersAndLeavesOtherLoops) {
  CreateLoops(2);
  for (ULONG loopId : {1u, 2u}) {
    const std::string id = std::to_string(loopId);
    Sql("INSERT INTO ZB_TAB_FRAME(LOOP_ID, CAPTION) VALUES(" + id + ", 'frame')");
    Sql("INSERT INTO ZB_TAB_COMMENTS(LOOP_ID, FRAME_ID, COMMENT_TEXT) VALUES(" + id + ", 1, 'nice')");
    Sql("INSERT INTO ZB_TAB_SUBSCRIBER(LOOP_ID, SUBSCRIBER_NAME) VALUES(" + id + ", 'Bob')");
    CacheImage(thumbCache, loopId, 10);
    CacheImage(zoomCache, loopId, 10);
  }

  m_store.RemoveLoop(1, false);
  for (const char* table : {"ZB_TAB_FRAME", "ZB_TAB_COMMENTS", "ZB_TAB_SUBSCRIBER"}) {
    SCOPED_TRACE(table);
    EXPECT_EQ(CountOf(table, 1), 0u);
    EXPECT_EQ(CountOf(table, 2), 1u);
  }
  EXPECT_FALSE(thumbCache.Exists(1, 10));
  EXPECT_FALSE(zoomCache.Exists(1, 10));
  EXPECT_TRUE(thumbCache.Exists(2, 10));
  EXPECT_TRUE(zoomCache.Exists(2, 10));
  // With replication off the removal fires no event either; it does not merely skip the queue.
  EXPECT_TRUE(journal.empty());
}

// With the comments table dropped, deleting the comments fails. That is logged once, and the
// loop's own row is still deleted and the request still queued.
TEST_F(LoopStoreTest, RemovalGoesOnPastContentsThatCannotBeRemoved) {
  CreateLoops(1);
  Sql("DROP TABLE ZB_TAB_COMMENTS");
  m_store.RemoveLoop(1, true);
  EXPECT_EQ(Count("SELECT COUNT(*) FROM ZB_TAB_LOOP"), 0);
  EXPECT_EQ(log.Count("Failed to delete all comments for Loop, LoopId 1"), 1);
  EXPECT_EQ(QueuedKeys(), (std::vector<std::string>{"/LoopItem/RemoveLoop/1"}));
}

// The request is run after the caller's item has been changed to 55/66, yet it sends local id 1.
// The service's id 900 then goes into the request's copy and the local update, and the caller's
// item keeps 66.
TEST_F(LoopStoreTest, CreateQueuesARequestWithItsOwnCopyOfTheLoopThenFires) {
  auto loop = Loop("Summer");
  m_store.CreateLoop(loop, true);
  EXPECT_EQ(journal, (Journal{"queue /LoopItem/CreateLoop/1", "LoopCreated(1)"}));

  loop->LOCAL_ID = 55;
  loop->LOOP_ID = 66;
  EXPECT_EQ(RunRequest(0), (Journal{"remote.CreateLoopEx loop 1/900", "local.UpdateLoop loop 1/900"}));
  EXPECT_EQ(loop->LOOP_ID, 66u);
}

// An update takes the caption and the playing flag from the item but ignores its LOOP_ID: the row
// keeps 77 although the item says 88.
TEST_F(LoopStoreTest, UpdateQueuesThenFiresAndNeverWritesTheServerId) {
  auto loop = Loop("Summer");
  loop->LOOP_ID = 77;
  m_store.CreateLoop(loop, false);
  loop->LOOP_ID = 88;
  loop->CAPTION = "Winter";
  loop->NOW_PLAYING = true;
  m_store.UpdateLoop(loop, true);
  EXPECT_EQ(journal, (Journal{"queue /LoopItem/UpdateLoop/1", "LoopUpdated(1,1)"}));
  auto read = Loop("stale");
  m_store.GetLoopById(1, read);
  EXPECT_EQ(read->CAPTION, "Winter");
  EXPECT_EQ(read->LOOP_ID, 77u);

  // No loop 2 is stored, so the update fails with 1001, and the journal still has its two entries:
  // nothing was queued or fired for it.
  loop->LOCAL_ID = 2;
  log.Clear();
  EXPECT_EQ(ServiceFailureOf([&] { m_store.UpdateLoop(loop, true); }).code, 1001);
  // rfind from position 0 tests only how the line begins; what follows "Object " is left out of
  // the check.
  EXPECT_EQ(log.Lines().front().text.rfind("Failed to update local Loop Item, Object ", 0), 0u);
  EXPECT_EQ(journal.size(), 2u);
}

// The queue would refuse each change here, so the three calls can succeed only if the store never
// asks it.
TEST_F(LoopStoreTest, ReplicationOffOnlyWritesLocally) {
  RecordingQueue()->admits = false;
  auto loop = Loop("Summer");
  m_store.CreateLoop(loop, false);
  m_store.UpdateLoop(loop, false);
  m_store.RemoveLoop(loop->LOCAL_ID, false);
  EXPECT_EQ(Count("SELECT COUNT(*) FROM ZB_TAB_LOOP"), 0);
  EXPECT_EQ(RecordingQueue()->admissionChecks, 0);
  EXPECT_TRUE(journal.empty());
}

// When the queue does not admit a change, it fails with 1110 before the database, the id records
// or the journal are touched. The update passes an item with LOCAL_ID 0, which would give 1001 if
// the write were tried first, and the invitation passes null recipients, which shows that the
// refusal comes before they are looked at.
TEST_F(LoopStoreTest, ARefusedChangeFailsOfflineBeforeItWritesAnything) {
  CreateLoops(1);
  SetIdRecord(kNewest, 1);
  RecordingQueue()->admits = false;
  log.Clear();
  struct Row {
    const char* name;
    std::function<void()> change;
    // Whether the store logs the exception itself: create, update and remove do, while the
    // invitation and the subscription leave that to their caller.
    bool logged;
  } rows[] = {
      {"create", [&] { m_store.CreateLoop(Loop("new"), true); }, true},
      {"update", [&] { m_store.UpdateLoop(Loop("renamed"), true); }, true},
      {"remove", [&] { m_store.RemoveLoop(1, true); }, true},
      {"invitation", [&] { m_store.SendInvitation(1, "Ann", "Lee", "ann@example.org", "Hi", nullptr); }, false},
      {"subscription", [&] { m_store.SubscribeLoop("ticket"); }, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    log.Clear();
    const CServiceException refused = ServiceFailureOf(row.change);
    EXPECT_EQ(refused.code, 1110);
    EXPECT_EQ(refused.message, "This action cannot be performed offline. Make sure you are connected to the Internet.");
    EXPECT_EQ(log.Count("ServiceException: 1110 - " + refused.message), row.logged ? 1 : 0);
  }
  auto read = Loop("stale");
  m_store.GetLoopById(1, read);
  EXPECT_EQ(read->CAPTION, "loop 1");
  EXPECT_EQ(Count("SELECT COUNT(*) FROM ZB_TAB_LOOP"), 1);
  EXPECT_EQ(IdRecord(kNewest), 1);
  // -1 means that no value was written: the refused removal did not record its id.
  EXPECT_EQ(IdRecord(kRemoved), -1);
  EXPECT_TRUE(journal.empty());
}

// These changes never ask the queue for admission. Playing or hiding all loops fires one event for
// the whole set, not one per loop, and setting a category fires none.
TEST_F(LoopStoreTest, FlagsAndCategoriesStayLocalAndOnlyNowPlayingIsAnnounced) {
  CreateLoops(2);
  m_store.SetNowPlaying(2, true);
  m_store.PlayAllLoops();
  m_store.HideAllLoops();
  m_store.SetCategory(1, "Trips");
  EXPECT_EQ(journal, (Journal{"LoopUpdated(2,1)", "AllLoopsPlayed()", "AllLoopsHidden()"}));
  EXPECT_EQ(RecordingQueue()->admissionChecks, 0);
  EXPECT_EQ(Count("SELECT COUNT(*) FROM ZB_TAB_LOOP WHERE NOW_PLAYING = 1"), 0);
  EXPECT_EQ(Count("SELECT COUNT(*) FROM ZB_TAB_LOOP WHERE USER_CATEGORY = 'Trips'"), 1);

  log.Clear();
  EXPECT_EQ(ServiceFailureOf([&] { m_store.SetNowPlaying(9, true); }).code, 1001);
  EXPECT_EQ(ServiceFailureOf([&] { m_store.SetCategory(9, "Trips"); }).code, 1001);
  // Compares the whole log, so these failures must not add a line for the exception itself.
  EXPECT_EQ(log.Texts(), (std::vector<std::string>{"Failed to set NowPlaying flag for local Loop Item, LoopId 9",
                                                   "Failed to set Category for local Loop Item, LoopId 9"}));
  EXPECT_EQ(journal.size(), 3u);
}

// Events need the broker but requests do not: the creation is still queued, and setting the
// playing flag succeeds without leaving an entry.
TEST_F(LoopStoreTest, WithoutABrokerNothingIsFiredAndRequestsStillGo) {
  brokerExists = false;
  auto loop = Loop("Summer");
  m_store.CreateLoop(loop, true);
  m_store.SetNowPlaying(1, true);
  EXPECT_EQ(journal, (Journal{"queue /LoopItem/CreateLoop/1"}));
}

// Unlike the other writes, touching tells of a missing loop by returning false and logging a line,
// not by throwing.
TEST_F(LoopStoreTest, TouchingMovesTheModifiedDateAndReportsAMissingLoop) {
  CreateLoops(1);
  const LONG before = static_cast<LONG>(std::time(nullptr));
  EXPECT_TRUE(m_store.TouchModifiedDate(1));
  // At least `before` and not equal to it, because the clock may reach the next second between the
  // two readings.
  EXPECT_GE(Count("SELECT MODIFIED_DATE FROM ZB_TAB_LOOP WHERE LOCAL_ID = 1"), before);
  log.Clear();
  EXPECT_FALSE(m_store.TouchModifiedDate(2));
  EXPECT_EQ(log.Texts(), (std::vector<std::string>{"Failed to set Modified date for local Loop Item, LoopId 2"}));
}

// Admission is asked for even when the list of recipients is empty, but then nothing is queued.
TEST_F(LoopStoreTest, InvitationsQueueUnkeyedAndOnlyWithRecipients) {
  auto recipients = std::make_shared<CStringObjectArray>();
  m_store.SendInvitation(3, "Ann", "Lee", "ann@example.org", "Come and see", recipients);
  EXPECT_EQ(RecordingQueue()->admissionChecks, 1);
  EXPECT_TRUE(journal.empty());

  for (const char* email : {"bob@example.org", "cy@example.org"}) {
    auto recipient = std::make_unique<CStringObject>();
    recipient->Text = email;
    recipients->Add(recipient.release());
  }
  m_store.SendInvitation(3, "Ann", "Lee", "ann@example.org", "Come and see", recipients);
  // Nothing follows "queue " because the request has no key. The 2 in the remote call is the
  // number of recipients.
  EXPECT_EQ(journal, (Journal{"queue "}));
  EXPECT_EQ(RunRequest(0), (Journal{"remote.SendInvitationEx 3 invitation \"Come and see\" to 2"}));
}

TEST_F(LoopStoreTest, SubscribingQueuesTheTicketOnlyWhereItsRequestCanBeKept) {
  m_store.SubscribeLoop("abcdef");
  EXPECT_EQ(log.Lines().front(),
            (Line{ILogger::LevelInfo, "CLoopManagerImpl::SubscribeLoop - PRAGMA Synchronous = 0]"}));
  EXPECT_EQ(RunRequest(0), (Journal{"remote.SubscribeLoop \"abcdef\""}));

  // A thread without a connection can run neither the diagnostic query nor
  // keep the request across a crash: the join fails rather than be lost.
  GetDataSource()->CloseConnection();
  log.Clear();
  EXPECT_EQ(ServiceFailureOf([&] { m_store.SubscribeLoop("ghijkl"); }).code, SQLITE_INTERNAL);
  GetDataSource()->OpenConnection();
  EXPECT_EQ(log.Lines().front(), (Line{ILogger::LevelWarning, "PRAGMA synchronous failed..."}));
  // Only the first ticket is there, so the failed join left no request behind.
  EXPECT_EQ(QueuedKeys(), (std::vector<std::string>{"/SubscribeLoop/abcdef"}));
}

// INT_MAX minus INT_MIN is 2147483647 + 2147483648 = 4294967295, which does not fit in 32 signed
// bits. A time before the change gives a negative result, 998 - 1000 = -2, and is not raised to 0.
TEST_F(LoopStoreTest, SecondsSinceAChangeAreCountedIn64Bits) {
  CLoopItem loop;
  loop.MODIFIED_DATE = INT_MIN;
  EXPECT_EQ(CLoopManagerImpl::SecondsSinceModified(loop, INT_MAX), 4294967295LL);
  loop.MODIFIED_DATE = 1000;
  EXPECT_EQ(CLoopManagerImpl::SecondsSinceModified(loop, 998), -2);
  EXPECT_EQ(CLoopManagerImpl::SecondsSinceModified(loop, 4294968296LL), 4294967296LL);
}

// With the loop table gone, each call in the list must throw the database's error and not turn it
// into "no such loop" or an empty result.
TEST_F(LoopStoreTest, EveryDatabaseFailureSurfacesAsItsSqliteCodeAndMessage) {
  CreateLoops(1);
  Sql("DROP TABLE ZB_TAB_LOOP");
  auto loops = std::make_shared<CLoopArray>();
  auto loop = Loop("loop");
  ULONG count = 0;
  ExpectDatabaseFailures({
      {"GetAllLoops", [&] { m_store.GetAllLoops(loops); }},
      {"GetShareableLoops", [&] { m_store.GetShareableLoops(loops); }},
      {"GetLoopsByType", [&] { m_store.GetLoopsByType(1, loops); }},
      {"GetLoopsByCategory", [&] { m_store.GetLoopsByCategory("x", loops); }},
      {"GetNowPlayingLoops", [&] { m_store.GetNowPlayingLoops(loops); }},
      {"GetRecentLoops", [&] { m_store.GetRecentLoops(loops); }},
      {"GetLoopCategories", [&] { m_store.GetLoopCategories(std::make_shared<CStringObjectArray>()); }},
      {"GetLoopCount", [&] { m_store.GetLoopCount(count); }},
      {"GetLoopCountByType", [&] { m_store.GetLoopCountByType(1, count); }},
      {"GetLoopCountByCategory", [&] { m_store.GetLoopCountByCategory("x", count); }},
      {"GetNowPlayingLoopsCount", [&] { m_store.GetNowPlayingLoopsCount(count); }},
      {"GetLoopById", [&] { m_store.GetLoopById(1, loop); }},
      {"GetRemoteLoopId", [&] { m_store.GetRemoteLoopId(1, count); }},
      {"GetLocalLoopId", [&] { m_store.GetLocalLoopId(1, count); }},
      {"CreateLoop", [&] { m_store.CreateLoop(loop, true); }},
      {"UpdateLoop", [&] { m_store.UpdateLoop(loop, true); }},
      // Whether the loop is there cannot be told: that is no success.
      {"RemoveLoop", [&] { m_store.RemoveLoop(1, true); }},
      {"SetNowPlaying", [&] { m_store.SetNowPlaying(1, true); }},
      {"PlayAllLoops", [&] { m_store.PlayAllLoops(); }},
      {"SetCategory", [&] { m_store.SetCategory(1, "x"); }},
  });
  // Create, update and remove ran with replication on, so this shows that a failed local write
  // queues nothing for the service.
  EXPECT_TRUE(QueuedKeys().empty());

  // Touching only reports it.
  log.Clear();
  EXPECT_FALSE(m_store.TouchModifiedDate(1));
  EXPECT_EQ(log.Count("Failed to set Modified date for local Loop Item, LoopId 1"), 1);
  EXPECT_EQ(log.Count("SQLException: 1 - SQL error or missing database"), 1);
}

}  // namespace
