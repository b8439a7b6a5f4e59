// CStoreChange: one change of the user's as one write transaction on the
// calling thread's connection. The item's rows and the stash rows of the
// requests it queues commit together or not at all, so a process killed at
// any moment keeps both or neither, and a call that reports failure leaves
// nothing behind. What the change does outside the database follows its
// end: the requests join the queue only once the commit succeeded, and the
// images it copied into a cache are taken out again when it is undone.
//
// A change begun while another is open on the thread joins it, and the
// outer one alone commits; one begun inside a transaction that is not a
// store change (the replication thread's end of a request) writes within
// that transaction and queues its requests at once, as a store outside any
// change does.
//
// Thread rules: one thread, the one that made it. QueueRequest
// (stores/StoreSupport.h) finds the open one through Current.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "requests/ReplicationExecutor.h"
#include "requests/RequestCatalogue.h"
#include "requests/RequestStashInterface.h"

class Connection;
class IReplicationQueue;
class WriteTransaction;

namespace stores {

class CStoreChange {
 public:
  // Begins the transaction (BEGIN IMMEDIATE, waiting while another
  // connection writes), or joins the one open on the thread. Throws
  // SQLException when it cannot begin.
  CStoreChange();
  CStoreChange(const CStoreChange&) = delete;
  CStoreChange& operator=(const CStoreChange&) = delete;
  // Undoes a change not committed: the transaction is rolled back, its
  // requests are dropped and its undo steps run, newest first. Never throws.
  ~CStoreChange();

  // Commits, then queues the requests in the order they were stashed.
  // Throws SQLException when the commit fails; the destructor then undoes
  // the change. A joined change commits nothing: the outer one does.
  void Commit();

  // The outermost change open on the calling thread; null when there is
  // none, or when its writes go into a transaction it did not begin.
  static CStoreChange* Current();

  // Writes the request's stash row now, inside the transaction (throws
  // SQLException when it cannot), and queues it once the change commits.
  void Queue(IReplicationQueue& queue, KeyedRequest request);
  // Runs `undo` if the change is undone: a step outside the database, such
  // as an image copied into a cache, that the rollback cannot take back.
  void UndoWith(std::function<void()> undo);

 private:
  struct Stashed {
    IReplicationQueue* queue;
    std::string key;
    ReplicationExecutor executor;
    StashRowId row;
  };

  // The change this one joined; null for the outermost.
  CStoreChange* const m_outer;
  // Only the outermost one that began the transaction holds it.
  std::shared_ptr<Connection> m_connection;
  std::unique_ptr<WriteTransaction> m_transaction;
  bool m_committed = false;
  std::vector<Stashed> m_requests;
  std::vector<std::function<void()>> m_undo;
};

}  // namespace stores
