#include "stores/StoreChange.h"

#include <utility>

#include "base/ProcessLogger.h"
#include "requests/ReplicationQueueInterface.h"
#include "storage/sql/Connection.h"
#include "storage/sql/SQLException.h"
#include "stores/StoreSupport.h"

namespace stores {

namespace {

// The outermost change that holds the calling thread's transaction.
thread_local CStoreChange* t_current = nullptr;

// SQLite ends a transaction by itself after some failures (a full disk, an
// I/O error) even when the store goes on past them; what it writes next
// would then commit statement by statement. Such a change goes no further.
void RequireOpenTransaction(const Connection& connection) {
  if (!connection.inTransaction()) throw SQLException(SQLITE_ABORT);
}

}  // namespace

CStoreChange::CStoreChange() : m_outer(t_current) {
  if (m_outer) return;
  std::shared_ptr<Connection> connection = GetConnection();
  // Inside a transaction that is not ours, the writes are that
  // transaction's to keep or undo.
  if (connection->inTransaction()) return;
  m_transaction = std::make_unique<WriteTransaction>(*connection);
  m_connection = std::move(connection);
  t_current = this;
}

CStoreChange::~CStoreChange() {
  if (t_current == this) t_current = nullptr;
  if (m_committed || !m_transaction) return;
  // The rollback first: an undo step may look at the rows.
  m_transaction.reset();
  for (auto undo = m_undo.rbegin(); undo != m_undo.rend(); ++undo) {
    try {
      (*undo)();
    } catch (...) {
      // An image that cannot be taken out again stays as a cached file of
      // no photo, which eviction or a later put of the same key replaces.
      GetProcessLogger()->Warning("A change that was undone left a cached image behind");
    }
  }
}

void CStoreChange::Commit() {
  if (m_outer || !m_transaction) {
    m_committed = true;
    return;
  }
  RequireOpenTransaction(*m_connection);
  m_transaction->Commit();
  m_committed = true;
  t_current = nullptr;
  // Queued only now: the replication thread must never run a request whose
  // item a rollback could still take away.
  for (Stashed& request : m_requests) request.queue->AddStashedRequest(request.key, request.executor, request.row);
  m_requests.clear();
}

CStoreChange* CStoreChange::Current() { return t_current; }

void CStoreChange::Queue(IReplicationQueue& queue, KeyedRequest request) {
  if (m_outer) {
    m_outer->Queue(queue, std::move(request));
    return;
  }
  ReplicationExecutor executor = MakeReplicationExecutor(std::move(request.request));
  if (!m_transaction) {
    queue.AddRequest(request.key, executor);
    return;
  }
  RequireOpenTransaction(*m_connection);
  const StashRowId row = queue.StashRequest(executor);
  m_requests.push_back({&queue, std::move(request.key), std::move(executor), row});
}

void CStoreChange::UndoWith(std::function<void()> undo) {
  if (m_outer) {
    m_outer->UndoWith(std::move(undo));
    return;
  }
  if (m_transaction) m_undo.push_back(std::move(undo));
}

}  // namespace stores
