// PostBrokerEvent: how the replication side raises one of the broker's
// events. The call, with copies of its arguments, goes to the main thread
// (PostToMainThread), which runs it there against the broker of that moment;
// with no broker by then the event is lost, as it would be if fired. Worker
// threads never reach the broker or its clients themselves.
//
// Any thread. `fire` runs on the main thread, so it must hold everything it
// needs by value: a text the poster discards afterwards must be copied in.
#pragma once

#include <utility>

#include "base/MainThreadPoster.h"
#include "stores/BrokerEvents.h"
#include "stores/StoreSupport.h"

template <class Fire>
void PostBrokerEvent(Fire fire) {
  PostToMainThread([fire = std::move(fire)] {
    if (IBrokerEvents* events = stores::GetBrokerEvents()) fire(*events);
  });
}
