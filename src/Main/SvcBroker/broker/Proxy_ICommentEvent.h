// CProxy_ICommentEvent<T>: the ICommentEvent connection point of the
// container T, with one fire operation per comment event that has one
// (CommentAdded is fired by the broker's NotifyCommentAdded). Each calls the
// event on every connected sink (a failing or throwing sink does not stop the
// others) and returns the HRESULT of the last sink that answered, S_OK with
// none.
//
// COM thread of the container only (connect, disconnect, fire).
#pragma once

#include "broker/CommentEvent.h"
#include "com/ConnectionPoint.h"

template <typename T>
class CProxy_ICommentEvent : public CEventSource<ICommentEvent> {
 public:
  HRESULT Fire_CommentCreated(ULONG loop, ULONG frame, ULONG comment) {
    return FireEvent([&](ICommentEvent* sink) { return sink->CommentCreated(loop, frame, comment); });
  }
  HRESULT Fire_CommentRemoved(ULONG loop, ULONG frame, ULONG comment) {
    return FireEvent([&](ICommentEvent* sink) { return sink->CommentRemoved(loop, frame, comment); });
  }
};
