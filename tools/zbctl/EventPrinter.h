// CEventPrinter: a client's sink for the broker's five event interfaces that
// prints every event it receives (CCtlPrinter::PrintEvent) and counts them.
// Each method hands its arguments on through its table row, so the printed
// form follows the tables as a call's does.
//
// Thread rule: the client's thread, which receives the events.
#pragma once

#include "CtlPrinter.h"
#include "broker/CommentEvent.h"
#include "broker/EventInterfaceTables.h"
#include "broker/FrameEvent.h"
#include "broker/LoopEvent.h"
#include "broker/SubscriberEvent.h"
#include "broker/SystemEvent.h"
#include "com/ComObject.h"

// Each override passes its own member pointer and the table of its own interface to Heard, which
// does the printing and counting. The two must belong together, because Heard looks for the method
// in the table it is given. A new event method needs one more override of this shape.
class CEventPrinter
    : public ComObject<CEventPrinter, ILoopEvent, IFrameEvent, ICommentEvent, ISystemEvent, ISubscriberEvent> {
 public:
  // `printer` outlives the sink's use.
  explicit CEventPrinter(CCtlPrinter& printer) : m_printer(printer) {}

  // Counts each event that arrived, also one whose table has no row for it and which was not
  // printed.
  size_t GetEventCount() const { return m_events; }
  // Stays true once set; nothing in the class resets it.
  bool HeardShutdown() const { return m_shutdown; }

  // ILoopEvent
  HRESULT LoopCreated(ULONG l) override { return Heard<&ILoopEvent::LoopCreated>(kLoopEventTable, l); }
  HRESULT LoopUpdated(ULONG l, BOOL np) override { return Heard<&ILoopEvent::LoopUpdated>(kLoopEventTable, l, np); }
  HRESULT LoopRemoved(ULONG l, BOOL np) override { return Heard<&ILoopEvent::LoopRemoved>(kLoopEventTable, l, np); }
  HRESULT LoopDeleted(ULONG l, BOOL np) override { return Heard<&ILoopEvent::LoopDeleted>(kLoopEventTable, l, np); }
  HRESULT LoopAdded(ULONG l) override { return Heard<&ILoopEvent::LoopAdded>(kLoopEventTable, l); }
  HRESULT AllLoopsPlayed() override { return Heard<&ILoopEvent::AllLoopsPlayed>(kLoopEventTable); }
  HRESULT AllLoopsHidden() override { return Heard<&ILoopEvent::AllLoopsHidden>(kLoopEventTable); }
  HRESULT LoopSubscribed(ULONG l) override { return Heard<&ILoopEvent::LoopSubscribed>(kLoopEventTable, l); }
  // IFrameEvent
  HRESULT FrameCreated(ULONG l, ULONG f) override { return Heard<&IFrameEvent::FrameCreated>(kFrameEventTable, l, f); }
  HRESULT FrameUpdated(ULONG l, ULONG f, BOOL np) override {
    return Heard<&IFrameEvent::FrameUpdated>(kFrameEventTable, l, f, np);
  }
  HRESULT FrameReserved(ULONG l, ULONG f) override {
    return Heard<&IFrameEvent::FrameReserved>(kFrameEventTable, l, f);
  }
  HRESULT ThumbnailImageSet(ULONG l, ULONG f, BOOL np) override {
    return Heard<&IFrameEvent::ThumbnailImageSet>(kFrameEventTable, l, f, np);
  }
  HRESULT FrameRemoved(ULONG l, ULONG f, BOOL np) override {
    return Heard<&IFrameEvent::FrameRemoved>(kFrameEventTable, l, f, np);
  }
  HRESULT FrameAdded(ULONG l, ULONG f, BOOL np) override {
    return Heard<&IFrameEvent::FrameAdded>(kFrameEventTable, l, f, np);
  }
  // ICommentEvent
  HRESULT CommentCreated(ULONG l, ULONG f, ULONG c) override {
    return Heard<&ICommentEvent::CommentCreated>(kCommentEventTable, l, f, c);
  }
  HRESULT CommentAdded(ULONG l, ULONG f, ULONG c) override {
    return Heard<&ICommentEvent::CommentAdded>(kCommentEventTable, l, f, c);
  }
  HRESULT CommentRemoved(ULONG l, ULONG f, ULONG c) override {
    return Heard<&ICommentEvent::CommentRemoved>(kCommentEventTable, l, f, c);
  }
  // ISystemEvent
  HRESULT SystemMessage(BSTR text) override { return Heard<&ISystemEvent::SystemMessage>(kSystemEventTable, text); }
  HRESULT SystemReserved() override { return Heard<&ISystemEvent::SystemReserved>(kSystemEventTable); }
  HRESULT ServerShutdown() override {
    // Noted before the event is printed, so the flag already stands when the count goes up.
    m_shutdown = true;
    return Heard<&ISystemEvent::ServerShutdown>(kSystemEventTable);
  }
  // ISubscriberEvent
  HRESULT SubscriberAdded(ULONG l, ULONG s) override {
    return Heard<&ISubscriberEvent::SubscriberAdded>(kSubscriberEventTable, l, s);
  }
  HRESULT SubscriberRemoved(ULONG l, ULONG s) override {
    return Heard<&ISubscriberEvent::SubscriberRemoved>(kSubscriberEventTable, l, s);
  }

 private:
  // `args` are copies in this frame and `refs` refers to them, so PrintEvent must finish with them
  // before it returns. With two arguments `refs` has three slots, the last one value-initialised.
  template <auto Method, typename... Args>
  HRESULT Heard(const SIpcInterface& table, Args... args) {
    // One spare slot, so an event without arguments still has an array.
    SIpcArgRef refs[sizeof...(Args) + 1] = {ipcdetail::RefOf(args)...};
    // The row is found by the address of the key that MethodKey holds for this member function, so
    // the lookup does not depend on the method's name.
    const SIpcMethod* row = FindIpcMethod(table, &ipcdetail::MethodKey<Method>::key);
    if (row) m_printer.PrintEvent(table, *row, refs);
    ++m_events;
    // The sender gets S_OK whether or not the event was printed.
    return S_OK;
  }

  CCtlPrinter& m_printer;
  size_t m_events = 0;
  bool m_shutdown = false;
};
