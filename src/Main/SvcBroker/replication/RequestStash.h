// CRequestStash: keeps the queued requests across a stop or a crash. Each
// request writes one row of ZB_TAB_REQUEST_STASH through its stash part: its
// kind and the ids (or the ticket) it needs. The replica manager writes the
// row when the request is queued (WriteRow) and deletes it when the request
// has ended (EraseRows), so a change the user was told is saved is on the
// service or in this table at every moment. At the next start LoadAll
// rebuilds every row into a full request, taking the item's fields and image
// files again from the store and the caches (CRequestLoader), and queues
// them in the order they were saved, which is the old queue order; each
// keeps its row until it ends.
//
// The kind names and the row form are in users' databases already and never
// change.
//
// Rows are written and deleted on the calling thread's connection: the main
// thread's for the stores' changes and at start and stop, the replication
// thread's for the requests it ends.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "replication/ReplicationQueueItem.h"
#include "requests/ReplicationExecutor.h"
#include "requests/RequestStashInterface.h"
#include "storage/sql/SQLException.h"
#include "win32/WinTypes.h"

class CReplicaManager;

// The kinds of the rows (REQUEST_ID), compared exactly.
namespace stash_kind {
constexpr char kCreateLoop[] = "CreateLoop";
constexpr char kUpdateLoop[] = "UpdateLoop";
constexpr char kRemoveLoop[] = "RemoveLoop";
constexpr char kRemoveLoopSubscription[] = "RemoveLoopSubscription";
constexpr char kSubscribeLoop[] = "SubscribeLoop";
constexpr char kCreateFrame[] = "CreateFrame";
constexpr char kUpdateFrame[] = "UpdateFrame";
constexpr char kRemoveFrame[] = "RemoveFrame";
constexpr char kSetThumbnailImage[] = "SetThumbnailImage";
constexpr char kSetFrameImage[] = "SetFrameImage";
constexpr char kCreateComment[] = "CreateComment";
constexpr char kRemoveComment[] = "RemoveComment";
constexpr char kRemoveSubscriber[] = "RemoveSubscriber";
}  // namespace stash_kind

class CRequestStash final : public IRequestStash {
 public:
  CRequestStash() = default;
  // One for a run of the request whose row is `running` (0: it has none).
  struct RunningRow {
    StashRowId row;
  };
  explicit CRequestStash(RunningRow running) : m_running(running.row) {}
  CRequestStash(const CRequestStash&) = delete;
  CRequestStash& operator=(const CRequestStash&) = delete;

  // IRequestStash: each saves its row under its own name; none throws.
  void CreateLoop(ULONG loopId) override;
  void UpdateLoop(ULONG loopId) override;
  void RemoveLoop(ULONG serverLoopId) override;
  void RemoveLoopSubscription(ULONG serverLoopId) override;
  void SubscribeLoop(const std::string& ticket) override;
  void CreateFrame(ULONG loopId, ULONG frameId) override;
  void UpdateFrame(ULONG loopId, ULONG frameId) override;
  void RemoveFrame(ULONG serverLoopId, ULONG serverFrameId) override;
  void SetThumbnailImage(ULONG loopId, ULONG frameId) override;
  void SetFrameImage(ULONG loopId, ULONG frameId) override;
  void CreateComment(ULONG loopId, ULONG commentId) override;
  void RemoveComment(ULONG serverLoopId, ULONG serverCommentId) override;
  void RemoveSubscriber(ULONG serverLoopId, ULONG serverMemberId) override;
  // Deletes the running row in one transaction with `lastWrites` on the
  // calling thread's connection; the events they post wait for its commit.
  // Throws SQLException when the transaction cannot begin or commit.
  void EndWith(const std::function<void()>& lastWrites) override;

  // Whether EndWith deleted the running row.
  bool RowEnded() const { return m_ended; }

  // Inserts one row; its id, or 0 when none was written. Never throws: a
  // row that cannot be written is logged, so that a stop still saves the
  // other requests.
  static StashRowId Save(const std::string& kind, ULONG value1, ULONG value2, const std::string& text = std::string());

  // Writes the row of the request `executor` runs, through its stash part
  // alone, on the calling thread's connection; the row's id, or 0 for a kind
  // without a stash part. Throws SQLException when the row cannot be
  // written, so that a change whose request would not outlive a crash is
  // undone with it.
  static StashRowId WriteRow(const ReplicationExecutor& executor);
  // WriteRow for a request queued on its own: 0 when the row could not be
  // written, which is logged. Never throws.
  static StashRowId TryWriteRow(const ReplicationExecutor& executor);
  // Deletes the rows (0s are passed over) in one statement. Never throws: a
  // row left behind is logged, and only costs its request being sent again
  // after the next start.
  static void EraseRows(const std::vector<StashRowId>& rows);

  // Rebuilds every row but those of requests `queue` holds already and
  // queues the requests into `queue`, oldest first, each with its row, before
  // the requests queued in this run; rows that cannot be rebuilt, and rows a later one of
  // the same key stands for, are deleted (no statement at all when there is
  // none). A database failure (reading the rows, looking an item up,
  // deleting the rows) throws CServiceException with the database's code
  // and text, after its own log line; then nothing is queued and every row
  // stays for the next start. The form the replica manager takes as its
  // StashedRequestLoader.
  static void LoadAll(CReplicaManager& queue);

 private:
  // One that notes the id of the row it writes in `written`, and the
  // failure that kept it from writing it in `failure`.
  CRequestStash(StashRowId* written, std::optional<SQLException>* failure) : m_written(written), m_failure(failure) {}
  // Writes one row: through Save for a stop; noted, or its failure noted,
  // for WriteRow.
  void Write(const std::string& kind, ULONG value1, ULONG value2, const std::string& text = std::string());
  // Inserts one row; its id. Throws SQLException.
  static StashRowId Insert(const std::string& kind, ULONG value1, ULONG value2, const std::string& text);

  StashRowId* const m_written = nullptr;
  std::optional<SQLException>* const m_failure = nullptr;
  const StashRowId m_running = 0;
  bool m_ended = false;
};
