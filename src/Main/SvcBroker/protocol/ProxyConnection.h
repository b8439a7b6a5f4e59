// CProxyConnection: a server proxy connected for one scope and disconnected
// however the scope ends, so that no failure leaves a service open.
//
// The thread that owns the proxy; not owned: the proxy outlives the scope.
#pragma once

#include "protocol/ServerProxy.h"

class CProxyConnection {
 public:
  // Throws CWin32HttpException when the service cannot be opened.
  CProxyConnection(CServerProxy& proxy, bool useSiteHost) : m_proxy(proxy) { m_proxy.Connect(useSiteHost); }
  CProxyConnection(const CProxyConnection&) = delete;
  CProxyConnection& operator=(const CProxyConnection&) = delete;
  ~CProxyConnection() { m_proxy.Disconnect(); }

 private:
  CServerProxy& m_proxy;
};
