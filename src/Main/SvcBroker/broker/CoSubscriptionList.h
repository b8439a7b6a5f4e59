// CoSubscriptionList: the player's door to the members of each loop, each
// method a thin shell around CSubscriptionListImpl. A singleton; the COM
// thread only.
#pragma once

#include "broker/ServiceCoClass.h"
#include "broker/SubscriptionListInterface.h"
#include "stores/SubscriptionListImpl.h"

class CoSubscriptionList : public CServiceCoClass<CoSubscriptionList, ISubscriptionList> {
 public:
  static const SServiceClass kClass;

  HRESULT GetAllSubscribersForLoop(ULONG nLoopId, VARIANT* pvarSubscriberArray) override;
  HRESULT GetSubscriberCount(ULONG nLoopId, ULONG* pCount) override;
  HRESULT GetSubscriberById(ULONG nLoopId, ULONG nSubsId, VARIANT* pvarSubscriber) override;
  HRESULT CreateSubscriber(VARIANT* pvarSubscriber) override;
  HRESULT RemoveSubscriber(ULONG nLoopId, ULONG nSubscriberId) override;

 private:
  CSubscriptionListImpl m_store;
};
