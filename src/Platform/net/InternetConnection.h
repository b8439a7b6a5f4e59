// CInternetConnection: a session bound to one server, host and port. Like the
// session it only records settings; requests opened on it connect when they
// are sent, reusing an idle connection to the same server when the calling
// thread has one. Immutable; any thread may read it.
#pragma once

#include <memory>
#include <string>

#include "net/InternetSession.h"
#include "win32/WinTypes.h"

class CInternetConnection {
 public:
  // Returns null (last engine error ERROR_INTERNET_INVALID_URL) when the host
  // is empty or holds a character that cannot stand in a URL's host part.
  // Port 0 means the scheme's default port.
  static std::shared_ptr<const CInternetConnection> Open(std::shared_ptr<const CInternetSession> session,
                                                         const std::string& host, WORD port);

  CInternetConnection(std::shared_ptr<const CInternetSession> session, std::string host, WORD port)
      : m_session(std::move(session)), m_host(std::move(host)), m_port(port) {}

  const CInternetSession& GetSession() const { return *m_session; }
  const std::string& GetHost() const { return m_host; }
  WORD GetPort() const { return m_port; }

 private:
  const std::shared_ptr<const CInternetSession> m_session;
  const std::string m_host;
  const WORD m_port;
};
