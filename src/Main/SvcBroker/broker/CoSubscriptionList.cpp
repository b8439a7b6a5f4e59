/*
 * Passes calls about the members of a loop to m_store through the shared helpers, whose HRESULT
 * goes back to the client. Lookup, creation and removal set WithExceptionLine on their method log,
 * while the count uses the plain settings. To look up or remove a single member, the caller gives
 * the loop id and the subscriber id together.
 */
#include "broker/CoSubscriptionList.h"

const SServiceClass CoSubscriptionList::kClass = {CLSID_CoSubscriptionList, "CoSubscriptionList"};

HRESULT CoSubscriptionList::GetAllSubscribersForLoop(ULONG nLoopId, VARIANT* pvarSubscriberArray) {
  return QueryRecord<CSubscriberArray>(
      SMethodLog{"GetAllSubscribersForLoop"}.WithExceptionLine(), pvarSubscriberArray,
      [&](const auto& members) { m_store.GetAllSubscribersForLoop(nLoopId, members); });
}

HRESULT CoSubscriptionList::GetSubscriberCount(ULONG nLoopId, ULONG* pCount) {
  return QueryCount({"GetSubscriberCount"}, pCount, [&](ULONG& count) { m_store.GetSubscriberCount(nLoopId, count); });
}

HRESULT CoSubscriptionList::GetSubscriberById(ULONG nLoopId, ULONG nSubsId, VARIANT* pvarSubscriber) {
  return QueryRecord<CSubscriber>(SMethodLog{"GetSubscriberById"}.WithExceptionLine(), pvarSubscriber,
                                  [&](const auto& member) { m_store.GetSubscriberById(nLoopId, nSubsId, member); });
}

HRESULT CoSubscriptionList::CreateSubscriber(VARIANT* pvarSubscriber) {
  // The VARIANT is both input and output, hence WriteBack. The opening text is plural although the
  // store receives one member per call.
  return WriteBack<CSubscriber>(SMethodLog{"CreateSubscriber"}.Opening("CreateSubscribers").WithExceptionLine(),
                                pvarSubscriber, [&](const auto& member) { m_store.CreateSubscriber(member); });
}

HRESULT CoSubscriptionList::RemoveSubscriber(ULONG nLoopId, ULONG nSubscriberId) {
  return Run(SMethodLog{"RemoveSubscriber"}.WithExceptionLine(),
             [&](CServiceOutputs&) { m_store.RemoveSubscriber(nLoopId, nSubscriberId, true); });
}
