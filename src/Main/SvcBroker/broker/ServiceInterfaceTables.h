// The interfaces the service offers on the session bus, as the adapter
// serves them and the client library calls them: the coclasses' custom
// interfaces and the broker's five event interfaces. A player links these
// tables with the client library.
//
// Built once, then read only; any thread.
#pragma once

#include "ipc/IpcInterface.h"

extern const SIpcInterface kServiceBrokerTable;
extern const SIpcInterface kLoopManagerTable;
extern const SIpcInterface kFrameManagerTable;
extern const SIpcInterface kCommentLogTable;
extern const SIpcInterface kSubscriptionListTable;
extern const SIpcInterface kAddressBookTable;

// Every table: the coclasses' interfaces, then the event interfaces.
const CIpcInterfaceRegistry& GetServiceIpcInterfaces();
