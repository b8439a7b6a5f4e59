// CInternetSession: what an HTTP user of the engine opens first: the user
// agent, how to reach the network (directly, through the environment's proxy
// settings or through a named proxy) and the connect and receive time-outs.
// Opening a session only records these; nothing touches the network until a
// request is sent. Immutable once handed to a connection; any thread may
// read it.
#pragma once

#include <string>

#include "win32/WinTypes.h"

// How a session reaches the network.
constexpr DWORD INTERNET_OPEN_TYPE_PRECONFIG = 0;  // the environment's proxy variables
constexpr DWORD INTERNET_OPEN_TYPE_DIRECT = 1;     // no proxy
constexpr DWORD INTERNET_OPEN_TYPE_PROXY = 3;      // the proxy named by the session

class CInternetSession {
 public:
  // `proxy` is "host:port" or a proxy URL; it is used only with
  // INTERNET_OPEN_TYPE_PROXY, where an empty text means a direct connection.
  CInternetSession(std::string userAgent, DWORD accessType, std::string proxy);

  // Time-outs in milliseconds; 0 keeps the default of 30 s. The connect
  // time-out bounds name resolution, the TCP connection and the TLS
  // handshake; the receive time-out bounds each wait for more of the answer.
  void SetConnectTimeout(DWORD milliseconds);
  void SetReceiveTimeout(DWORD milliseconds);

  const std::string& GetUserAgent() const { return m_userAgent; }
  DWORD GetAccessType() const { return m_accessType; }
  const std::string& GetProxy() const { return m_proxy; }
  DWORD GetConnectTimeout() const { return m_connectTimeout; }
  DWORD GetReceiveTimeout() const { return m_receiveTimeout; }

  static constexpr DWORD kDefaultTimeout = 30000;

 private:
  std::string m_userAgent;
  DWORD m_accessType;
  std::string m_proxy;
  DWORD m_connectTimeout = kDefaultTimeout;
  DWORD m_receiveTimeout = kDefaultTimeout;
};
