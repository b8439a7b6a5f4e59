// CHttpConnectionSettings: where and how the transport connects: the
// connection type, user agent, the site host and the current data server
// with their ports, and the proxy. The owner fills every field before the
// first use. Not synchronised: where a settings object is shared between
// threads, its owner guards the server host while it is read (around
// CreateService) and changed.
#pragma once

#include <memory>
#include <string>

#include "win32/WinTypes.h"

class IHttpService;

class CHttpConnectionSettings {
 public:
  // Connection types, as stored in the user's settings.
  enum EConnectionType : WORD {
    ConnectionTypeSystem = 1,  // the system's (environment's) proxy settings
    ConnectionTypeProxy = 2,   // the proxy server below; direct when it is empty
    // Any other value: a direct connection.
  };

  CHttpConnectionSettings();
  virtual ~CHttpConnectionSettings();

  // Makes a service for these settings and opens it on the site host and
  // site port when `useSiteHost` is true, on the server host and server port
  // otherwise. The settings are read once, here; the service does not refer
  // to them afterwards. Throws CWin32HttpException (14001, 14002).
  std::shared_ptr<IHttpService> CreateService(bool useSiteHost) const;

  WORD GetConnectionType() const { return m_nConnectionType; }
  std::string GetUserAgent() const { return m_strUserAgent; }
  std::string GetSiteHost() const { return m_strSiteHost; }
  std::string GetServerHost() const { return m_strServerHost; }
  WORD GetSitePort() const { return m_nSitePort; }
  WORD GetServerPort() const { return m_nServerPort; }
  std::string GetProxyServer() const { return m_strProxyServer; }
  // Read from the user's settings and kept; the transport does not use it.
  WORD GetProxyPort() const { return m_nProxyPort; }

  void SetConnectionType(WORD type) { m_nConnectionType = type; }
  void SetUserAgent(const std::string& userAgent) { m_strUserAgent = userAgent; }
  void SetSiteHost(const std::string& host) { m_strSiteHost = host; }
  void SetServerHost(const std::string& host) { m_strServerHost = host; }
  void SetSitePort(WORD port) { m_nSitePort = port; }
  void SetServerPort(WORD port) { m_nServerPort = port; }
  void SetProxyServer(const std::string& proxy) { m_strProxyServer = proxy; }
  void SetProxyPort(WORD port) { m_nProxyPort = port; }

 protected:
  WORD m_nConnectionType = 0;
  std::string m_strUserAgent;
  std::string m_strSiteHost;
  std::string m_strServerHost;
  WORD m_nSitePort = 0;
  WORD m_nServerPort = 0;
  std::string m_strProxyServer;
  WORD m_nProxyPort = 0;
};
