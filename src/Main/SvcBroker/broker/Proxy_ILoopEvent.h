// CProxy_ILoopEvent<T>: the ILoopEvent connection point of the container T,
// with one fire operation per loop event the service raises. Each calls the
// event on every connected sink (a failing or throwing sink does not stop
// the others) and returns the HRESULT of the last sink that answered, S_OK
// with none.
//
// COM thread of the container only (connect, disconnect, fire).
#pragma once

#include <string>

#include "broker/LoopEvent.h"
#include "com/ConnectionPoint.h"

template <typename T>
class CProxy_ILoopEvent : public CEventSource<ILoopEvent> {
 public:
  HRESULT Fire_LoopCreated(ULONG loop) {
    return FireEvent([&](ILoopEvent* sink) { return sink->LoopCreated(loop); });
  }
  HRESULT Fire_LoopUpdated(ULONG loop, BOOL nowPlaying) {
    return FireEvent([&](ILoopEvent* sink) { return sink->LoopUpdated(loop, nowPlaying); });
  }
  HRESULT Fire_LoopRemoved(ULONG loop, BOOL nowPlaying) {
    return FireEvent([&](ILoopEvent* sink) { return sink->LoopRemoved(loop, nowPlaying); });
  }
  // The caption and owner name come along because the caller has them; the
  // event carries the loop and its flag only.
  HRESULT Fire_LoopDeleted(ULONG loop, const std::string& /*caption*/, const std::string& /*ownerName*/,
                           BOOL nowPlaying) {
    return FireEvent([&](ILoopEvent* sink) { return sink->LoopDeleted(loop, nowPlaying); });
  }
  HRESULT Fire_LoopAdded(ULONG loop) {
    return FireEvent([&](ILoopEvent* sink) { return sink->LoopAdded(loop); });
  }
  HRESULT Fire_AllLoopsPlayed() {
    return FireEvent([](ILoopEvent* sink) { return sink->AllLoopsPlayed(); });
  }
  HRESULT Fire_AllLoopsHidden() {
    return FireEvent([](ILoopEvent* sink) { return sink->AllLoopsHidden(); });
  }
  HRESULT Fire_LoopSubscribed(ULONG loop) {
    return FireEvent([&](ILoopEvent* sink) { return sink->LoopSubscribed(loop); });
  }
};
