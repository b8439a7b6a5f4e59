// Test helpers: a client sink for the broker's five event interfaces that
// records every call as text ("LoopDeleted(7,1)") with the thread it ran on,
// and a popup that records the news items the notifiers add. Both stand in
// for the far side of a real seam (a COM client, the tray popup), not for a
// part of the server.
#pragma once

#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "broker/CommentEvent.h"
#include "broker/FrameEvent.h"
#include "broker/LoopEvent.h"
#include "broker/NotificationSink.h"
#include "broker/SubscriberEvent.h"
#include "broker/SystemEvent.h"
#include "com/Bstr.h"
#include "com/ComObject.h"
#include "com/TextConversion.h"
#include "win32/Thread.h"

namespace zbtest {

class CRecordingSink
    : public ComObject<CRecordingSink, ILoopEvent, IFrameEvent, ICommentEvent, ISystemEvent, ISubscriberEvent> {
 public:
  std::vector<std::string> calls;
  std::vector<DWORD> threads;
  // What every event answers, and whether it throws after recording.
  HRESULT result = S_OK;
  bool throws = false;
  // Runs inside every event, before it returns (to re-enter the container).
  std::function<void()> onEvent;

  // ILoopEvent
  HRESULT LoopCreated(ULONG loop) override { return Record("LoopCreated(" + Args(loop) + ")"); }
  HRESULT LoopUpdated(ULONG loop, BOOL np) override { return Record("LoopUpdated(" + Args(loop, np) + ")"); }
  HRESULT LoopRemoved(ULONG loop, BOOL np) override { return Record("LoopRemoved(" + Args(loop, np) + ")"); }
  HRESULT LoopDeleted(ULONG loop, BOOL np) override { return Record("LoopDeleted(" + Args(loop, np) + ")"); }
  HRESULT LoopAdded(ULONG loop) override { return Record("LoopAdded(" + Args(loop) + ")"); }
  HRESULT AllLoopsPlayed() override { return Record("AllLoopsPlayed()"); }
  HRESULT AllLoopsHidden() override { return Record("AllLoopsHidden()"); }
  HRESULT LoopSubscribed(ULONG loop) override { return Record("LoopSubscribed(" + Args(loop) + ")"); }
  // IFrameEvent
  HRESULT FrameCreated(ULONG l, ULONG f) override { return Record("FrameCreated(" + Args(l, f) + ")"); }
  HRESULT FrameUpdated(ULONG l, ULONG f, BOOL np) override { return Record("FrameUpdated(" + Args(l, f, np) + ")"); }
  HRESULT FrameReserved(ULONG l, ULONG f) override { return Record("FrameReserved(" + Args(l, f) + ")"); }
  HRESULT ThumbnailImageSet(ULONG l, ULONG f, BOOL np) override {
    return Record("ThumbnailImageSet(" + Args(l, f, np) + ")");
  }
  HRESULT FrameRemoved(ULONG l, ULONG f, BOOL np) override { return Record("FrameRemoved(" + Args(l, f, np) + ")"); }
  HRESULT FrameAdded(ULONG l, ULONG f, BOOL np) override { return Record("FrameAdded(" + Args(l, f, np) + ")"); }
  // ICommentEvent
  HRESULT CommentCreated(ULONG l, ULONG f, ULONG c) override { return Record("CommentCreated(" + Args(l, f, c) + ")"); }
  HRESULT CommentAdded(ULONG l, ULONG f, ULONG c) override { return Record("CommentAdded(" + Args(l, f, c) + ")"); }
  HRESULT CommentRemoved(ULONG l, ULONG f, ULONG c) override { return Record("CommentRemoved(" + Args(l, f, c) + ")"); }
  // ISystemEvent (a null BSTR is recorded as "SystemMessage(<null>)")
  HRESULT SystemMessage(BSTR text) override {
    return Record(text ? "SystemMessage(" + BstrToUtf8(text) + ")" : std::string("SystemMessage(<null>)"));
  }
  HRESULT SystemReserved() override { return Record("SystemReserved()"); }
  HRESULT ServerShutdown() override { return Record("ServerShutdown()"); }
  // ISubscriberEvent
  HRESULT SubscriberAdded(ULONG l, ULONG s) override { return Record("SubscriberAdded(" + Args(l, s) + ")"); }
  HRESULT SubscriberRemoved(ULONG l, ULONG s) override { return Record("SubscriberRemoved(" + Args(l, s) + ")"); }

 private:
  template <typename... T>
  static std::string Args(T... values) {
    std::string text;
    ((text += (text.empty() ? "" : ",") + std::to_string(values)), ...);
    return text;
  }
  HRESULT Record(std::string call) {
    calls.push_back(std::move(call));
    threads.push_back(GetCurrentThreadId());
    if (onEvent) onEvent();
    if (throws) throw std::runtime_error("sink failed");
    return result;
  }
};

class CRecordingPopup : public INotificationSink {
 public:
  std::vector<std::string> items;
  int reloads = 0;
  int windowDestroyed = 0;

  void AddLoopDeletedItem(ULONG loop, const std::string& caption, const std::string& ownerName) override {
    items.push_back("LoopDeleted(" + std::to_string(loop) + "," + caption + "," + ownerName + ")");
  }
  void AddNewPhotoItem(ULONG loop, ULONG frame) override {
    items.push_back("NewPhoto(" + std::to_string(loop) + "," + std::to_string(frame) + ")");
  }
  void AddNewCommentItem(ULONG loop, ULONG comment) override {
    items.push_back("NewComment(" + std::to_string(loop) + "," + std::to_string(comment) + ")");
  }
  void AddNewMemberItem(ULONG loop, ULONG member) override {
    items.push_back("NewMember(" + std::to_string(loop) + "," + std::to_string(member) + ")");
  }
  void ReloadSettings() override { ++reloads; }
  void DestroyPopupWindow() override { ++windowDestroyed; }
};

}  // namespace zbtest
