/*
 * Reads and writes member rows through the query helpers of StoreSupport, which bind values by
 * position and use the calling thread's connection. Each operation picks its wrapper by how it
 * reports: DatabaseCall translates database failures, LoggedCall also logs service failures, and
 * the count swallows database failures. Only the removal spans several steps: admission, reading
 * both service ids, then the delete and its request in one CStoreChange.
 */
#include "stores/SubscriptionListImpl.h"

#include "base/ProcessLogger.h"
#include "stores/LoopManagerImpl.h"
#include "stores/StoreChange.h"
#include "stores/StoreSupport.h"

using namespace stores;

namespace {

const char kSelectForLoop[] = "SELECT * FROM ZB_TAB_SUBSCRIBER WHERE LOOP_ID = ?";
const char kCountForLoop[] = "SELECT COUNT(*) FROM ZB_TAB_SUBSCRIBER WHERE LOOP_ID = ?";
const char kSelectById[] = "SELECT * FROM ZB_TAB_SUBSCRIBER WHERE LOOP_ID = ? AND LOCAL_ID = ?";
// LOCAL_ID is left out, so the database assigns it and CreateSubscriber reads it back.
const char kInsert[] =
    "INSERT INTO ZB_TAB_SUBSCRIBER(SUBSCRIBER_ID, LOOP_ID, SUBSCRIBER_NAME, JOINING_DATE) VALUES(?,?,?,?)";
const char kDeleteForLoop[] = "DELETE FROM ZB_TAB_SUBSCRIBER WHERE LOOP_ID = ?";
const char kSelectLocalId[] = "SELECT LOCAL_ID FROM ZB_TAB_SUBSCRIBER WHERE LOOP_ID = ? AND SUBSCRIBER_ID = ?";
const char kDelete[] = "DELETE FROM ZB_TAB_SUBSCRIBER WHERE LOOP_ID = ? AND LOCAL_ID = ?";

// A full row ("SELECT *"), column by column in table order.
void ReadMember(const ResultSet& row, CSubscriber& member) {
  // Positions follow the table, not names, so a column added in the middle would shift the fields
  // after it. Ids are bound as signed integers and cast back here: 4294967295 is bound as -1 and
  // returns as 4294967295.
  member.LOCAL_ID = static_cast<ULONG>(row.getInt(1));
  member.SUBSCRIBER_ID = static_cast<ULONG>(row.getInt(2));
  member.LOOP_ID = static_cast<ULONG>(row.getInt(3));
  member.SUBSCRIBER_NAME = row.getString(4);
  member.JOINING_DATE = row.getInt(5);
}

}  // namespace

CSubscriptionListImpl::~CSubscriptionListImpl() = default;

void CSubscriptionListImpl::GetAllSubscribersForLoop(ULONG loopId, const std::shared_ptr<CSubscriberArray>& members) {
  DatabaseCall([&] { QueryList<CSubscriber>(*members, ReadMember, kSelectForLoop, loopId); });
}

void CSubscriptionListImpl::GetSubscriberCount(ULONG loopId, ULONG& count) {
  // DatabaseCall would rethrow, so the failure is caught here. The count is set to 0 because the
  // caller's old value would otherwise remain.
  try {
    QueryCount(count, kCountForLoop, loopId);
  } catch (const SQLException& e) {
    e.log();
    count = 0;
  }
}

void CSubscriptionListImpl::GetSubscriberById(ULONG loopId, ULONG memberId,
                                              const std::shared_ptr<CSubscriber>& member) {
  // A missing member leaves two log lines: the one with its id from the lambda, then the 1021 from
  // LoggedCall.
  LoggedCall([&] {
    QueryItem(
        *member, ReadMember, ErrorSubscriberNotStored,
        [&] { GetProcessLogger()->Error("Failed to get Subscriber, SubsId: %d", static_cast<int>(memberId)); },
        kSelectById, loopId, memberId);
  });
}

void CSubscriptionListImpl::CreateSubscriber(const std::shared_ptr<CSubscriber>& member) {
  LoggedCall([&] {
    // Kept for both steps, because the last insert row id belongs to the connection that ran the
    // insert.
    std::shared_ptr<Connection> connection = GetConnection();
    const CSubscriber& m = *member;
    if (Prepare(*connection, kInsert, m.SUBSCRIBER_ID, m.LOOP_ID, m.SUBSCRIBER_NAME, m.JOINING_DATE)->execute() == 0) {
      GetProcessLogger()->Error("Failed to create local Subscriber Item, Object %s", DumpText(m).c_str());
      throw StoreError(ErrorSubscriberNotCreated);
    }
    member->LOCAL_ID = static_cast<ULONG>(connection->getLastInsertRowId());
  });
}

void CSubscriptionListImpl::DeleteAllSubscribersForLoop(ULONG loopId) {
  // The number of deleted rows is ignored, so a loop without members is no error.
  DatabaseCall([&] { Execute(kDeleteForLoop, loopId); });
}

void CSubscriptionListImpl::GetLocalSubscriberId(ULONG loopId, ULONG serverMemberId, ULONG& memberId) {
  // On a missing row QueryId throws before it assigns, so memberId keeps its value.
  DatabaseCall([&] { QueryId(memberId, ErrorSubscriberNotStored, kSelectLocalId, loopId, serverMemberId); });
}

void CSubscriptionListImpl::RemoveSubscriber(ULONG loopId, ULONG memberId, bool replicate) {
  LoggedCall([&] {
    // Comes first so that a refused removal reads and deletes nothing.
    if (replicate) CheckAdmission();

    // Both are read whatever the flag: they hold the service's ids.
    auto loop = std::make_shared<CLoopItem>();
    CLoopManagerImpl().GetLoopById(loopId, loop);
    auto member = std::make_shared<CSubscriber>();
    // Must run before the delete, since SUBSCRIBER_ID is gone with the row. Its own LoggedCall has
    // already logged a 1021 when the outer one logs it again.
    GetSubscriberById(loopId, memberId, member);

    // Opened only after the checks that can throw 1001, 1021 or 1110, and before the delete, so
    // that delete and request share one transaction.
    CStoreChange change;
    if (Execute(kDelete, loopId, memberId) == 0) {
      GetProcessLogger()->Error("Failed to delete local Subscriber Item, LoopId %d, SubscriberId %d",
                                static_cast<int>(loopId), static_cast<int>(memberId));
      // Leaves without Commit and before QueueRequest, so the service is not asked to remove
      // anything and the caller sees a normal return.
      return;
    }
    // Must come before Commit, while the change is still open to take the request. If queueing
    // throws, Commit is not reached and the delete is not kept without its request.
    if (replicate) QueueRequest(RemoveSubscriberRequest(loopId, memberId, loop->LOOP_ID, member->SUBSCRIBER_ID));
    change.Commit();
  });
}
