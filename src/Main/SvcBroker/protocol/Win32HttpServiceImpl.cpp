/*
 * Builds a session and a connection from the settings, then hands out requests that share
 * ownership of this service. The time-outs are process-wide atomics read when Open builds its
 * session, so a later change does not reach that session. CreateRequest does not check that Open
 * has succeeded.
 */
#include "protocol/Win32HttpServiceImpl.h"

#include <atomic>

#include "base/ProcessLogger.h"
#include "net/InternetErrors.h"
#include "protocol/Win32HttpException.h"
#include "protocol/Win32HttpRequestImpl.h"

namespace {

std::atomic<DWORD> g_connectTimeout{CInternetSession::kDefaultTimeout};
std::atomic<DWORD> g_receiveTimeout{CInternetSession::kDefaultTimeout};

// Values other than system and proxy, unknown ones included, mean a direct connection.
DWORD AccessType(WORD connectionType) {
  switch (connectionType) {
    case CHttpConnectionSettings::ConnectionTypeSystem:
      return INTERNET_OPEN_TYPE_PRECONFIG;
    case CHttpConnectionSettings::ConnectionTypeProxy:
      return INTERNET_OPEN_TYPE_PROXY;
    default:
      return INTERNET_OPEN_TYPE_DIRECT;
  }
}

}  // namespace

CWin32HttpServiceImpl::CWin32HttpServiceImpl() = default;

CWin32HttpServiceImpl::~CWin32HttpServiceImpl() = default;

void CWin32HttpServiceImpl::SetTimeoutsForTesting(DWORD connectMs, DWORD receiveMs) {
  g_connectTimeout = connectMs ? connectMs : CInternetSession::kDefaultTimeout;
  g_receiveTimeout = receiveMs ? receiveMs : CInternetSession::kDefaultTimeout;
}

void CWin32HttpServiceImpl::Open(const CHttpConnectionSettings& settings, bool useSiteHost) {
  std::string proxy = settings.GetProxyServer();
  // The flag follows the proxy text alone; the access type comes separately from the connection
  // type.
  m_bProxy = !proxy.empty();
  auto session = std::make_shared<CInternetSession>(settings.GetUserAgent(), AccessType(settings.GetConnectionType()),
                                                    m_bProxy ? proxy : std::string());
  // Time-outs go in before the session is stored, because the member only gives const access to
  // it.
  session->SetConnectTimeout(g_connectTimeout);
  session->SetReceiveTimeout(g_receiveTimeout);
  m_spSession = session;

  std::string host = useSiteHost ? settings.GetSiteHost() : settings.GetServerHost();
  WORD port = useSiteHost ? settings.GetSitePort() : settings.GetServerPort();
  m_spConnection = CInternetConnection::Open(m_spSession, host, port);
  if (!m_spConnection) {
    // On this path m_spSession already holds the new session while m_spConnection is null.
    CWin32HttpException error(HttpErrorConnect);
    GetProcessLogger()->Debug("HTTP connection to \"%s\" port %u refused: %s", host.c_str(),
                              static_cast<unsigned>(port), error.GetOSErrorMessage());
    throw error;
  }
}

std::shared_ptr<IHttpRequest> CWin32HttpServiceImpl::CreateRequest() {
  return std::make_shared<CWin32HttpRequestImpl>(shared_from_this());
}

bool CWin32HttpServiceImpl::ReleaseRequest(std::shared_ptr<IHttpRequest> request) {
  // Drops only this by-value reference; the request lives on while others hold it. A null pointer
  // also yields true.
  request.reset();
  return true;
}
