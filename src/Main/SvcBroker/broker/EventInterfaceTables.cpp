/*
 * Describes five event interfaces to the IPC layer, so that events can be sent through a proxy as
 * if the receiver were local. For each interface, a proxy class turns a method call into Call with
 * that method's member pointer, a row table lists the methods with their parameter directions and
 * names, and an SIpcInterface joins the two. AddEventInterfaceTables then hands the finished
 * tables to a registry; defining them does not register them.
 */
#include "broker/EventInterfaceTables.h"

#include "broker/CommentEvent.h"
#include "broker/FrameEvent.h"
#include "broker/LoopEvent.h"
#include "broker/SubscriberEvent.h"
#include "broker/SystemEvent.h"
#include "ipc/IpcRemoteObject.h"

namespace {

// Stands in for a remote ILoopEvent. Each override forwards its arguments in declared order to
// Call, whose template argument says which method is meant, and returns what Call returns. The
// constructors are inherited, and the class adds no state of its own.
class CLoopEventProxy : public CIpcInterfaceProxy<ILoopEvent> {
 public:
  using CIpcInterfaceProxy::CIpcInterfaceProxy;

  // ILoopEvent
  HRESULT LoopCreated(ULONG loop) override { return Call<&ILoopEvent::LoopCreated>(loop); }
  HRESULT LoopUpdated(ULONG loop, BOOL nowPlaying) override { return Call<&ILoopEvent::LoopUpdated>(loop, nowPlaying); }
  // LoopUpdated, LoopRemoved and LoopDeleted take the same types, so the compiler would accept any
  // of the three member pointers here. The override and the pointer must name the same method, or
  // the receiver is told of a different event.
  HRESULT LoopRemoved(ULONG loop, BOOL nowPlaying) override { return Call<&ILoopEvent::LoopRemoved>(loop, nowPlaying); }
  HRESULT LoopDeleted(ULONG loop, BOOL nowPlaying) override { return Call<&ILoopEvent::LoopDeleted>(loop, nowPlaying); }
  HRESULT LoopAdded(ULONG loop) override { return Call<&ILoopEvent::LoopAdded>(loop); }
  HRESULT AllLoopsPlayed() override { return Call<&ILoopEvent::AllLoopsPlayed>(); }
  HRESULT AllLoopsHidden() override { return Call<&ILoopEvent::AllLoopsHidden>(); }
  HRESULT LoopSubscribed(ULONG loop) override { return Call<&ILoopEvent::LoopSubscribed>(loop); }
};

class CFrameEventProxy : public CIpcInterfaceProxy<IFrameEvent> {
 public:
  using CIpcInterfaceProxy::CIpcInterfaceProxy;

  // IFrameEvent
  HRESULT FrameCreated(ULONG loop, ULONG frame) override { return Call<&IFrameEvent::FrameCreated>(loop, frame); }
  HRESULT FrameUpdated(ULONG loop, ULONG frame, BOOL nowPlaying) override {
    return Call<&IFrameEvent::FrameUpdated>(loop, frame, nowPlaying);
  }
  // Reserved, yet forwarded like the rest, which keeps the proxy in step with its row table.
  HRESULT FrameReserved(ULONG loop, ULONG frame) override { return Call<&IFrameEvent::FrameReserved>(loop, frame); }
  HRESULT ThumbnailImageSet(ULONG loop, ULONG frame, BOOL nowPlaying) override {
    return Call<&IFrameEvent::ThumbnailImageSet>(loop, frame, nowPlaying);
  }
  HRESULT FrameRemoved(ULONG loop, ULONG frame, BOOL nowPlaying) override {
    return Call<&IFrameEvent::FrameRemoved>(loop, frame, nowPlaying);
  }
  HRESULT FrameAdded(ULONG loop, ULONG frame, BOOL nowPlaying) override {
    return Call<&IFrameEvent::FrameAdded>(loop, frame, nowPlaying);
  }
};

class CCommentEventProxy : public CIpcInterfaceProxy<ICommentEvent> {
 public:
  using CIpcInterfaceProxy::CIpcInterfaceProxy;

  // ICommentEvent
  HRESULT CommentCreated(ULONG loop, ULONG frame, ULONG comment) override {
    // Three ULONG ids travel side by side, so a swap would still compile. For loop 3, frame 5 and
    // comment 9, the call has to pass 3, 5, 9 in that order.
    return Call<&ICommentEvent::CommentCreated>(loop, frame, comment);
  }
  HRESULT CommentAdded(ULONG loop, ULONG frame, ULONG comment) override {
    return Call<&ICommentEvent::CommentAdded>(loop, frame, comment);
  }
  HRESULT CommentRemoved(ULONG loop, ULONG frame, ULONG comment) override {
    return Call<&ICommentEvent::CommentRemoved>(loop, frame, comment);
  }
};

// SystemMessage is the one event here that carries text; the others in these tables pass ids and
// BOOL flags, or nothing.
class CSystemEventProxy : public CIpcInterfaceProxy<ISystemEvent> {
 public:
  using CIpcInterfaceProxy::CIpcInterfaceProxy;

  // ISystemEvent
  HRESULT SystemMessage(BSTR text) override { return Call<&ISystemEvent::SystemMessage>(text); }
  HRESULT SystemReserved() override { return Call<&ISystemEvent::SystemReserved>(); }
  HRESULT ServerShutdown() override { return Call<&ISystemEvent::ServerShutdown>(); }
};

class CSubscriberEventProxy : public CIpcInterfaceProxy<ISubscriberEvent> {
 public:
  using CIpcInterfaceProxy::CIpcInterfaceProxy;

  // ISubscriberEvent
  HRESULT SubscriberAdded(ULONG loop, ULONG subscriber) override {
    return Call<&ISubscriberEvent::SubscriberAdded>(loop, subscriber);
  }
  HRESULT SubscriberRemoved(ULONG loop, ULONG subscriber) override {
    return Call<&ISubscriberEvent::SubscriberRemoved>(loop, subscriber);
  }
};

// The rows hold every method, the reserved ones included: a client built
// against the interface can be sent any of them.
const SIpcMethod kLoopEventMethods[] = {
    IpcMethod<&ILoopEvent::LoopCreated, In>("LoopCreated", "loop"),
    IpcMethod<&ILoopEvent::LoopUpdated, In, In>("LoopUpdated", "loop nowPlaying"),
    IpcMethod<&ILoopEvent::LoopRemoved, In, In>("LoopRemoved", "loop nowPlaying"),
    IpcMethod<&ILoopEvent::LoopDeleted, In, In>("LoopDeleted", "loop nowPlaying"),
    IpcMethod<&ILoopEvent::LoopAdded, In>("LoopAdded", "loop"),
    IpcMethod<&ILoopEvent::AllLoopsPlayed>("AllLoopsPlayed"),
    IpcMethod<&ILoopEvent::AllLoopsHidden>("AllLoopsHidden"),
    IpcMethod<&ILoopEvent::LoopSubscribed, In>("LoopSubscribed", "loop"),
};

// Each row needs one In per parameter and one word in the name string per In: FrameUpdated has
// three, for loop, frame and nowPlaying, while FrameCreated has two. A method whose parameters
// change needs its row changed with it.
const SIpcMethod kFrameEventMethods[] = {
    IpcMethod<&IFrameEvent::FrameCreated, In, In>("FrameCreated", "loop frame"),
    IpcMethod<&IFrameEvent::FrameUpdated, In, In, In>("FrameUpdated", "loop frame nowPlaying"),
    IpcMethod<&IFrameEvent::FrameReserved, In, In>("FrameReserved", "loop frame"),
    IpcMethod<&IFrameEvent::ThumbnailImageSet, In, In, In>("ThumbnailImageSet", "loop frame nowPlaying"),
    IpcMethod<&IFrameEvent::FrameRemoved, In, In, In>("FrameRemoved", "loop frame nowPlaying"),
    IpcMethod<&IFrameEvent::FrameAdded, In, In, In>("FrameAdded", "loop frame nowPlaying"),
};

// The rows stand in the slot order that ICommentEvent declares.
const SIpcMethod kCommentEventMethods[] = {
    IpcMethod<&ICommentEvent::CommentCreated, In, In, In>("CommentCreated", "loop frame comment"),
    IpcMethod<&ICommentEvent::CommentAdded, In, In, In>("CommentAdded", "loop frame comment"),
    IpcMethod<&ICommentEvent::CommentRemoved, In, In, In>("CommentRemoved", "loop frame comment"),
};

// A method without parameters takes no In and no name string, as the last two rows show.
const SIpcMethod kSystemEventMethods[] = {
    IpcMethod<&ISystemEvent::SystemMessage, In>("SystemMessage", "text"),
    IpcMethod<&ISystemEvent::SystemReserved>("SystemReserved"),
    IpcMethod<&ISystemEvent::ServerShutdown>("ServerShutdown"),
};

const SIpcMethod kSubscriberEventMethods[] = {
    IpcMethod<&ISubscriberEvent::SubscriberAdded, In, In>("SubscriberAdded", "loop subscriber"),
    IpcMethod<&ISubscriberEvent::SubscriberRemoved, In, In>("SubscriberRemoved", "loop subscriber"),
};

}  // namespace

// Ties the interface, its proxy and its rows together. Objects in one source file are initialised
// from top to bottom, so the rows have to stay above the table that takes them. The one-way flag
// suits events, since the sender has no use for a result.
const SIpcInterface kLoopEventTable =
    IpcInterface<ILoopEvent, CLoopEventProxy>("ILoopEvent", kLoopEventMethods, kIpcOneWay);
const SIpcInterface kFrameEventTable =
    IpcInterface<IFrameEvent, CFrameEventProxy>("IFrameEvent", kFrameEventMethods, kIpcOneWay);
const SIpcInterface kCommentEventTable =
    IpcInterface<ICommentEvent, CCommentEventProxy>("ICommentEvent", kCommentEventMethods, kIpcOneWay);
const SIpcInterface kSystemEventTable =
    IpcInterface<ISystemEvent, CSystemEventProxy>("ISystemEvent", kSystemEventMethods, kIpcOneWay);
const SIpcInterface kSubscriberEventTable =
    IpcInterface<ISubscriberEvent, CSubscriberEventProxy>("ISubscriberEvent", kSubscriberEventMethods, kIpcOneWay);

void AddEventInterfaceTables(CIpcInterfaceRegistry& registry) {
  // A new event interface needs its table's address in this list, besides a proxy, rows and the
  // table itself. The list holds pointers, so the tables are not copied into it.
  for (const SIpcInterface* table :
       {&kLoopEventTable, &kFrameEventTable, &kCommentEventTable, &kSystemEventTable, &kSubscriberEventTable}) {
    // The tables have static storage, so they outlive this call even if the registry holds on to
    // their addresses.
    registry.Add(*table);
  }
}
