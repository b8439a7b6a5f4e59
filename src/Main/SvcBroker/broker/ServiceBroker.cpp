/*
 * Carries calls both ways between the service and its clients. Calls from clients go through Run,
 * which wraps each body in RunServiceMethod and hands it the store that GetStore makes on first
 * use. Events go the other way: the Notify operations fire to the connected sinks, then add a news
 * item to the popup if there is one. The constructor registers the connection points before it
 * announces the broker to the site, and the destructor withdraws it.
 */
#include "broker/ServiceBroker.h"

#include <stdexcept>

#include "broker/BrokerSite.h"
#include "broker/NotificationSink.h"
#include "stores/BrokerHost.h"

INotificationSink* g_pNotificationPopup = nullptr;

CServiceBroker::CServiceBroker() {
  // The container's order is the order clients enumerate; it never changes.
  m_points.Add(CProxy_ILoopEvent<CServiceBroker>::Point(), this);
  m_points.Add(CProxy_IFrameEvent<CServiceBroker>::Point(), this);
  m_points.Add(CProxy_ICommentEvent<CServiceBroker>::Point(), this);
  m_points.Add(CProxy_ISystemEvent<CServiceBroker>::Point(), this);
  m_points.Add(CProxy_ISubscriberEvent<CServiceBroker>::Point(), this);
  // Announced last, so the site receives a broker whose five points are already in place. Without
  // a site the broker is still built, just not announced.
  if (IBrokerSite* site = GetBrokerSite()) site->BrokerCreated(this);
}

// The body runs before members and bases are destroyed, so the site lets go while the store and
// sink lists still exist.
CServiceBroker::~CServiceBroker() {
  // Posted calls that run after the broker is gone must find no broker
  // rather than a destroyed one.
  if (IBrokerSite* site = GetBrokerSite()) site->BrokerDestroyed(this);
}

// S_FALSE is also a success code, so a caller must compare with S_OK rather than use SUCCEEDED.
HRESULT CServiceBroker::InterfaceSupportsErrorInfo(REFIID riid) {
  return riid == uuidof<IServiceBroker>() ? S_OK : S_FALSE;
}

HRESULT CServiceBroker::EnumConnectionPoints(IEnumConnectionPoints** points) { return m_points.Enum(points); }

HRESULT CServiceBroker::FindConnectionPoint(REFIID riid, IConnectionPoint** point) {
  return m_points.Find(riid, point);
}

const SServiceClass CServiceBroker::kClass = {CLSID_CoServiceBroker, "CoServiceBroker"};

// GetStore is called inside the lambda, so its exception for a missing host is raised within
// RunServiceMethod and becomes a failure HRESULT instead of leaving the COM method.
template <typename Body>
HRESULT CServiceBroker::Run(const SMethodLog& log, Body body) {
  return RunServiceMethod(kClass, this, log, [&](CServiceOutputs& out) { body(out, GetStore()); });
}

CServiceBrokerImpl& CServiceBroker::GetStore() {
  // If construction throws, m_store stays null and the next call tries again. Once made, the same
  // store serves until the broker is destroyed.
  if (!m_store) m_store = std::make_unique<CServiceBrokerImpl>();  // std::logic_error without a host
  return *m_store;
}

HRESULT CServiceBroker::Connect(ULONG* pSessionKey) {
  return Run({"Connect"}, [&](CServiceOutputs& out, CServiceBrokerImpl& store) {
    ULONG key = 0;
    store.Connect(&key);
    out.Count(pSessionKey, key);
  });
}

HRESULT CServiceBroker::Disconnect(ULONG nSessionKey, LONG bExit) {
  return Run({"Disconnect"},
             [&](CServiceOutputs&, CServiceBrokerImpl& store) { store.Disconnect(nSessionKey, bExit); });
}

HRESULT CServiceBroker::GetUserProfile(VARIANT* pvarUserProfile) {
  // The profile is loaded by a static function and the store is ignored, yet Run still makes the
  // store first, so this call too fails without a host.
  return Run({"GetUserProfile"}, [&](CServiceOutputs& out, CServiceBrokerImpl&) {
    auto profile = std::make_shared<CUserProfile>();
    CServiceBrokerImpl::LoadUserProfile(profile);
    out.Record(pvarUserProfile, *profile);
  });
}

HRESULT CServiceBroker::SetUserProfile(VARIANT* pvarUserProfile) {
  return Run({"SetUserProfile"}, [&](CServiceOutputs&, CServiceBrokerImpl& store) {
    // The record is read before the store's method is entered, so a read that throws leaves the
    // stored profile untouched.
    store.SetUserProfile(ReadServiceRecord<CUserProfile>(pvarUserProfile));
  });
}

HRESULT CServiceBroker::GetCacheUsage(ULONG* pSize) {
  return Run({"GetCacheUsage"}, [&](CServiceOutputs& out, CServiceBrokerImpl& store) {
    ULONG size = 0;
    store.GetCacheUsage(&size);
    out.Count(pSize, size);
  });
}

HRESULT CServiceBroker::ClearCache() {
  return Run({"ClearCache"}, [&](CServiceOutputs&, CServiceBrokerImpl& store) { store.ClearCache(); });
}

HRESULT CServiceBroker::ApplySettingChanges() {
  return Run({"ApplySettingChanges"},
             [&](CServiceOutputs&, CServiceBrokerImpl& store) { store.ApplySettingChanges(); });
}

HRESULT CServiceBroker::ReportAbuse(ULONG nLoopId, ULONG nFrameId, LONG bAdult, LONG bOffensive, LONG bCopyRight,
                                    LONG bOther, BSTR bszMsg) {
  return Run({"ReportAbuse"}, [&](CServiceOutputs&, CServiceBrokerImpl& store) {
    store.ReportAbuse(nLoopId, nFrameId, bAdult, bOffensive, bCopyRight, bOther, ServiceText(bszMsg));
  });
}

HRESULT CServiceBroker::GetAdImage(BSTR bszType, ULONG nSize, ULONG nLoopId, BSTR bszKeywords, BSTR* pbszCaption,
                                   BSTR* pbszClickUrl, BSTR* pbszFilePath) {
  return Run(SMethodLog{"GetAdImage"}.Silent(), [&](CServiceOutputs& out, CServiceBrokerImpl& store) {
    // The strings start empty, so a text the store does not set goes out empty. The outputs are
    // written only after the store returns; if it throws, none of the three is reached.
    std::string caption, clickUrl, filePath;
    store.GetAdImage(ServiceText(bszType), nSize, nLoopId, ServiceText(bszKeywords), caption, clickUrl, filePath);
    out.Text(pbszCaption, caption);
    out.Text(pbszClickUrl, clickUrl);
    out.Text(pbszFilePath, filePath);
  });
}

HRESULT CServiceBroker::GetCachedAdImage(BSTR bszType, BSTR* pbszCaption, BSTR* pbszClickUrl, BSTR* pbszFilePath) {
  return Run(SMethodLog{"GetCachedAdImage"}.Silent(), [&](CServiceOutputs& out, CServiceBrokerImpl& store) {
    std::string caption, clickUrl, filePath;
    store.GetCachedAdImage(ServiceText(bszType), caption, clickUrl, filePath);
    out.Text(pbszCaption, caption);
    out.Text(pbszClickUrl, clickUrl);
    out.Text(pbszFilePath, filePath);
  });
}

HRESULT CServiceBroker::SetPrintClick(ULONG nLoopId) {
  return Run(SMethodLog{"SetPrintClick"}.Silent(),
             [&](CServiceOutputs&, CServiceBrokerImpl& store) { store.SetPrintClick(nLoopId); });
}

HRESULT CServiceBroker::NotifyLoopDeleted(ULONG loop, const std::string& caption, const std::string& ownerName,
                                          BOOL nowPlaying) {
  // The texts go only to the popup, as the event drops them. The popup pointer is read after the
  // fire, so a change made while the sinks ran is seen.
  HRESULT hr = Fire_LoopDeleted(loop, caption, ownerName, nowPlaying);
  if (INotificationSink* popup = g_pNotificationPopup) popup->AddLoopDeletedItem(loop, caption, ownerName);
  return hr;
}

HRESULT CServiceBroker::NotifyFrameAdded(ULONG loop, ULONG frame, BOOL nowPlaying, BOOL notify) {
  // The base is named because the broker inherits five CEventSource bases, and a plain FireEvent
  // would be ambiguous.
  HRESULT hr = CEventSource<IFrameEvent>::FireEvent(
      [&](IFrameEvent* sink) { return sink->FrameAdded(loop, frame, nowPlaying); });
  // The flag holds back the news item, not the event: with loop 7, frame 3, nowPlaying 1 and
  // notify 0, sinks get FrameAdded(7, 3, 1) and the popup gets nothing.
  if (INotificationSink* popup = g_pNotificationPopup; popup && notify) popup->AddNewPhotoItem(loop, frame);
  return hr;
}

HRESULT CServiceBroker::NotifyCommentAdded(ULONG loop, ULONG frame, ULONG comment, BOOL notify) {
  HRESULT hr = CEventSource<ICommentEvent>::FireEvent(
      [&](ICommentEvent* sink) { return sink->CommentAdded(loop, frame, comment); });
  // The item leaves out the frame: loop 7, frame 3, comment 12 reaches sinks as (7, 3, 12) but the
  // popup as (7, 12).
  if (INotificationSink* popup = g_pNotificationPopup; popup && notify) popup->AddNewCommentItem(loop, comment);
  return hr;
}

HRESULT CServiceBroker::NotifySubscriberAdded(ULONG loop, ULONG subscriber) {
  HRESULT hr = CEventSource<ISubscriberEvent>::FireEvent(
      [&](ISubscriberEvent* sink) { return sink->SubscriberAdded(loop, subscriber); });
  // With no notify flag here, an existing popup gets an item for each call, whatever HRESULT the
  // sinks gave.
  if (INotificationSink* popup = g_pNotificationPopup) popup->AddNewMemberItem(loop, subscriber);
  return hr;
}
