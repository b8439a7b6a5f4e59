// IFrameEvent: the outgoing interface through which CoServiceBroker tells its
// clients about frames (photos). Ids are local ids; nowPlaying is the NOW_PLAYING
// flag of the frame's loop as 1 or 0. The firing side ignores every result.
//
// The method order is the interface's slot order, which clients compile
// against: it never changes. Called on the broker's COM thread only.
#pragma once

#include "com/Unknown.h"
#include "res/Guids.h"

struct IFrameEvent : IUnknown {
  static constexpr IID iid = IID_IFrameEvent;

  // A client created the frame.
  virtual HRESULT FrameCreated(ULONG loop, ULONG frame) = 0;
  // The frame's fields changed (client or server).
  virtual HRESULT FrameUpdated(ULONG loop, ULONG frame, BOOL nowPlaying) = 0;
  // Holds its slot only: the service never fires it.
  virtual HRESULT FrameReserved(ULONG loop, ULONG frame) = 0;
  // The frame's thumbnail image was replaced.
  virtual HRESULT ThumbnailImageSet(ULONG loop, ULONG frame, BOOL nowPlaying) = 0;
  // The frame was removed (client, server, or refused by the server).
  virtual HRESULT FrameRemoved(ULONG loop, ULONG frame, BOOL nowPlaying) = 0;
  // The frame arrived from the server.
  virtual HRESULT FrameAdded(ULONG loop, ULONG frame, BOOL nowPlaying) = 0;
};
