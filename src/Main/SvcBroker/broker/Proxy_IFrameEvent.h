// CProxy_IFrameEvent<T>: the IFrameEvent connection point of the container T,
// with one fire operation per frame event that has one (FrameAdded is fired
// by the broker's NotifyFrameAdded). Each calls the event on every connected
// sink (a failing or throwing sink does not stop the others) and returns the
// HRESULT of the last sink that answered, S_OK with none.
//
// COM thread of the container only (connect, disconnect, fire).
#pragma once

#include "broker/FrameEvent.h"
#include "com/ConnectionPoint.h"

template <typename T>
class CProxy_IFrameEvent : public CEventSource<IFrameEvent> {
 public:
  HRESULT Fire_FrameCreated(ULONG loop, ULONG frame) {
    return FireEvent([&](IFrameEvent* sink) { return sink->FrameCreated(loop, frame); });
  }
  HRESULT Fire_FrameUpdated(ULONG loop, ULONG frame, BOOL nowPlaying) {
    return FireEvent([&](IFrameEvent* sink) { return sink->FrameUpdated(loop, frame, nowPlaying); });
  }
  HRESULT Fire_ThumbnailImageSet(ULONG loop, ULONG frame, BOOL nowPlaying) {
    return FireEvent([&](IFrameEvent* sink) { return sink->ThumbnailImageSet(loop, frame, nowPlaying); });
  }
  HRESULT Fire_FrameRemoved(ULONG loop, ULONG frame, BOOL nowPlaying) {
    return FireEvent([&](IFrameEvent* sink) { return sink->FrameRemoved(loop, frame, nowPlaying); });
  }
};
