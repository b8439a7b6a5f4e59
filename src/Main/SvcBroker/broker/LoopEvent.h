// ILoopEvent: the outgoing interface through which CoServiceBroker tells its
// clients about loops. Ids are local ids (LOCAL_ID); nowPlaying is the loop's
// NOW_PLAYING flag as 1 or 0. The firing side ignores every result.
//
// The method order is the interface's slot order, which clients compile
// against: it never changes. Called on the broker's COM thread only.
#pragma once

#include "com/Unknown.h"
#include "res/Guids.h"

struct ILoopEvent : IUnknown {
  static constexpr IID iid = IID_ILoopEvent;

  // A client created the loop.
  virtual HRESULT LoopCreated(ULONG loop) = 0;
  // The loop's fields or its now-playing flag changed (client or server).
  virtual HRESULT LoopUpdated(ULONG loop, BOOL nowPlaying) = 0;
  // The loop was removed locally (by a client, or the server refused it).
  virtual HRESULT LoopRemoved(ULONG loop, BOOL nowPlaying) = 0;
  // The loop was deleted on the server, or the user's membership ended.
  virtual HRESULT LoopDeleted(ULONG loop, BOOL nowPlaying) = 0;
  // The loop arrived from the server.
  virtual HRESULT LoopAdded(ULONG loop) = 0;
  virtual HRESULT AllLoopsPlayed() = 0;
  virtual HRESULT AllLoopsHidden() = 0;
  // A loop joined by ticket was marked as now playing.
  virtual HRESULT LoopSubscribed(ULONG loop) = 0;
};
