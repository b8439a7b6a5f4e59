#include "broker/CoClassFactories.h"

#include "broker/CoAddressBook.h"
#include "broker/CoCommentLog.h"
#include "broker/CoLoopManager.h"
#include "broker/CoSubscriptionList.h"
#include "broker/ServiceBroker.h"
#include "res/Guids.h"

std::vector<SCoClassFactory> MakeCoClassFactories() {
  // TODO(COM classes issue): CoFrameManager (a singleton) once its store is
  // built.
  return {
      {&CLSID_CoServiceBroker, MakeSingletonClassFactory<CServiceBroker>()},
      {&CLSID_CoLoopManager, MakeSingletonClassFactory<CoLoopManager>()},
      {&CLSID_CoSubscriptionList, MakeSingletonClassFactory<CoSubscriptionList>()},
      {&CLSID_CoCommentLog, MakeClassFactory<CoCommentLog>()},
      {&CLSID_CoAddressBook, MakeSingletonClassFactory<CoAddressBook>()},
  };
}
