/*
 * Exercises the comment store against the fixture's database and recording queue. Rows are mostly
 * set up with replication off, which leaves the journal empty, so what a test finds there comes
 * from the call under test. The journal holds queued requests and fired events in order, and
 * RunRequest then plays a queued request to show what it would send. Failures are checked by code,
 * by log lines and by the row count left behind.
 */
#include "stores/CommentLogImpl.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "stores/LoopManagerImpl.h"
#include "stores/StoreFixture_test.h"

namespace {

using zbtest::Journal;
using zbtest::ServiceFailureOf;

// COMMENT_ID and LOCAL_ID keep their defaults, so the comment looks like one the service has not
// received. A test that needs a server id sets it afterwards.
std::shared_ptr<CCommentItem> Comment(ULONG loopId, ULONG frameId, LONG created, const std::string& text = "nice") {
  auto comment = std::make_shared<CCommentItem>();
  comment->LOOP_ID = loopId;
  comment->FRAME_ID = frameId;
  comment->CREATION_DATE = created;
  comment->AUTHOR_NAME = "Ann";
  comment->COMMENT_TEXT = text;
  return comment;
}

// Holds the store under test and a shortcut for putting rows in place without queueing, firing or
// asking for admission.
class CommentStoreTest : public zbtest::StoreFixture {
 protected:
  // Stores a comment with replication off and returns its local id.
  ULONG Store(const std::shared_ptr<CCommentItem>& comment) {
    // With replication off this works even while the queue refuses changes, and CreateComment
    // writes the new id into the item.
    m_store.CreateComment(comment, false);
    return comment->LOCAL_ID;
  }

  CCommentLogImpl m_store;
};

TEST_F(CommentStoreTest, CommentsOfALoopComeByFrameWithFrameZeroFirstAndNewestFirstWithinAFrame) {
  // The rows go in out of order, so neither insertion order nor date alone gives the expected
  // list: frame 0 with 200 then 50, followed by frame 3 with 300 then 100.
  const ULONG onFrame3Old = Store(Comment(4, 3, 100));
  const ULONG onLoopOld = Store(Comment(4, 0, 50));
  const ULONG onFrame3New = Store(Comment(4, 3, 300));
  const ULONG onLoopNew = Store(Comment(4, 0, 200));
  // Newer than all of loop 4's comments, so a query that forgot the loop would return this one as
  // the newest or count 5.
  Store(Comment(5, 0, 400));

  auto comments = std::make_shared<CCommentItemArray>();
  m_store.GetAllCommentsForLoop(4, comments);
  EXPECT_EQ(zbtest::LocalIdsOf(*comments), (std::vector<ULONG>{onLoopNew, onLoopOld, onFrame3New, onFrame3Old}));
  ULONG count = 0;
  m_store.GetCommentsCount(4, count);
  EXPECT_EQ(count, 4u);

  auto newest = std::make_shared<CCommentItem>();
  m_store.GetMostRecentCommentForLoop(4, newest);
  EXPECT_EQ(newest->LOCAL_ID, onFrame3New);
  // The same item is filled again: frame 0's newest is 200, although the loop's newest is 300 on
  // frame 3.
  m_store.GetMostRecentCommentForFrame(4, 0, newest);
  EXPECT_EQ(newest->LOCAL_ID, onLoopNew);
}

TEST_F(CommentStoreTest, TheMostRecentCommentOfALoopWithoutCommentsLeavesTheItemUntouched) {
  Store(Comment(5, 0, 400));
  auto item = Comment(9, 9, 9, "untouched");
  item->LOCAL_ID = 99;
  const CCommentItem before(*item);
  m_store.GetMostRecentCommentForLoop(4, item);
  // Loop 5 does have a comment, but on frame 0, so this call shows that the frame is part of the
  // condition.
  m_store.GetMostRecentCommentForFrame(5, 1, item);
  EXPECT_TRUE(item->Equals(before));
}

TEST_F(CommentStoreTest, CreationQueuesUnderTheLoopFrameAndCommentIdsThenFires) {
  // The next row id is 230.
  Sql("INSERT INTO ZB_TAB_COMMENTS(LOCAL_ID, LOOP_ID) VALUES(229, 1)");
  auto comment = Comment(4, 17, 1000);
  m_store.CreateComment(comment, true);
  EXPECT_EQ(comment->LOCAL_ID, 230u);
  // The key is made of the loop, frame and new local id. The request is queued before the event
  // fires.
  EXPECT_EQ(journal, (Journal{"queue /CommentItem/CreateComment/4/17/230", "CommentCreated(4,17,230)"}));

  // The request's parts share their own copy of the comment.
  comment->FRAME_ID = 99;
  // Both parts still carry frame 17, not the 99 set above, and the service id 902 does not reach
  // the caller's item, whose COMMENT_ID stays 0.
  EXPECT_EQ(RunRequest(0),
            (Journal{"remote.CreateCommentEx comment 230/4/17/902", "local.UpdateCommentEx comment 230/4/17/902"}));
  EXPECT_EQ(comment->COMMENT_ID, 0u);
}

TEST_F(CommentStoreTest, WithReplicationOffACommentIsOnlyStored) {
  // A refusing queue proves the point: were admission asked for, the calls below would fail with
  // 1110.
  RecordingQueue()->admits = false;
  const ULONG id = Store(Comment(4, 17, 1000));
  m_store.RemoveComment(id, false);
  Store(Comment(4, 17, 1000));
  // Two creations and one removal leave one row.
  EXPECT_EQ(Count("SELECT COUNT(*) FROM ZB_TAB_COMMENTS"), 1);
  EXPECT_TRUE(journal.empty());
  EXPECT_EQ(RecordingQueue()->admissionChecks, 0);
}

TEST_F(CommentStoreTest, RemovalIsKeyedByTheLocalIdAndCarriesTheServiceIds) {
  // Local loop 4 is 777 on the service, and the request must carry the latter.
  StoreLoopRow(4, 777);
  struct Row {
    const char* name;
    ULONG serverCommentId;
    const char* remote;
  } rows[] = {
      {"sent to the service", 555, "remote.RemoveCommentEx 777 555"},
      {"never sent: server id 0", 0, "remote.RemoveCommentEx 777 0"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    journal.clear();
    // Emptied each round so that RunRequest(0) plays this round's request and not the previous
    // one.
    RecordingQueue()->requests.clear();
    auto comment = Comment(4, 17, 1000);
    comment->COMMENT_ID = row.serverCommentId;
    const ULONG id = Store(comment);

    m_store.RemoveComment(id, true);
    // The key uses the local id because the server id can be 0, which unsent comments share.
    const std::string key = "/CommentItem/RemoveComment/" + std::to_string(id);
    EXPECT_EQ(journal, (Journal{"queue " + key, "CommentRemoved(4,17," + std::to_string(id) + ")"}));
    EXPECT_EQ(RunRequest(0), (Journal{row.remote}));
    EXPECT_EQ(Count("SELECT COUNT(*) FROM ZB_TAB_COMMENTS"), 0);
  }
}

TEST_F(CommentStoreTest, AMissingCommentGives1041) {
  auto comment = std::make_shared<CCommentItem>();
  ULONG localId = 0;
  const CServiceException missing = ServiceFailureOf([&] { m_store.GetCommentById(8, comment); });
  EXPECT_EQ(missing.code, 1041);
  EXPECT_EQ(missing.message, "Invalid Comment Id");
  // The first line is the store's own, with the id; the second comes from LoggedCall.
  EXPECT_EQ(log.Texts(), (std::vector<std::string>{"Failed to get local Comment Item, CommentId: 8",
                                                   "ServiceException: 1041 - Invalid Comment Id"}));

  EXPECT_EQ(ServiceFailureOf([&] { m_store.RemoveComment(8, true); }).code, 1041);
  log.Clear();
  EXPECT_EQ(ServiceFailureOf([&] { m_store.GetLocalCommentId(4, 555, localId); }).code, 1041);
  // The log was cleared just before, so this shows that the server id lookup adds no line of its
  // own.
  EXPECT_TRUE(log.Lines().empty());
  EXPECT_TRUE(journal.empty());
}

TEST_F(CommentStoreTest, ServerIdsTranslateToLocalOnesWithinTheLoop) {
  auto comment = Comment(4, 17, 1000);
  comment->COMMENT_ID = 555;
  const ULONG id = Store(comment);
  ULONG localId = 0;
  m_store.GetLocalCommentId(4, 555, localId);
  EXPECT_EQ(localId, id);
  // The same server id asked for under another loop is not found, even though the comment exists
  // in loop 4.
  EXPECT_EQ(ServiceFailureOf([&] { m_store.GetLocalCommentId(5, 555, localId); }).code, 1041);
}

// The request needs the loop's service id; a removal that cannot queue it
// keeps the comment, so the call that failed changed nothing.
TEST_F(CommentStoreTest, RemovingACommentOfAnUnstoredLoopFailsAndKeepsTheComment) {
  const ULONG id = Store(Comment(4, 17, 1000));
  // The loop lookup fails after the DELETE has run but before the commit, so the row comes back
  // and the count below is still 1.
  EXPECT_EQ(ServiceFailureOf([&] { m_store.RemoveComment(id, true); }).code, 1001);
  EXPECT_EQ(Count("SELECT COUNT(*) FROM ZB_TAB_COMMENTS"), 1);
  EXPECT_TRUE(journal.empty());
}

TEST_F(CommentStoreTest, AnEditStaysLocalWhateverTheFlag) {
  const ULONG id = Store(Comment(4, 17, 1000));
  for (bool replicate : {true, false}) {
    auto edited = Comment(4, 17, 2000, replicate ? "edited" : "edited again");
    edited->LOCAL_ID = id;
    // The service id changes along with the text and date, so the comparison below covers the
    // whole row.
    edited->COMMENT_ID = 555;
    m_store.UpdateComment(edited, replicate);
    auto read = std::make_shared<CCommentItem>();
    m_store.GetCommentById(id, read);
    EXPECT_TRUE(read->Equals(*edited));
  }
  EXPECT_TRUE(journal.empty());
  EXPECT_EQ(RecordingQueue()->admissionChecks, 0);

  auto missing = Comment(4, 17, 1000);
  missing->LOCAL_ID = 99;
  m_store.UpdateComment(missing, true);
  // One line in all: the two successful edits logged nothing, and the missing comment is logged
  // without an exception.
  EXPECT_EQ(log.Lines().size(), 1u);
  EXPECT_EQ(log.Lines().front().text.rfind("Failed to update local Comment Item, Object ", 0), 0u);
}

TEST_F(CommentStoreTest, ARefusedChangeFailsOfflineBeforeItWritesAnything) {
  // With the loop and the comment both stored, admission is the one reason left for the removal to
  // fail.
  StoreLoopRow(4, 777);
  const ULONG id = Store(Comment(4, 17, 1000));
  RecordingQueue()->admits = false;
  EXPECT_EQ(ServiceFailureOf([&] { m_store.CreateComment(Comment(4, 17, 2000), true); }).code, 1110);
  EXPECT_EQ(ServiceFailureOf([&] { m_store.RemoveComment(id, true); }).code, 1110);
  EXPECT_EQ(Count("SELECT COUNT(*) FROM ZB_TAB_COMMENTS"), 1);
  // One line for each refused call, as both ask for admission inside LoggedCall.
  EXPECT_EQ(log.Count("ServiceException: 1110 - This action cannot be performed offline. Make sure you are "
                      "connected to the Internet."),
            2);
  EXPECT_TRUE(journal.empty());
}

TEST_F(CommentStoreTest, DeletionsByLoopAndFrameTakeOnlyTheirComments) {
  Store(Comment(4, 17, 1));
  Store(Comment(4, 18, 1));
  Store(Comment(5, 17, 1));
  m_store.DeleteAllCommentsForFrame(4, 17);
  // Only the comment on frame 17 of loop 4 goes; the one on frame 17 of loop 5 stays, so two of
  // three are left.
  EXPECT_EQ(Count("SELECT COUNT(*) FROM ZB_TAB_COMMENTS"), 2);
  m_store.DeleteAllCommentsForLoop(4);
  EXPECT_EQ(Count("SELECT COUNT(*) FROM ZB_TAB_COMMENTS WHERE LOOP_ID = 5"), 1);
  // Together with the line above, this shows that the single row left is loop 5's.
  EXPECT_EQ(Count("SELECT COUNT(*) FROM ZB_TAB_COMMENTS"), 1);
}

TEST_F(CommentStoreTest, EveryDatabaseFailureSurfacesAsItsSqliteCodeAndMessage) {
  // With the table gone each statement on it fails. The replicated calls get that far because the
  // queue admits changes unless a test says otherwise.
  Sql("DROP TABLE ZB_TAB_COMMENTS");
  auto comment = Comment(4, 17, 1000);
  ULONG count = 0;
  ExpectDatabaseFailures({
      {"GetAllCommentsForLoop", [&] { m_store.GetAllCommentsForLoop(4, std::make_shared<CCommentItemArray>()); }},
      {"GetCommentsCount", [&] { m_store.GetCommentsCount(4, count); }},
      {"GetMostRecentCommentForLoop", [&] { m_store.GetMostRecentCommentForLoop(4, comment); }},
      {"GetMostRecentCommentForFrame", [&] { m_store.GetMostRecentCommentForFrame(4, 17, comment); }},
      {"GetCommentById", [&] { m_store.GetCommentById(1, comment); }},
      {"GetLocalCommentId", [&] { m_store.GetLocalCommentId(4, 1, count); }},
      {"DeleteAllCommentsForLoop", [&] { m_store.DeleteAllCommentsForLoop(4); }},
      {"DeleteAllCommentsForFrame", [&] { m_store.DeleteAllCommentsForFrame(4, 17); }},
      {"UpdateComment", [&] { m_store.UpdateComment(comment, true); }},
      {"CreateComment", [&] { m_store.CreateComment(comment, true); }},
      {"RemoveComment", [&] { m_store.RemoveComment(1, true); }},
  });
}

}  // namespace
