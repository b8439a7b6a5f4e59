// CHttpConnectionSettings: where and how the transport connects: the
// connection type, user agent, the site host and the current data server
// with their ports, and the proxy. The owner fills every field before the
// first use. Not synchronised: where a settings object is shared between
// threads, a derived class guards the server host while it is read and
// changed by overriding the three virtual operations that touch it, so a
// caller holding only the base cannot slip past that guard.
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
  virtual std::shared_ptr<IHttpService> CreateService(bool useSiteHost) const;

  WORD GetConnectionType() const { return m_nConnectionType; }
  std::string GetUserAgent() const { return m_strUserAgent; }
  std::string GetSiteHost() const { return m_strSiteHost; }
  virtual std::string GetServerHost() const { return m_strServerHost; }
  WORD GetSitePort() const { return m_nSitePort; }
  WORD GetServerPort() const { return m_nServerPort; }
  std::string GetProxyServer() const { return m_strProxyServer; }
  // Read from the user's settings and kept; the transport does not use it.
  WORD GetProxyPort() const { return m_nProxyPort; }

  void SetConnectionType(WORD type) { m_nConnectionType = type; }
  void SetUserAgent(const std::string& userAgent) { m_strUserAgent = userAgent; }
  void SetSiteHost(const std::string& host) { m_strSiteHost = host; }
  virtual void SetServerHost(const std::string& host) { m_strServerHost = host; }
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
  // Never set or read: a text the settings carry for later use.
  std::string m_strSpare;
};
