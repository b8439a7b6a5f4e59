// CLoopManagerImpl: the loop store. Every read and write of ZB_TAB_LOOP, the
// removal of a loop with its frames, comments and members, the record of the
// last created and last removed local loop id in the registry, and, for a
// change a client makes (replicate on), the admission check, the loop event
// and the replication request that carries the change to the service.
//
// Ids are local ids (LOCAL_ID, the row id) unless named "server" (LOOP_ID,
// 0 while the loop is not on the service). Lists append to the array they
// are given, in row order, without emptying it first.
//
// Failures are CServiceException: 1001 for a loop that is not stored, 1110
// when the queue refuses a change, or the SQLite code and text of a
// database failure. The calls that reach the service at once (ServerCall.h)
// add 1003 for a loop the service does not know yet, 1004 for a loop that
// is still loading, and 1101, 1131 and 1132 for the server side's failures.
//
// No state: construct one anywhere, for one call or many. Any thread, each
// call on that thread's connection; events are fired only by calls with
// replicate on and by the now-playing operations, which the COM (main)
// thread alone makes. CreateLoop and RemoveLoop each take the process-wide
// loop-contents lock (LoopContentsMutex, StoreSupport.h) for their local
// step: the choice of a new loop's id, its row and the id record are one
// step, as are the removal of a loop's contents, its row and the record, so
// two threads never pick the same id and a loop the replication thread
// removes never frees its id for the next one. Their events fire and their
// requests are queued after the lock is let go. The server calls wait for
// the network on the calling thread.
#pragma once

#include <memory>
#include <string>

#include "model/LoopArray.h"
#include "model/LoopItem.h"
#include "model/StringObjectArray.h"
#include "win32/WinTypes.h"

class CServerProxy;

class CLoopManagerImpl {
 public:
  // LOOP_TYPE of a loop the user created and owns; joined loops and loops
  // from the service carry another type.
  static constexpr SHORT kOwnLoopType = 1;
  // A loop changed less than this many seconds ago is taken to be still
  // loading its frames.
  static constexpr LONGLONG kSettlingSeconds = 5;

  CLoopManagerImpl() = default;
  virtual ~CLoopManagerImpl();

  // Lists, ordered by CREATION_DATE (recent loops: MODIFIED_DATE, newest
  // first).
  void GetAllLoops(const std::shared_ptr<CLoopArray>& loops);
  // The user's own loops and every shareable loop.
  void GetShareableLoops(const std::shared_ptr<CLoopArray>& loops);
  void GetLoopsByType(SHORT type, const std::shared_ptr<CLoopArray>& loops);
  void GetLoopsByCategory(const std::string& category, const std::shared_ptr<CLoopArray>& loops);
  void GetNowPlayingLoops(const std::shared_ptr<CLoopArray>& loops);
  void GetRecentLoops(const std::shared_ptr<CLoopArray>& loops);
  // Each distinct category once, in text order; a NULL and an empty
  // category are two entries, both empty texts (NULL first).
  void GetLoopCategories(const std::shared_ptr<CStringObjectArray>& categories);

  // Counts; `count` keeps its value when the query returns no row.
  void GetLoopCount(ULONG& count);
  void GetLoopCountByType(SHORT type, ULONG& count);
  void GetLoopCountByCategory(const std::string& category, ULONG& count);
  void GetNowPlayingLoopsCount(ULONG& count);

  // Resets `loop` and fills it from the row; 1001 (logged) when not stored.
  void GetLoopById(ULONG loopId, const std::shared_ptr<CLoopItem>& loop);
  // 1001 when the loop is not stored, without a log line.
  void GetRemoteLoopId(ULONG loopId, ULONG& serverLoopId);
  // 1003 when no loop has that server id, without a log line.
  void GetLocalLoopId(ULONG serverLoopId, ULONG& loopId);

  // Stores `loop` and sets its LOCAL_ID. An insert that stores nothing is
  // logged and not reported. With or without replicate, the new id is
  // recorded as the newest loop's.
  void CreateLoop(const std::shared_ptr<CLoopItem>& loop, bool replicate);
  // Writes every field but LOOP_ID; 1001 when the loop is not stored.
  void UpdateLoop(const std::shared_ptr<CLoopItem>& loop, bool replicate);
  // Removes the loop's frames, comments and members, then the loop; each
  // of the three may fail without stopping the rest. A loop that is not
  // stored is not an error: nothing happens. With replicate, the user's
  // own loop is deleted on the service and any other is left.
  void RemoveLoop(ULONG loopId, bool replicate);

  // Local flags and grouping: no admission check and no request. The
  // now-playing changes fire loop events; the category fires nothing. Each
  // throws 1001 when it changes no row (for the "all" forms: an empty table).
  void SetNowPlaying(ULONG loopId, bool nowPlaying);
  void SetNowPlayingAll(bool nowPlaying);
  void PlayAllLoops();
  void HideAllLoops();
  void SetCategory(ULONG loopId, const std::string& category);

  // Moves the loop's MODIFIED_DATE to now; false, logged, when the loop is
  // not stored or the database fails. Never throws a database failure.
  bool TouchModifiedDate(ULONG loopId);

  // Queues an invitation to the loop for each recipient (e-mail texts, in
  // order) after the admission check; with no recipient nothing is queued.
  // Passes every failure on unlogged.
  void SendInvitation(ULONG loopId, const std::string& firstName, const std::string& lastName, const std::string& email,
                      const std::string& message, const std::shared_ptr<CStringObjectArray>& recipients);
  // Queues the join of a loop by its ticket after the admission check. The
  // ticket admits anyone to the loop: it is never logged.
  void SubscribeLoop(const std::string& ticket);

  // Immediate server calls. The ticket with which others may join the loop,
  // and the loop's web link (the answer's text and its link address), as
  // the service sends them. A loop never uploaded fails with 1003 before
  // anything is sent.
  void GetLoopTicket(ULONG loopId, std::string& ticket);
  void GetWebLink(ULONG loopId, std::string& webLink, std::string& link);
  // Replaces the local copy of the loop by the service's: its row (keeping
  // the local now-playing flag, type, category and owner) with a posted
  // LoopUpdated, then its frames under new local ids without cached images,
  // its comments and its members, without events. Refuses before anything
  // is sent: 1004 while requests for the loop are queued or when it changed
  // less than kSettlingSeconds ago, 1001 when it is not stored, 1003 when
  // it has no server id. Nothing is undone: a failure after the row leaves
  // what was stored so far, and the comments and members are each fetched
  // as one unit whose failure ends it silently. Without `requireSettled`
  // the change date is not looked at: a loop the user has just joined is
  // filled at once, though its row is seconds old.
  void SynchronizeLoop(ULONG loopId, bool requireSettled = true);

  // How long ago the loop last changed, in seconds; negative for a date
  // ahead of `now`. Computed in 64 bits, so no date stored in the table can
  // make it wrap.
  static LONGLONG SecondsSinceModified(const CLoopItem& loop, LONGLONG now);

 private:
  // The id the next loop must be stored under, or 0 for the database's own
  // choice: the newest loop's id + 1 when the newest loop was the last one
  // removed, so that its id is never handed out again.
  static ULONG ChooseExplicitLoopId();
  // Writes one value of the id record when its key exists.
  static void RecordLoopId(const char* valueName, ULONG loopId);
  // The three removals that go before the loop's row; each failure is
  // logged and passed over.
  static void RemoveLoopContents(ULONG loopId);
  // SynchronizeLoop's refusals; the loop as stored when it may go on.
  std::shared_ptr<CLoopItem> LoadLoopToSynchronize(ULONG loopId, bool requireSettled);
  // SynchronizeLoop's steps after the refusals, on one connection.
  void StoreServerLoop(CServerProxy& proxy, const CLoopItem& local);
  static void StoreServerFrames(CServerProxy& proxy, const CLoopItem& local);
  static void StoreServerComments(CServerProxy& proxy, const CLoopItem& local);
  static void StoreServerMembers(CServerProxy& proxy, const CLoopItem& local);
};
