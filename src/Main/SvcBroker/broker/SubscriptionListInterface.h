// ISubscriptionList: the custom interface of CoSubscriptionList, the members
// of each loop. Methods in slot order after IUnknown's. Called on the
// server's COM thread.
#pragma once

#include "com/Unknown.h"
#include "com/Variant.h"
#include "res/Guids.h"

struct ISubscriptionList : IUnknown {
  static constexpr IID iid = IID_ISubscriptionList;

  virtual HRESULT GetAllSubscribersForLoop(ULONG nLoopId, VARIANT* pvarSubscriberArray) = 0;
  virtual HRESULT GetSubscriberCount(ULONG nLoopId, ULONG* pCount) = 0;
  virtual HRESULT GetSubscriberById(ULONG nLoopId, ULONG nSubsId, VARIANT* pvarSubscriber) = 0;
  virtual HRESULT CreateSubscriber(VARIANT* pvarSubscriber) = 0;  // [in, out]
  virtual HRESULT RemoveSubscriber(ULONG nLoopId, ULONG nSubscriberId) = 0;
};
