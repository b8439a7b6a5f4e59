// The local replicator against a real database and the fake service: what it
// stores of the service's copies, the events it posts (never fires), and the
// failures it swallows or passes on.
#include "replication/LocalReplicator.h"

#include <gtest/gtest.h>

#include <ctime>
#include <fstream>
#include <iterator>
#include <string>

#include "replication/ReplicationWorld_test.h"
#include "win32/StringTable.h"

namespace zbtest {
namespace {

class LocalReplicatorTest : public ReplicationWorldFixture {
 protected:
  // Another member's loop that this client joined, with one photo whose
  // thumbnail is "thumbnail bytes", stored here as loop 3 (not playing) and
  // frame 4.
  void StoreSharedPhoto() {
    FakeLoop shared;
    const uint32_t serverLoop = fake->CreateLoop(other.clientId, shared);
    fake->AddMember(serverLoop, me.clientId);
    FakeFrame photo;
    photo.thumb = "thumbnail bytes";
    const uint32_t serverFrame = fake->AddFrame(other.clientId, serverLoop, photo);
    StoreLoop(3, serverLoop, false);
    StoreFrame(3, 4, serverFrame);
  }
};

TEST_F(LocalReplicatorTest, UpdateLoopKeepsNowPlayingAndCategorySetsTheDateAndPostsTheStoredFlag) {
  StoreLoop(3, 500, true, 2);
  CLoopItem loop;  // the service's copy: no local id, not playing
  loop.LOOP_ID = 500;
  loop.CAPTION = "Renamed";
  loop.LOOP_TYPE = 2;
  loop.NOW_PLAYING = false;
  const long long before = std::time(nullptr);

  local->UpdateLoop(loop);

  EXPECT_EQ(loop.LOCAL_ID, 3u);
  EXPECT_EQ(Text("SELECT CAPTION FROM ZB_TAB_LOOP WHERE LOCAL_ID = 3"), "Renamed");
  EXPECT_EQ(Count("SELECT NOW_PLAYING FROM ZB_TAB_LOOP WHERE LOCAL_ID = 3"), 1);
  EXPECT_EQ(Text("SELECT USER_CATEGORY FROM ZB_TAB_LOOP WHERE LOCAL_ID = 3"), "Family");
  EXPECT_GE(Count("SELECT MODIFIED_DATE FROM ZB_TAB_LOOP WHERE LOCAL_ID = 3"), before);
  EXPECT_TRUE(journal.empty()) << "fired, not posted";
  EXPECT_EQ(RunPosted(), Journal{"LoopUpdated(3,1)"});

  // A loop that is not stored: two lines, no event, no exception.
  CLoopItem unknown;
  unknown.LOOP_ID = 999;
  log.Clear();
  local->UpdateLoop(unknown);
  EXPECT_EQ(log.Count("Loop doesn't exist"), 1);
  EXPECT_TRUE(RunPosted().empty());
}

// The answer to the user's own creation comes back while a change the user
// made meanwhile waits behind it: the fields the user edits stay as stored,
// and only what the service gives is taken. Once the row has the service's
// id, the service's copy (another member's change) is taken whole.
TEST_F(LocalReplicatorTest, TheAnswerToACreationKeepsWhatTheUserChangedMeanwhile) {
  Sql("INSERT INTO ZB_TAB_LOOP(LOCAL_ID, LOOP_ID, CAPTION, DESCRIPTION, LOOP_TYPE) VALUES(5, 0, 'Renamed', 'Edited', "
      "1)");
  Sql("INSERT INTO ZB_TAB_FRAME(LOCAL_ID, LOOP_ID, FRAME_ID, CAPTION, ROTATION) VALUES(6, 5, 0, 'Renamed photo', 90)");
  CLoopItem loop;  // the service's answer: the fields as they were sent
  loop.LOCAL_ID = 5;
  loop.LOOP_ID = 700;
  loop.CAPTION = "Made";
  loop.DESCRIPTION = "As sent";
  loop.OWNER_NAME = "Me";
  loop.TYPE = "personal";
  CFrameItem frame;
  frame.LOCAL_ID = 6;
  frame.LOOP_ID = 5;
  frame.FRAME_ID = 800;
  frame.CAPTION = "Made photo";
  frame.AUTHOR_NAME = "Me";
  const std::string loopSql =
      "SELECT LOOP_ID || ' ' || CAPTION || ' ' || DESCRIPTION || ' ' || OWNER_NAME || ' ' || TYPE FROM ZB_TAB_LOOP";
  const std::string frameSql =
      "SELECT FRAME_ID || ' ' || CAPTION || ' ' || ROTATION || ' ' || AUTHOR_NAME FROM ZB_TAB_FRAME";

  local->UpdateLoop(loop);
  local->UpdateFrame(frame);
  EXPECT_EQ(Text(loopSql), "700 Renamed Edited Me personal");
  EXPECT_EQ(Text(frameSql), "800 Renamed photo 90 Me");

  loop.CAPTION = "Theirs";
  frame.CAPTION = "Their photo";
  local->UpdateLoop(loop);
  local->UpdateFrame(frame);
  EXPECT_EQ(Text(loopSql), "700 Theirs As sent Me personal");
  EXPECT_EQ(Text(frameSql), "800 Their photo 0 Me");
}

TEST_F(LocalReplicatorTest, CreateLoopExStoresAJoinedPlayingLoop) {
  CLoopItem loop;
  loop.LOOP_ID = 500;
  loop.CAPTION = "Shared";
  loop.LOOP_TYPE = 1;
  loop.NOW_PLAYING = false;

  local->CreateLoopEx(loop);

  ASSERT_NE(loop.LOCAL_ID, 0u);
  const std::string row = " FROM ZB_TAB_LOOP WHERE LOCAL_ID = " + std::to_string(loop.LOCAL_ID);
  EXPECT_EQ(Count("SELECT LOOP_TYPE" + row), 2);
  EXPECT_EQ(Count("SELECT NOW_PLAYING" + row), 1);
  EXPECT_EQ(Count("SELECT LOOP_ID" + row), 500);
  EXPECT_EQ(RunPosted(), Journal{"LoopAdded(" + std::to_string(loop.LOCAL_ID) + ")"});
}

TEST_F(LocalReplicatorTest, CreatesWithUnknownServerParentsStoreNothingAndThrowNothing) {
  StoreLoop(3, 500);
  struct Row {
    const char* name;
    std::function<void()> call;
    const char* line;
  } const rows[] = {
      {"frame of an unknown loop",
       [&] {
         CFrameAdd add;
         add.frame.LOOP_ID = 777;
         add.frame.FRAME_ID = 60;
         add.notify = true;
         local->CreateFrameEx(add);
       },
       "Loop doesn't exist"},
      {"comment of an unknown loop",
       [&] {
         CCommentItem comment;
         comment.LOOP_ID = 777;
         comment.COMMENT_ID = 70;
         local->CreateCommentEx(comment, true);
       },
       "Exception occurred in CLocalReplicator::CreateCommentEx, Details:"},
      {"comment on an unknown photo",
       [&] {
         CCommentItem comment;
         comment.LOOP_ID = 500;
         comment.FRAME_ID = 61;
         comment.COMMENT_ID = 70;
         local->CreateCommentEx(comment, true);
       },
       "Exception occurred in CLocalReplicator::CreateCommentEx, Details:"},
      {"member of an unknown loop",
       [&] {
         CSubscriber member;
         member.LOOP_ID = 777;
         member.SUBSCRIBER_ID = 80;
         local->CreateSubscriberEx(member);
       },
       "Exception occurred in CLocalReplicator::CreateSubscriberEx.  Loop doesn't exist"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    log.Clear();
    EXPECT_NO_THROW(row.call());
    EXPECT_EQ(log.Count(row.line), 1);
  }
  EXPECT_EQ(Count("SELECT COUNT(*) FROM ZB_TAB_FRAME"), 0);
  EXPECT_EQ(Count("SELECT COUNT(*) FROM ZB_TAB_COMMENTS"), 0);
  EXPECT_EQ(Count("SELECT COUNT(*) FROM ZB_TAB_SUBSCRIBER"), 0);
  EXPECT_TRUE(RunPosted().empty());
}

TEST_F(LocalReplicatorTest, CreateFrameExTranslatesTheLoopAndPostsOnlyForAFrameStoredNow) {
  StoreLoop(3, 500, false);
  CFrameAdd add;
  add.frame.LOOP_ID = 500;
  add.frame.FRAME_ID = 60;
  add.frame.CAPTION = "Beach";
  add.notify = true;
  local->CreateFrameEx(add);
  ASSERT_NE(add.frame.LOCAL_ID, 0u);
  EXPECT_EQ(add.frame.LOOP_ID, 3u);
  EXPECT_FALSE(add.wasStored);
  EXPECT_EQ(RunPosted(), Journal{"NotifyFrameAdded(3," + std::to_string(add.frame.LOCAL_ID) + ",0,1)"});

  // The same photo again (the service offered it twice): no second row, and
  // no news of a photo that is not new.
  CFrameAdd again;
  again.frame.LOOP_ID = 500;
  again.frame.FRAME_ID = 60;
  again.notify = true;
  local->CreateFrameEx(again);
  EXPECT_EQ(Count("SELECT COUNT(*) FROM ZB_TAB_FRAME"), 1);
  EXPECT_TRUE(again.wasStored);
  EXPECT_TRUE(RunPosted().empty());
}

TEST_F(LocalReplicatorTest, RemoveLoopExPostsNotifyLoopDeletedWithCopiesOfTheTexts) {
  StoreLoop(3, 500, true);
  StoreFrame(3, 4, 60);
  local->RemoveLoopEx(3);
  EXPECT_EQ(Count("SELECT COUNT(*) FROM ZB_TAB_LOOP"), 0);
  EXPECT_EQ(Count("SELECT COUNT(*) FROM ZB_TAB_FRAME"), 0);
  // The row is gone by the time the main thread runs the call.
  EXPECT_EQ(RunPosted(), Journal{"NotifyLoopDeleted(3,Holidays,Other,1)"});

  log.Clear();
  EXPECT_NO_THROW(local->RemoveLoopEx(3));
  EXPECT_EQ(log.Count("Loop doesn't exist"), 1);
  EXPECT_TRUE(RunPosted().empty());
}

// Each local write that succeeds posts exactly its one event.
TEST_F(LocalReplicatorTest, EachChangeAppliedPostsItsOneEvent) {
  StoreLoop(3, 500, true);
  StoreFrame(3, 4, 60);
  Sql("INSERT INTO ZB_TAB_COMMENTS(LOCAL_ID, COMMENT_ID, LOOP_ID, FRAME_ID) VALUES(9, 90, 3, 4)");
  Sql("INSERT INTO ZB_TAB_SUBSCRIBER(LOCAL_ID, SUBSCRIBER_ID, LOOP_ID) VALUES(8, 80, 3)");
  struct Row {
    const char* name;
    std::function<void()> call;
    Journal events;
  } const rows[] = {
      {"frame updated",
       [&] {
         CFrameItem frame;
         frame.LOCAL_ID = 4;
         frame.LOOP_ID = 3;
         frame.FRAME_ID = 60;
         frame.CAPTION = "Renamed";
         local->UpdateFrame(frame);
       },
       {"FrameUpdated(3,4,1)"}},
      {"comment added",
       [&] {
         CCommentItem comment;
         comment.LOOP_ID = 500;
         comment.FRAME_ID = 60;
         comment.COMMENT_ID = 91;
         local->CreateCommentEx(comment, false);
       },
       {"NotifyCommentAdded(3,4,10,0)"}},
      {"comment removed", [&] { local->RemoveCommentEx(3, 4, 9); }, {"CommentRemoved(3,4,9)"}},
      {"member added",
       [&] {
         CSubscriber member;
         member.LOOP_ID = 500;
         member.SUBSCRIBER_ID = 81;
         local->CreateSubscriberEx(member);
       },
       {"NotifySubscriberAdded(3,9)"}},
      {"member removed", [&] { local->RemoveSubscriberEx(3, 8); }, {"SubscriberRemoved(3,8)"}},
      {"frame removed", [&] { local->RemoveFrameEx(3, 4); }, {"FrameRemoved(3,4,1)"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const size_t before = journal.size();
    row.call();
    EXPECT_EQ(journal.size(), before) << "fired, not posted";
    EXPECT_EQ(RunPosted(), row.events);
  }
  EXPECT_EQ(Count("SELECT COUNT(*) FROM ZB_TAB_FRAME"), 0);
}

TEST_F(LocalReplicatorTest, TheThumbnailFetchCachesTheFileAndLeavesNoTemporaryFile) {
  StoreSharedPhoto();

  local->UpdateFrameThumbnailEx(3, 4);

  std::string cached;
  ASSERT_TRUE(thumbCache.Find(3, 4, cached));
  std::ifstream file(cached, std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(file), {}), "thumbnail bytes");
  EXPECT_TRUE(TemporaryFiles().empty());
  EXPECT_EQ(log.Count("Processed CRemoteReplicator::GetThumbnailImage..."), 1);
  EXPECT_EQ(RunPosted(), Journal{"ThumbnailImageSet(3,4,0)"});
}

// Without the user's own private folder the thumbnail is not kept: the
// download's 1092, nothing cached, nothing written elsewhere, no event.
TEST_F(LocalReplicatorTest, TheThumbnailIsNeverKeptOutsideTheUsersPrivateFolder) {
  StoreSharedPhoto();
  const std::filesystem::path elsewhere = LinkUserTempFolderAway();

  const CServiceException failure = ServiceFailureOf([&] { local->UpdateFrameThumbnailEx(3, 4); });

  EXPECT_EQ(failure.code, 1092);
  EXPECT_EQ(failure.message, LoadStringText(145));
  EXPECT_EQ(log.Count("CRemoteReplicator::GetThumbnailImageEx: Failed to GetTempPath: Error Code: 13, "
                      "Msg: Permission denied"),
            1);
  EXPECT_FALSE(thumbCache.Exists(3, 4));
  EXPECT_TRUE(std::filesystem::is_empty(elsewhere));
  EXPECT_TRUE(RunPosted().empty());
}

// A thumbnail of a loop or photo the service never had is refused as any
// download is, with its text and lines, before anything is sent.
TEST_F(LocalReplicatorTest, TheThumbnailOfWhatTheServiceNeverHadIsRefusedUnsent) {
  StoreLoop(3, 0, true, 1);
  StoreFrame(3, 4, 0);
  StoreLoop(5, 0);
  StoreFrame(5, 6, 0);
  StoreLoop(7, 500);
  StoreFrame(7, 8, 0);
  struct Row {
    ULONG loop;
    ULONG frame;
    int code;
    UINT stringId;
    const char* line;
  } const rows[] = {
      {3, 4, 1003, 140, "CRemoteReplicator::GetThumbnailImageEx: Invalid Remote LoopId, Local Loop Id: 3"},
      {5, 6, 1003, 141, "CRemoteReplicator::GetThumbnailImageEx: Invalid Remote LoopId, Local Loop Id: 5"},
      {7, 8, 1014, 143, "RemoteReplicator::GetThumbnailImageEx for LoopId 7, FrameId 8 failed"},
  };
  fake->ClearRequests();
  for (const Row& row : rows) {
    SCOPED_TRACE(row.line);
    log.Clear();
    const CServiceException failure = ServiceFailureOf([&] { local->UpdateFrameThumbnailEx(row.loop, row.frame); });
    EXPECT_EQ(failure.code, row.code);
    EXPECT_EQ(failure.message, LoadStringText(row.stringId));
    EXPECT_EQ(log.Count(row.line), 1);
    EXPECT_FALSE(thumbCache.Exists(row.loop, row.frame));
  }
  EXPECT_TRUE(fake->Requests().empty());
  EXPECT_TRUE(TemporaryFiles().empty());
  EXPECT_TRUE(RunPosted().empty());
}

TEST_F(LocalReplicatorTest, ATransportFailureOfTheThumbnailFetchIs1101WithItsText) {
  StoreLoop(3, 500);
  StoreFrame(3, 4, 60);
  fake->InjectFault("GET /clients/*/loops/*/frames/*/thumb", FakeFault::Drop());

  const CServiceException failure = ServiceFailureOf([&] { local->UpdateFrameThumbnailEx(3, 4); });

  EXPECT_EQ(failure.code, 1101);
  const std::string text = CServiceException::TransportFailure(0, "").message;
  EXPECT_EQ(failure.message.substr(0, text.find('(')), text.substr(0, text.find('(')));
  EXPECT_FALSE(thumbCache.Exists(3, 4));
  EXPECT_TRUE(TemporaryFiles().empty());
  EXPECT_TRUE(RunPosted().empty());
}

}  // namespace
}  // namespace zbtest
