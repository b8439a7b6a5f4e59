// CCommentLogImpl: the comment store. Every read and write of
// ZB_TAB_COMMENTS and, for a comment a client creates or removes (replicate
// on), the admission check, the comment event and the replication request.
// A comment names its loop and frame by their local ids; COMMENT_ID is the
// service's id, 0 until the service has the comment.
//
// Failures are CServiceException: 1041 for a comment that is not stored,
// 1110 when the queue refuses a change, or the SQLite code and text of a
// database failure.
//
// No state: construct one anywhere. Any thread, each call on that thread's
// connection; events are fired only by calls with replicate on, which the
// COM (main) thread alone makes. CreateComment runs whole under the
// process-wide loop-contents lock (LoopContentsMutex, StoreSupport.h), from
// its row to its queued request, so a loop removal on the replication
// thread either takes the new comment with it or waits until it is complete.
#pragma once

#include <memory>

#include "model/CommentItem.h"
#include "model/CommentItemArray.h"
#include "win32/WinTypes.h"

class CCommentLogImpl {
 public:
  CCommentLogImpl() = default;
  virtual ~CCommentLogImpl();

  // Appends the loop's comments: frame 0 first, then by frame id, newest
  // first within a frame.
  void GetAllCommentsForLoop(ULONG loopId, const std::shared_ptr<CCommentItemArray>& comments);
  // `count` keeps its value when the query returns no row.
  void GetCommentsCount(ULONG loopId, ULONG& count);
  // The newest comment fills `comment` (without a reset); with none,
  // `comment` is left as it was, which is no error.
  void GetMostRecentCommentForLoop(ULONG loopId, const std::shared_ptr<CCommentItem>& comment);
  void GetMostRecentCommentForFrame(ULONG loopId, ULONG frameId, const std::shared_ptr<CCommentItem>& comment);
  // Resets `comment` and fills it; 1041 (logged) when not stored.
  void GetCommentById(ULONG commentId, const std::shared_ptr<CCommentItem>& comment);
  // 1041 when the loop has no comment with that server id, without a log line.
  void GetLocalCommentId(ULONG loopId, ULONG serverCommentId, ULONG& commentId);
  void DeleteAllCommentsForLoop(ULONG loopId);
  void DeleteAllCommentsForFrame(ULONG loopId, ULONG frameId);

  // Writes every column of the stored comment. The same with replicate on or
  // off: an edit stays local, and nothing is fired or queued. A comment that
  // is not stored is logged and not reported.
  void UpdateComment(const std::shared_ptr<CCommentItem>& comment, bool replicate);
  // Stores `comment` and sets its LOCAL_ID; its loop and frame are not
  // looked up. An insert that stores nothing is logged and not reported.
  void CreateComment(const std::shared_ptr<CCommentItem>& comment, bool replicate);
  // Deletes the comment (1041 when not stored). With replicate, the request
  // carries the service's ids read before the row went, and the comment's
  // loop must still be stored (1001 otherwise, after the row is gone and the
  // event fired).
  void RemoveComment(ULONG commentId, bool replicate);
};
