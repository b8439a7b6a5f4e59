// ISubscriberEvent: the outgoing interface through which CoServiceBroker
// tells its clients about a loop's members. Ids are local ids. The firing side
// ignores every result.
//
// The method order is the interface's slot order, which clients compile
// against: it never changes. Called on the broker's COM thread only.
#pragma once

#include "com/Unknown.h"
#include "res/Guids.h"

struct ISubscriberEvent : IUnknown {
  static constexpr IID iid = IID_ISubscriberEvent;

  // The member arrived from the server.
  virtual HRESULT SubscriberAdded(ULONG loop, ULONG subscriber) = 0;
  // The member was removed on the server.
  virtual HRESULT SubscriberRemoved(ULONG loop, ULONG subscriber) = 0;
};
