// The bus tables of the broker's five event interfaces. The service sends
// every event one way to the sink a client advised (the proxies made from
// these tables stand in for that sink at the broker's connection point), and
// the client library hands it to the client's own sink through the same
// table. The method names are the interfaces' own, which clients are built
// against: they never change.
//
// Constant tables; any thread may read them.
#pragma once

#include "ipc/IpcInterface.h"

extern const SIpcInterface kLoopEventTable;
extern const SIpcInterface kFrameEventTable;
extern const SIpcInterface kCommentEventTable;
extern const SIpcInterface kSystemEventTable;
extern const SIpcInterface kSubscriberEventTable;

// Adds the five tables, in the broker's connection-point order.
void AddEventInterfaceTables(CIpcInterfaceRegistry& registry);
