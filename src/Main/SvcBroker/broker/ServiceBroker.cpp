#include "broker/ServiceBroker.h"

#include "broker/NotificationSink.h"
#include "broker/BrokerSite.h"

INotificationSink* g_pNotificationPopup = nullptr;

CServiceBroker::CServiceBroker() {
  // The container's order is the order clients enumerate; it never changes.
  m_points.Add(CProxy_ILoopEvent<CServiceBroker>::Point(), this);
  m_points.Add(CProxy_IFrameEvent<CServiceBroker>::Point(), this);
  m_points.Add(CProxy_ICommentEvent<CServiceBroker>::Point(), this);
  m_points.Add(CProxy_ISystemEvent<CServiceBroker>::Point(), this);
  m_points.Add(CProxy_ISubscriberEvent<CServiceBroker>::Point(), this);
  if (IBrokerSite* site = GetBrokerSite()) site->BrokerCreated(this);
}

CServiceBroker::~CServiceBroker() {
  // Posted calls that run after the broker is gone must find no broker
  // rather than a destroyed one.
  if (IBrokerSite* site = GetBrokerSite()) site->BrokerDestroyed(this);
}

HRESULT CServiceBroker::InterfaceSupportsErrorInfo(REFIID riid) {
  return riid == uuidof<IServiceBroker>() ? S_OK : S_FALSE;
}

HRESULT CServiceBroker::EnumConnectionPoints(IEnumConnectionPoints** points) { return m_points.Enum(points); }

HRESULT CServiceBroker::FindConnectionPoint(REFIID riid, IConnectionPoint** point) {
  return m_points.Find(riid, point);
}

HRESULT CServiceBroker::NotifyLoopDeleted(ULONG loop, const std::string& caption, const std::string& ownerName,
                                          BOOL nowPlaying) {
  HRESULT hr = Fire_LoopDeleted(loop, caption, ownerName, nowPlaying);
  if (INotificationSink* popup = g_pNotificationPopup) popup->AddLoopDeletedItem(loop, caption, ownerName);
  return hr;
}

HRESULT CServiceBroker::NotifyFrameAdded(ULONG loop, ULONG frame, BOOL nowPlaying, BOOL notify) {
  HRESULT hr = CEventSource<IFrameEvent>::FireEvent(
      [&](IFrameEvent* sink) { return sink->FrameAdded(loop, frame, nowPlaying); });
  if (INotificationSink* popup = g_pNotificationPopup; popup && notify) popup->AddNewPhotoItem(loop, frame);
  return hr;
}

HRESULT CServiceBroker::NotifyCommentAdded(ULONG loop, ULONG frame, ULONG comment, BOOL notify) {
  HRESULT hr = CEventSource<ICommentEvent>::FireEvent(
      [&](ICommentEvent* sink) { return sink->CommentAdded(loop, frame, comment); });
  if (INotificationSink* popup = g_pNotificationPopup; popup && notify) popup->AddNewCommentItem(loop, comment);
  return hr;
}

HRESULT CServiceBroker::NotifySubscriberAdded(ULONG loop, ULONG subscriber) {
  HRESULT hr = CEventSource<ISubscriberEvent>::FireEvent(
      [&](ISubscriberEvent* sink) { return sink->SubscriberAdded(loop, subscriber); });
  if (INotificationSink* popup = g_pNotificationPopup) popup->AddNewMemberItem(loop, subscriber);
  return hr;
}
