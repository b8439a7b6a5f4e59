// ICommentEvent: the outgoing interface through which CoServiceBroker tells
// its clients about comments. Ids are local ids. The firing side ignores every
// result.
//
// The method order is the interface's slot order, which clients compile
// against: it never changes. Called on the broker's COM thread only.
#pragma once

#include "com/Unknown.h"
#include "res/Guids.h"

struct ICommentEvent : IUnknown {
  static constexpr IID iid = IID_ICommentEvent;

  // A client created the comment.
  virtual HRESULT CommentCreated(ULONG loop, ULONG frame, ULONG comment) = 0;
  // The comment arrived from the server.
  virtual HRESULT CommentAdded(ULONG loop, ULONG frame, ULONG comment) = 0;
  // The comment was removed (client, server, or refused by the server).
  virtual HRESULT CommentRemoved(ULONG loop, ULONG frame, ULONG comment) = 0;
};
