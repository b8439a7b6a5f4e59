/*
 * Runs the SQL behind the comment store and, for replicated creations and removals, ties the row
 * change to a queued request. Lookups and bulk deletions are single statements wrapped in
 * DatabaseCall or LoggedCall, which differ in what reaches the log. CreateComment and
 * RemoveComment check admission first, then work inside a CStoreChange, so that the row and its
 * request stand or fall together at Commit. Events are fired after the commit. RemoveComment also
 * reads the loop store, because the request needs the service's loop id while the row holds the
 * local one.
 */
#include "stores/CommentLogImpl.h"

#include "base/ProcessLogger.h"
#include "stores/BrokerEvents.h"
#include "stores/LoopManagerImpl.h"
#include "stores/StoreChange.h"
#include "stores/StoreSupport.h"

using namespace stores;

namespace {

const char kSelectForLoop[] = "SELECT * FROM ZB_TAB_COMMENTS WHERE LOOP_ID = ? ORDER BY FRAME_ID, CREATION_DATE DESC";
const char kCountForLoop[] = "SELECT COUNT(*) FROM ZB_TAB_COMMENTS WHERE LOOP_ID = ?";
const char kSelectNewestForLoop[] = "SELECT * FROM ZB_TAB_COMMENTS WHERE LOOP_ID = ? ORDER BY CREATION_DATE DESC";
const char kSelectNewestForFrame[] =
    "SELECT * FROM ZB_TAB_COMMENTS WHERE LOOP_ID = ? AND FRAME_ID = ? ORDER BY CREATION_DATE DESC";
const char kSelectById[] = "SELECT * FROM ZB_TAB_COMMENTS WHERE LOCAL_ID = ?";
const char kSelectLocalId[] = "SELECT LOCAL_ID FROM ZB_TAB_COMMENTS WHERE LOOP_ID = ? AND COMMENT_ID = ?";
const char kDeleteForLoop[] = "DELETE FROM ZB_TAB_COMMENTS WHERE LOOP_ID = ?";
const char kDeleteForFrame[] = "DELETE FROM ZB_TAB_COMMENTS WHERE LOOP_ID = ? AND FRAME_ID = ?";
const char kUpdate[] =
    "UPDATE ZB_TAB_COMMENTS SET COMMENT_ID=?, LOOP_ID=?, FRAME_ID=?, AUTHOR_NAME=?, COMMENT_TEXT=?, "
    "CREATION_DATE=? WHERE LOCAL_ID=?";
const char kInsert[] =
    "INSERT INTO ZB_TAB_COMMENTS(COMMENT_ID, LOOP_ID, FRAME_ID, AUTHOR_NAME, COMMENT_TEXT, CREATION_DATE) "
    "VALUES(?,?,?,?,?,?)";
const char kDelete[] = "DELETE FROM ZB_TAB_COMMENTS WHERE LOCAL_ID = ?";

// A full row ("SELECT *"), column by column in table order.
void ReadComment(const ResultSet& row, CCommentItem& comment) {
  // The indexes follow the table's column order, so a column added or moved in ZB_TAB_COMMENTS
  // must be matched here.
  comment.LOCAL_ID = static_cast<ULONG>(row.getInt(1));
  comment.COMMENT_ID = static_cast<ULONG>(row.getInt(2));
  comment.LOOP_ID = static_cast<ULONG>(row.getInt(3));
  comment.FRAME_ID = static_cast<ULONG>(row.getInt(4));
  comment.AUTHOR_NAME = row.getString(5);
  comment.COMMENT_TEXT = row.getString(6);
  comment.CREATION_DATE = row.getInt(7);
}

// The first row of a newest-first query fills `comment`; no row leaves it.
template <typename... Values>
void ReadNewest(const std::shared_ptr<CCommentItem>& comment, const char* sql, const Values&... values) {
  DatabaseCall([&] {
    std::shared_ptr<ResultSet> rows = Query(sql, values...);
    // The SQL sets no limit; just the first row is fetched, and ORDER BY CREATION_DATE DESC makes
    // that the newest.
    if (rows->next()) ReadComment(*rows, *comment);
  });
}

}  // namespace

CCommentLogImpl::~CCommentLogImpl() = default;

void CCommentLogImpl::GetAllCommentsForLoop(ULONG loopId, const std::shared_ptr<CCommentItemArray>& comments) {
  DatabaseCall([&] { QueryList<CCommentItem>(*comments, ReadComment, kSelectForLoop, loopId); });
}

void CCommentLogImpl::GetCommentsCount(ULONG loopId, ULONG& count) {
  DatabaseCall([&] { QueryCount(count, kCountForLoop, loopId); });
}

void CCommentLogImpl::GetMostRecentCommentForLoop(ULONG loopId, const std::shared_ptr<CCommentItem>& comment) {
  ReadNewest(comment, kSelectNewestForLoop, loopId);
}

void CCommentLogImpl::GetMostRecentCommentForFrame(ULONG loopId, ULONG frameId,
                                                   const std::shared_ptr<CCommentItem>& comment) {
  ReadNewest(comment, kSelectNewestForFrame, loopId, frameId);
}

void CCommentLogImpl::GetCommentById(ULONG commentId, const std::shared_ptr<CCommentItem>& comment) {
  // LoggedCall records the 1041 as well, so a missing comment leaves two log lines: the one below
  // with the id, then the exception's.
  LoggedCall([&] {
    QueryItem(
        *comment, ReadComment, ErrorCommentNotStored,
        [&] {
          GetProcessLogger()->Error("Failed to get local Comment Item, CommentId: %d", static_cast<int>(commentId));
        },
        kSelectById, commentId);
  });
}

void CCommentLogImpl::GetLocalCommentId(ULONG loopId, ULONG serverCommentId, ULONG& commentId) {
  // DatabaseCall rather than LoggedCall: a server id not yet known here is reported to the caller
  // without a log line.
  DatabaseCall([&] { QueryId(commentId, ErrorCommentNotStored, kSelectLocalId, loopId, serverCommentId); });
}

void CCommentLogImpl::DeleteAllCommentsForLoop(ULONG loopId) {
  DatabaseCall([&] { Execute(kDeleteForLoop, loopId); });
}

void CCommentLogImpl::DeleteAllCommentsForFrame(ULONG loopId, ULONG frameId) {
  DatabaseCall([&] { Execute(kDeleteForFrame, loopId, frameId); });
}

void CCommentLogImpl::UpdateComment(const std::shared_ptr<CCommentItem>& comment, bool /*replicate*/) {
  LoggedCall([&] {
    const CCommentItem& c = *comment;
    // The values are bound in the order of the question marks, so LOCAL_ID comes last for the
    // WHERE clause. A result of 0 means that no row has that id.
    if (Execute(kUpdate, c.COMMENT_ID, c.LOOP_ID, c.FRAME_ID, c.AUTHOR_NAME, c.COMMENT_TEXT, c.CREATION_DATE,
                c.LOCAL_ID) == 0) {
      GetProcessLogger()->Error("Failed to update local Comment Item, Object %s", DumpText(c).c_str());
    }
  });
}

void CCommentLogImpl::CreateComment(const std::shared_ptr<CCommentItem>& comment, bool replicate) {
  LoggedCall([&] {
    // Asked before anything is written, so a refusal (1110) leaves no row behind. Inside
    // LoggedCall, it is logged too.
    if (replicate) CheckAdmission();

    CStoreChange change;
    std::lock_guard<std::recursive_mutex> contentsLock(LoopContentsMutex());
    std::shared_ptr<Connection> connection = GetConnection();
    const CCommentItem& c = *comment;
    // Prepared on a connection held in a variable because the new row id must be asked of the same
    // connection that ran the insert.
    if (Prepare(*connection, kInsert, c.COMMENT_ID, c.LOOP_ID, c.FRAME_ID, c.AUTHOR_NAME, c.COMMENT_TEXT,
                c.CREATION_DATE)
            ->execute() == 0) {
      GetProcessLogger()->Error("Failed to create local Comment Item, Object %s", DumpText(c).c_str());
      return;
    }
    // `c` refers to the same object, so the request and the event below carry this new id. Setting
    // it any later would queue the request under the old one.
    comment->LOCAL_ID = static_cast<ULONG>(connection->getLastInsertRowId());
    if (replicate) QueueRequest(CreateCommentRequest(c));
    change.Commit();

    if (!replicate) return;
    // Fired after the commit, so a listener that reads the comment back finds its row.
    if (IBrokerEvents* broker = GetBrokerEvents()) broker->Fire_CommentCreated(c.LOOP_ID, c.FRAME_ID, c.LOCAL_ID);
  });
}

void CCommentLogImpl::RemoveComment(ULONG commentId, bool replicate) {
  LoggedCall([&] {
    if (replicate) CheckAdmission();

    CStoreChange change;
    auto comment = std::make_shared<CCommentItem>();
    // Read before the delete: the request and the event need the loop, frame and service ids,
    // which are gone with the row. A missing comment ends the call here with 1041.
    GetCommentById(commentId, comment);
    if (Execute(kDelete, commentId) == 0) {
      GetProcessLogger()->Error("Failed to delete local Comment Item, CommentId %d", static_cast<int>(commentId));
      return;
    }
    // A local removal needs no service ids, so it commits without looking up the loop and works
    // even when the loop is not stored.
    if (!replicate) {
      change.Commit();
      return;
    }
    auto loop = std::make_shared<CLoopItem>();
    // Translates the local loop id into the service's, for example 4 into 777. If the loop is not
    // stored this throws 1001 before the commit, and the delete above is undone.
    CLoopManagerImpl().GetLoopById(comment->LOOP_ID, loop);
    QueueRequest(RemoveCommentRequest(commentId, loop->LOOP_ID, comment->COMMENT_ID));
    change.Commit();

    if (IBrokerEvents* broker = GetBrokerEvents()) {
      broker->Fire_CommentRemoved(comment->LOOP_ID, comment->FRAME_ID, comment->LOCAL_ID);
    }
  });
}
