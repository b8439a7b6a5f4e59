// CWin32HttpServiceImpl: the transport's IHttpService over the network
// layer's session and connection. Open records where to connect; nothing
// touches the network until a request is sent. The requests it makes hold it
// by shared pointer, so it lives as long as the last of them; it is therefore
// always made by std::make_shared (CHttpConnectionSettings::CreateService).
// Used by the thread that created it.
#pragma once

#include <memory>

#include "net/InternetConnection.h"
#include "net/InternetSession.h"
#include "protocol/HttpConnectionSettings.h"
#include "protocol/HttpService.h"

class CWin32HttpServiceImpl : public IHttpService, public std::enable_shared_from_this<CWin32HttpServiceImpl> {
 public:
  CWin32HttpServiceImpl();
  CWin32HttpServiceImpl(const CWin32HttpServiceImpl&) = delete;
  CWin32HttpServiceImpl& operator=(const CWin32HttpServiceImpl&) = delete;
  ~CWin32HttpServiceImpl() override;

  // Reads `settings` once: the session (user agent, proxy, time-outs of
  // 30 s) and the connection to the site host and port, or to the server
  // host and port. Throws CWin32HttpException 14001 or 14002.
  void Open(const CHttpConnectionSettings& settings, bool useSiteHost);

  // IHttpService
  std::shared_ptr<IHttpRequest> CreateRequest() override;
  bool ReleaseRequest(std::shared_ptr<IHttpRequest> request) override;

  // The open connection; null before Open.
  const std::shared_ptr<const CInternetConnection>& GetConnection() const { return m_spConnection; }
  bool HasProxy() const { return m_bProxy; }

  // Connect and receive time-outs of services opened later, in milliseconds;
  // 0 restores 30 s.
  static void SetTimeoutsForTesting(DWORD connectMs, DWORD receiveMs);

 private:
  bool m_bProxy = false;
  std::shared_ptr<const CInternetSession> m_spSession;
  std::shared_ptr<const CInternetConnection> m_spConnection;
};
