// CProxy_ISubscriberEvent<T>: the ISubscriberEvent connection point of the
// container T (SubscriberAdded is fired by the broker's NotifySubscriberAdded).
// Each fire calls the event on every connected sink (a failing or throwing
// sink does not stop the others) and returns the HRESULT of the last sink that
// answered, S_OK with none.
//
// COM thread of the container only (connect, disconnect, fire).
#pragma once

#include "broker/SubscriberEvent.h"
#include "com/ConnectionPoint.h"

template <typename T>
class CProxy_ISubscriberEvent : public CEventSource<ISubscriberEvent> {
 public:
  HRESULT Fire_SubscriberRemoved(ULONG loop, ULONG subscriber) {
    return FireEvent([&](ISubscriberEvent* sink) { return sink->SubscriberRemoved(loop, subscriber); });
  }
};
