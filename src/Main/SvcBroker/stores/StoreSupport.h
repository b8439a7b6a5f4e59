// What every store operation does alike: reach the calling thread's
// connection through the store site, run one fixed SQL text with its values
// bound by position, turn a database failure into the CServiceException that
// clients see, check admission before a change that queues a request, fire
// the broker's events and queue requests. The stores hold no state, so all
// of it is plain functions.
//
// Thread rules: any thread; each call uses the calling thread's connection.
// Firing is for the main thread only (IBrokerEvents).
#pragma once

#include <algorithm>
#include <functional>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "base/ServiceException.h"
#include "requests/RequestCatalogue.h"
#include "storage/sql/Connection.h"
#include "storage/sql/SQLException.h"
#include "win32/WinTypes.h"

class CImageCacheManager;
class IBrokerEvents;

namespace stores {

// The program codes the stores throw, each with its one message. They reach
// clients as the help context of the COM error, so they never change.
enum EStoreError {
  ErrorLoopNotStored = 1001,         // "The Loop you requested is no longer available"
  ErrorRemoteLoopNotStored = 1003,   // "Invalid Remote Loop Id"
  ErrorLoopStillLoading = 1004,      // "Loop is still loading, try again later"
  ErrorFrameNotStored = 1011,        // "The Frame you requested is no longer available"
  ErrorRemoteFrameNotStored = 1014,  // "Invalid Remote Frame Id"
  ErrorSubscriberNotStored = 1021,   // "Invalid Subscriber Id"
  ErrorSubscriberNotCreated = 1022,  // "Failed to create local Subscriber item"
  ErrorCommentNotStored = 1041,      // "Invalid Comment Id"
  ErrorOffline = 1110,               // "This action cannot be performed offline..."
};

// The exception of `error`, with its message from the string table.
CServiceException StoreError(EStoreError error);

// The calling thread's connection. Throws SQLException 2, as the data source
// does for a thread without one, while no site or no data source exists.
std::shared_ptr<Connection> GetConnection();

// Binding by position from 1, by the item field's type: ids and dates as
// integers, the 16-bit fields as shorts, flags as booleans, texts as texts.
inline void BindValue(PreparedStatement& statement, int index, ULONG value) {
  statement.setInt(index, static_cast<int>(value));
}
inline void BindValue(PreparedStatement& statement, int index, LONG value) { statement.setInt(index, value); }
inline void BindValue(PreparedStatement& statement, int index, SHORT value) { statement.setShort(index, value); }
inline void BindValue(PreparedStatement& statement, int index, bool value) { statement.setBoolean(index, value); }
inline void BindValue(PreparedStatement& statement, int index, const std::string& value) {
  statement.setString(index, value);
}

// `sql` prepared on `connection` with `values` bound to its parameters in order.
template <typename... Values>
std::shared_ptr<PreparedStatement> Prepare(Connection& connection, const char* sql, const Values&... values) {
  std::shared_ptr<PreparedStatement> statement = connection.prepareStatement(sql);
  int index = 0;
  (BindValue(*statement, ++index, values), ...);
  return statement;
}

// Runs a statement that returns no rows on the calling thread's connection;
// the number of rows it changed.
template <typename... Values>
int Execute(const char* sql, const Values&... values) {
  std::shared_ptr<Connection> connection = GetConnection();
  return Prepare(*connection, sql, values...)->execute();
}

// Runs a query on the calling thread's connection. The rows must be gone
// before the thread closes its connection.
template <typename... Values>
std::shared_ptr<ResultSet> Query(const char* sql, const Values&... values) {
  std::shared_ptr<Connection> connection = GetConnection();
  return Prepare(*connection, sql, values...)->executeQuery();
}

// A COUNT(*) query: column 1 of its row into `count`; without a row `count`
// keeps its value.
template <typename... Values>
void QueryCount(ULONG& count, const char* sql, const Values&... values) {
  std::shared_ptr<ResultSet> rows = Query(sql, values...);
  if (rows->next()) count = static_cast<ULONG>(rows->getInt(1));
}

// Appends one new `Item`, filled by `read` from the row, per remaining row,
// in row order, stopping after `limit` items. An array that is full drops
// the rest, as its Add does.
template <typename Item, typename Array, typename Read>
void AppendRows(ResultSet& rows, Array& array, Read read, ULONG limit = ~ULONG{0}) {
  for (ULONG added = 0; added < limit && rows.next(); ++added) {
    auto item = std::make_unique<Item>();
    read(rows, *item);
    // An array grows by a few items at a time, copying its whole block each
    // time: a list of thousands would spend more on that than on its query.
    if (array.GetCount() == array.GetCapacity()) array.SetCapacity(std::max(2 * array.GetCapacity(), 16));
    array.Add(item.release());
  }
}

// Runs a list query and appends its rows as AppendRows does.
template <typename Item, typename Array, typename Read, typename... Values>
void QueryList(Array& array, Read read, const char* sql, const Values&... values) {
  std::shared_ptr<ResultSet> rows = Query(sql, values...);
  AppendRows<Item>(*rows, array, read);
}

// Runs a query for one id: column 1 of its first row into `id`, or
// `missing` thrown when no row comes back.
template <typename... Values>
void QueryId(ULONG& id, EStoreError missing, const char* sql, const Values&... values) {
  std::shared_ptr<ResultSet> rows = Query(sql, values...);
  if (!rows->next()) throw StoreError(missing);
  id = static_cast<ULONG>(rows->getInt(1));
}

// Runs a query for one stored item: `item` is reset and filled by `read`
// from the first row. Without a row, `logMissing` says so and `missing` is
// thrown.
template <typename Item, typename Read, typename LogMissing, typename... Values>
void QueryItem(Item& item, Read read, EStoreError missing, LogMissing logMissing, const char* sql,
               const Values&... values) {
  std::shared_ptr<ResultSet> rows = Query(sql, values...);
  if (!rows->next()) {
    logMissing();
    throw StoreError(missing);
  }
  item.Reset();
  read(*rows, item);
}

// Logs `e` and returns the service failure that carries its code and text.
CServiceException DatabaseFailure(const SQLException& e);

// Runs `call`, turning a database failure into the service failure.
template <typename Call>
decltype(auto) DatabaseCall(Call&& call) {
  try {
    return call();
  } catch (const SQLException& e) {
    throw DatabaseFailure(e);
  }
}

// As DatabaseCall, and also logs a service failure raised inside `call`
// before passing it on. A database failure is logged once, as itself.
template <typename Call>
decltype(auto) LoggedCall(Call&& call) {
  try {
    return call();
  } catch (const SQLException& e) {
    throw DatabaseFailure(e);
  } catch (const CServiceException& e) {
    e.Log();
    throw;
  }
}

// Throws 1110 when the replication queue refuses a new change; the stores
// call it before anything else. Without a queue every change is admitted
// and stays local.
void CheckAdmission();

// Queues `request` under its key; without a queue the change stays local.
// Inside a CStoreChange (stores/StoreChange.h) its stash row is written in
// the change's transaction, which throws SQLException when it cannot be,
// and it is queued once the change commits.
void QueueRequest(KeyedRequest request);

// The broker to fire at, or null when there is none (nothing is fired).
IBrokerEvents* GetBrokerEvents();

// The site's thumbnail and zoom caches, or null before they are made.
CImageCacheManager* ThumbCache();
CImageCacheManager* ZoomCache();

// Hands `fire` to the main thread, which runs it against the broker of that
// moment (nothing when no broker exists by then, as if fired with none).
// How every worker-thread caller raises one of the broker's events: worker
// threads never reach the broker or its clients themselves. The installed
// poster is the server module, whose PostEvent carries it as it carries
// every posted event call (message 0x8400). Without an
// installed poster the event is lost. Any thread; `fire` runs later on the
// main thread, so it must hold everything it needs by value: a text the
// caller discards afterwards must be copied in.
void PostBrokerEvent(std::function<void(IBrokerEvents&)> fire);

// While one lives, the events its thread posts wait in it: the events of
// writes inside a transaction must not reach a client that would read the
// rows before they are committed. Release posts them, in order, once the
// writes are; leaving the scope without Release drops them with the writes
// that were undone. An inner one releases into the outer one.
class CHeldBrokerEvents {
 public:
  CHeldBrokerEvents();
  CHeldBrokerEvents(const CHeldBrokerEvents&) = delete;
  CHeldBrokerEvents& operator=(const CHeldBrokerEvents&) = delete;
  ~CHeldBrokerEvents();

  void Release();

 private:
  std::vector<std::function<void(IBrokerEvents&)>> m_events;
  std::vector<std::function<void(IBrokerEvents&)>>* const m_outer;
};

// A stored flag as the BOOL the events carry.
inline BOOL AsBool(bool flag) { return flag ? TRUE : FALSE; }

// The current time in seconds since 1970, as the tables store dates.
LONG CurrentDate();

// Held while a loop's contents change as a whole: a loop being created or
// removed, and a photo or comment being added with its requests. The
// replication thread removes loops (a creation the service refused) while
// the main thread adds to them; without it a photo added during the removal
// would outlive its loop as an orphan row with queued requests, and a new
// loop could be given the id the removal just freed. Recursive, so an event
// fired under it may call back into the stores.
std::recursive_mutex& LoopContentsMutex();
// Makes CurrentDate answer `date` (0: the real clock again), so that a test
// can move a loop past its settling time without waiting.
void SetCurrentDateForTesting(LONG date);

// The item's Dump as one text, for a log line's argument.
template <typename Item>
std::string DumpText(const Item& item) {
  std::ostringstream text;
  item.Dump(text);
  return text.str();
}

}  // namespace stores
