// CSubscriptionListImpl: the member store: the members (subscribers) of
// each loop in ZB_TAB_SUBSCRIBER. A member's LOOP_ID is its loop's local id,
// SUBSCRIBER_ID the member's id on the service. No operation fires an
// event; only a member removal with replicate on queues a request.
//
// Failures are CServiceException: 1001 for a loop and 1021 for a member
// that is not stored, 1022 for an insert that stored nothing, 1110 when the
// queue refuses a change, or the SQLite code and text of a database failure.
//
// No state: construct one anywhere. Any thread, each call on that thread's
// connection.
#pragma once

#include <memory>

#include "model/Subscriber.h"
#include "model/SubscriberArray.h"
#include "win32/WinTypes.h"

class CSubscriptionListImpl {
 public:
  CSubscriptionListImpl() = default;
  virtual ~CSubscriptionListImpl();

  // Appends the loop's members in the order the rows come.
  void GetAllSubscribersForLoop(ULONG loopId, const std::shared_ptr<CSubscriberArray>& members);
  // The count is only informative: a database failure is logged and gives
  // 0 rather than an error.
  void GetSubscriberCount(ULONG loopId, ULONG& count);
  // Resets `member` and fills it; 1021 (logged) when the loop has no member
  // with that local id, even when another loop has one.
  void GetSubscriberById(ULONG loopId, ULONG memberId, const std::shared_ptr<CSubscriber>& member);
  // Stores `member` and sets its LOCAL_ID; 1022 when nothing was stored.
  // Stays local, whoever calls.
  void CreateSubscriber(const std::shared_ptr<CSubscriber>& member);
  void DeleteAllSubscribersForLoop(ULONG loopId);
  // 1021 when the loop has no member with that service id, without a log line.
  void GetLocalSubscriberId(ULONG loopId, ULONG serverMemberId, ULONG& memberId);
  // Deletes the member (1001 or 1021 when the loop or the member is not
  // stored; a delete that changes no row is logged and not reported). With
  // replicate, queues the removal for the service, carrying the loop's and
  // the member's service ids.
  void RemoveSubscriber(ULONG loopId, ULONG memberId, bool replicate);
};
