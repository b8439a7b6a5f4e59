/*
 * Stores the caller's session settings and turns a zero time-out into the 30000 ms default, so the
 * getters never report 0 for one.
 */
#include "net/InternetSession.h"

#include <utility>

CInternetSession::CInternetSession(std::string userAgent, DWORD accessType, std::string proxy)
    : m_userAgent(std::move(userAgent)), m_accessType(accessType), m_proxy(std::move(proxy)) {}

void CInternetSession::SetConnectTimeout(DWORD milliseconds) {
  m_connectTimeout = milliseconds ? milliseconds : kDefaultTimeout;
}

void CInternetSession::SetReceiveTimeout(DWORD milliseconds) {
  m_receiveTimeout = milliseconds ? milliseconds : kDefaultTimeout;
}
