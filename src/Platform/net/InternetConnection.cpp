#include "net/InternetConnection.h"

#include "net/InternetErrors.h"

std::shared_ptr<const CInternetConnection> CInternetConnection::Open(std::shared_ptr<const CInternetSession> session,
                                                                     const std::string& host, WORD port) {
  bool valid = !host.empty() && session;
  for (unsigned char c : host) {
    // Anything that would end the host part of a URL or change its meaning.
    if (c <= 0x20 || c == 0x7f || c == '/' || c == '?' || c == '#' || c == '@' || c == '\\') {
      valid = false;
    }
  }
  if (!valid) {
    SetLastInternetError(ERROR_INTERNET_INVALID_URL);
    return nullptr;
  }
  return std::make_shared<const CInternetConnection>(std::move(session), host, port);
}
