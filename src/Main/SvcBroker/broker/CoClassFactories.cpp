/*
 * Pairs each class id with a new class object; the comment log alone uses MakeClassFactory, the
 * rest share one instance per class.
 */
#include "broker/CoClassFactories.h"

#include "broker/CoAddressBook.h"
#include "broker/CoCommentLog.h"
#include "broker/CoFrameManager.h"
#include "broker/CoLoopManager.h"
#include "broker/CoSubscriptionList.h"
#include "broker/ServiceBroker.h"
#include "res/Guids.h"

std::vector<SCoClassFactory> MakeCoClassFactories() {
  // Each entry holds the address of its class id, not a copy, so the id must outlive the vector.
  return {
      {&CLSID_CoServiceBroker, MakeSingletonClassFactory<CServiceBroker>()},
      {&CLSID_CoLoopManager, MakeSingletonClassFactory<CoLoopManager>()},
      {&CLSID_CoFrameManager, MakeSingletonClassFactory<CoFrameManager>()},
      {&CLSID_CoSubscriptionList, MakeSingletonClassFactory<CoSubscriptionList>()},
      {&CLSID_CoCommentLog, MakeClassFactory<CoCommentLog>()},
      {&CLSID_CoAddressBook, MakeSingletonClassFactory<CoAddressBook>()},
  };
}
