// CServiceBroker: the implementation of CoServiceBroker, the one object
// through which the service talks back to its clients. It is a
// connection-point container with five outgoing interfaces, offered in this
// order: ILoopEvent, IFrameEvent, ICommentEvent, ISystemEvent,
// ISubscriberEvent. The domain stores fire its events directly while they
// serve a COM call; worker threads post bound fire calls and Notify
// operations, which the main thread's message loop runs against it.
//
// A singleton made by its class object at start-up; its constructor announces
// it to the broker site (the server module, which records it in `m_pBroker`
// and hands it to the stores as their IBrokerEvents) and its destructor takes
// that back.
//
// COM (main) thread only: connecting, disconnecting, firing and the popup
// calls of the Notify operations. Worker threads post instead.
#pragma once

#include <memory>
#include <string>
#include <utility>

#include "broker/Proxy_ICommentEvent.h"
#include "broker/Proxy_IFrameEvent.h"
#include "broker/Proxy_ILoopEvent.h"
#include "broker/Proxy_ISubscriberEvent.h"
#include "broker/Proxy_ISystemEvent.h"
#include "broker/ServiceBrokerInterface.h"
#include "broker/ServiceMethod.h"
#include "com/ComObject.h"
#include "com/ConnectionPoint.h"
#include "com/ErrorInfo.h"
#include "stores/BrokerEvents.h"
#include "stores/ServiceBrokerImpl.h"

class CServiceBroker : public ComObject<CServiceBroker, ISupportErrorInfo, IConnectionPointContainer, IServiceBroker>,
                       public CProxy_ILoopEvent<CServiceBroker>,
                       public CProxy_IFrameEvent<CServiceBroker>,
                       public CProxy_ICommentEvent<CServiceBroker>,
                       public CProxy_ISystemEvent<CServiceBroker>,
                       public CProxy_ISubscriberEvent<CServiceBroker>,
                       public IBrokerEvents {
 public:
  // Empty sink lists; announces the broker to the broker site.
  CServiceBroker();
  // Releases every sink still connected; tells the broker site it is gone.
  ~CServiceBroker() override;

  // ISupportErrorInfo: S_OK for IServiceBroker, S_FALSE for any other IID.
  HRESULT InterfaceSupportsErrorInfo(REFIID riid) override;

  // IConnectionPointContainer: the five points in the order above;
  // CONNECT_E_NOCONNECTION for an interface the broker does not fire.
  HRESULT EnumConnectionPoints(IEnumConnectionPoints** points) override;
  HRESULT FindConnectionPoint(REFIID riid, IConnectionPoint** point) override;

  // IServiceBroker: each method forwards to the broker's store in the shape
  // of every coclass method, with CoServiceBroker's CLSID and name in its
  // error information.
  static const SServiceClass kClass;
  HRESULT Connect(ULONG* pSessionKey) override;
  // An unknown key fails with code 1052 unless bExit is non-zero.
  HRESULT Disconnect(ULONG nSessionKey, LONG bExit) override;
  HRESULT GetUserProfile(VARIANT* pvarUserProfile) override;
  HRESULT SetUserProfile(VARIANT* pvarUserProfile) override;
  // The zoom image cache's usage.
  HRESULT GetCacheUsage(ULONG* pSize) override;
  HRESULT ClearCache() override;
  HRESULT ApplySettingChanges() override;
  HRESULT ReportAbuse(ULONG nLoopId, ULONG nFrameId, LONG bAdult, LONG bOffensive, LONG bCopyRight, LONG bOther,
                      BSTR bszMsg) override;
  // The ad methods log nothing: the player asks for ads all the time.
  HRESULT GetAdImage(BSTR bszType, ULONG nSize, ULONG nLoopId, BSTR bszKeywords, BSTR* pbszCaption, BSTR* pbszClickUrl,
                     BSTR* pbszFilePath) override;
  HRESULT GetCachedAdImage(BSTR bszType, BSTR* pbszCaption, BSTR* pbszClickUrl, BSTR* pbszFilePath) override;
  HRESULT SetPrintClick(ULONG nLoopId) override;

  // IBrokerEvents: each fire operation is its connection point's.
  HRESULT Fire_LoopCreated(ULONG loop) override { return CProxy_ILoopEvent::Fire_LoopCreated(loop); }
  HRESULT Fire_LoopUpdated(ULONG loop, BOOL nowPlaying) override {
    return CProxy_ILoopEvent::Fire_LoopUpdated(loop, nowPlaying);
  }
  HRESULT Fire_LoopRemoved(ULONG loop, BOOL nowPlaying) override {
    return CProxy_ILoopEvent::Fire_LoopRemoved(loop, nowPlaying);
  }
  HRESULT Fire_LoopAdded(ULONG loop) override { return CProxy_ILoopEvent::Fire_LoopAdded(loop); }
  HRESULT Fire_AllLoopsPlayed() override { return CProxy_ILoopEvent::Fire_AllLoopsPlayed(); }
  HRESULT Fire_AllLoopsHidden() override { return CProxy_ILoopEvent::Fire_AllLoopsHidden(); }
  HRESULT Fire_LoopSubscribed(ULONG loop) override { return CProxy_ILoopEvent::Fire_LoopSubscribed(loop); }
  HRESULT Fire_FrameCreated(ULONG loop, ULONG frame) override {
    return CProxy_IFrameEvent::Fire_FrameCreated(loop, frame);
  }
  HRESULT Fire_FrameUpdated(ULONG loop, ULONG frame, BOOL nowPlaying) override {
    return CProxy_IFrameEvent::Fire_FrameUpdated(loop, frame, nowPlaying);
  }
  HRESULT Fire_ThumbnailImageSet(ULONG loop, ULONG frame, BOOL nowPlaying) override {
    return CProxy_IFrameEvent::Fire_ThumbnailImageSet(loop, frame, nowPlaying);
  }
  HRESULT Fire_FrameRemoved(ULONG loop, ULONG frame, BOOL nowPlaying) override {
    return CProxy_IFrameEvent::Fire_FrameRemoved(loop, frame, nowPlaying);
  }
  HRESULT Fire_CommentCreated(ULONG loop, ULONG frame, ULONG comment) override {
    return CProxy_ICommentEvent::Fire_CommentCreated(loop, frame, comment);
  }
  HRESULT Fire_CommentRemoved(ULONG loop, ULONG frame, ULONG comment) override {
    return CProxy_ICommentEvent::Fire_CommentRemoved(loop, frame, comment);
  }
  // The text form overrides; the character form stays callable.
  using CProxy_ISystemEvent::Fire_SystemMessage;
  HRESULT Fire_SystemMessage(std::string text) override {
    return CProxy_ISystemEvent::Fire_SystemMessage(std::move(text));
  }
  HRESULT Fire_ServerShutdown() override { return CProxy_ISystemEvent::Fire_ServerShutdown(); }
  HRESULT Fire_SubscriberRemoved(ULONG loop, ULONG subscriber) override {
    return CProxy_ISubscriberEvent::Fire_SubscriberRemoved(loop, subscriber);
  }

  // Notify operations: the targets of the local replicator's posted calls.
  // Each fires its event first, then tells the popup when one exists
  // (g_pNotificationPopup, read anew at each call), and returns the fire's
  // HRESULT.

  // Fires LoopDeleted(loop, nowPlaying); always adds the deleted-loop item.
  HRESULT NotifyLoopDeleted(ULONG loop, const std::string& caption, const std::string& ownerName,
                            BOOL nowPlaying) override;
  // Fires FrameAdded; adds a new-photo item only when `notify` is non-zero.
  HRESULT NotifyFrameAdded(ULONG loop, ULONG frame, BOOL nowPlaying, BOOL notify) override;
  // Fires CommentAdded; adds a new-comment item only when `notify` is non-zero.
  HRESULT NotifyCommentAdded(ULONG loop, ULONG frame, ULONG comment, BOOL notify) override;
  // Fires SubscriberAdded; always adds a new-member item.
  HRESULT NotifySubscriberAdded(ULONG loop, ULONG subscriber) override;

  // The broker's store, made on first use on the broker host installed by
  // then; the popup's ad worker asks it for ads. Throws std::logic_error
  // without a host. COM (main) thread only.
  CServiceBrokerImpl& GetStore();

 private:
  // RunServiceMethod with the broker's store; `body(out, store)`.
  template <typename Body>
  HRESULT Run(const SMethodLog& log, Body body);

  CConnectionPointMap m_points;
  // Made at the first IServiceBroker call, on the broker host installed by
  // then (the server module); without one every such call fails with
  // E_UNEXPECTED and the broker serves its events only.
  std::unique_ptr<CServiceBrokerImpl> m_store;
};

// The string form of Fire_SystemMessage as a member pointer, for posting:
//   g_Module.PostEvent(kFireSystemMessageText, text);
inline const CProxy_ISystemEvent<CServiceBroker>::SystemMessageTextFire kFireSystemMessageText =
    &CProxy_ISystemEvent<CServiceBroker>::Fire_SystemMessage;
