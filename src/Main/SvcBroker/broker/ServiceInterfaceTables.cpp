#include "broker/ServiceInterfaceTables.h"

#include "broker/EventInterfaceTables.h"
#include "broker/ServiceBrokerInterface.h"
#include "ipc/IpcRemoteObject.h"

namespace {

class CServiceBrokerProxy : public CIpcInterfaceProxy<IServiceBroker> {
 public:
  using CIpcInterfaceProxy::CIpcInterfaceProxy;

  // IServiceBroker
  // TODO(COM classes issue): one forwarding line per method, as the event
  // proxies have.
};

}  // namespace

// TODO(COM classes issue): the rows of the eleven methods (GetAdImage with
// kIpcLongCall: it waits on the network), and the tables of ILoopManager,
// IFrameManager, ICommentLog, ISubscriptionList and IAddressBook, with
// kIpcLongCall on GetLoopTicket, GetWebLink, SynchronizeLoop, GetFrameImage,
// GetThumbnailImage and GetURLFrameImage.
const SIpcInterface kServiceBrokerTable = IpcInterface<IServiceBroker, CServiceBrokerProxy>("IServiceBroker");

const CIpcInterfaceRegistry& GetServiceIpcInterfaces() {
  static const CIpcInterfaceRegistry registry = [] {
    CIpcInterfaceRegistry made;
    made.Add(kServiceBrokerTable);
    AddEventInterfaceTables(made);
    return made;
  }();
  return registry;
}
