// IBrokerEvents: the events that the layers below the COM face raise, named
// as the broker's own operations are. The stores fire them on the calling
// (COM) thread while they serve a client's call; the replication side posts
// bound calls of them to the main thread, which runs them there. The broker
// (CServiceBroker) implements it, so nothing below the broker needs to know
// the broker, its connection points or the popup.
//
// Ids are local ids; nowPlaying is the loop's NOW_PLAYING flag as 1 or 0.
// Every operation returns the HRESULT of its fire, which no caller looks at.
//
// Main thread only: an implementation calls out to COM clients.
#pragma once

#include <string>

#include "win32/WinTypes.h"

class IBrokerEvents {
 public:
  virtual ~IBrokerEvents() = default;

  // ILoopEvent
  virtual HRESULT Fire_LoopCreated(ULONG loop) = 0;
  virtual HRESULT Fire_LoopUpdated(ULONG loop, BOOL nowPlaying) = 0;
  virtual HRESULT Fire_LoopRemoved(ULONG loop, BOOL nowPlaying) = 0;
  virtual HRESULT Fire_LoopAdded(ULONG loop) = 0;
  virtual HRESULT Fire_AllLoopsPlayed() = 0;
  virtual HRESULT Fire_AllLoopsHidden() = 0;
  virtual HRESULT Fire_LoopSubscribed(ULONG loop) = 0;

  // IFrameEvent
  virtual HRESULT Fire_FrameCreated(ULONG loop, ULONG frame) = 0;
  virtual HRESULT Fire_FrameUpdated(ULONG loop, ULONG frame, BOOL nowPlaying) = 0;
  virtual HRESULT Fire_ThumbnailImageSet(ULONG loop, ULONG frame, BOOL nowPlaying) = 0;
  virtual HRESULT Fire_FrameRemoved(ULONG loop, ULONG frame, BOOL nowPlaying) = 0;

  // ICommentEvent
  virtual HRESULT Fire_CommentCreated(ULONG loop, ULONG frame, ULONG comment) = 0;
  virtual HRESULT Fire_CommentRemoved(ULONG loop, ULONG frame, ULONG comment) = 0;

  // ISystemEvent: a message for the user, and the server going away (both
  // raised by the replication side only). The text form is the one a posted
  // call can hold its own copy of.
  virtual HRESULT Fire_SystemMessage(std::string text) = 0;
  virtual HRESULT Fire_ServerShutdown() = 0;

  // ISubscriberEvent
  virtual HRESULT Fire_SubscriberRemoved(ULONG loop, ULONG subscriber) = 0;

  // News from other members: each fires its event, then tells the tray popup
  // (a deleted loop and a new member always, a new photo or comment only
  // with `notify`).
  virtual HRESULT NotifyLoopDeleted(ULONG loop, const std::string& caption, const std::string& ownerName,
                                    BOOL nowPlaying) = 0;
  virtual HRESULT NotifyFrameAdded(ULONG loop, ULONG frame, BOOL nowPlaying, BOOL notify) = 0;
  virtual HRESULT NotifyCommentAdded(ULONG loop, ULONG frame, ULONG comment, BOOL notify) = 0;
  virtual HRESULT NotifySubscriberAdded(ULONG loop, ULONG subscriber) = 0;
};
