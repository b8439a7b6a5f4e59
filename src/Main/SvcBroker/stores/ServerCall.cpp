#include "stores/ServerCall.h"

#include "base/ProcessLogger.h"
#include "protocol/SessionPolicy.h"
#include "stores/StoreSite.h"

namespace stores {

namespace {

std::shared_ptr<CSessionPolicy> SiteSession() {
  IStoreSite* site = GetStoreSite();
  std::shared_ptr<CSessionPolicy> session = site ? site->GetSessionPolicy() : nullptr;
  // Reported as any other failure of the session: the caller sees a network
  // problem rather than a crash.
  if (!session) throw CSessionException(0, "No session");
  return session;
}

}  // namespace

CServerConnection::CServerConnection() : m_proxy(std::make_unique<CServerProxy>(SiteSession())) {
  // The data servers serve every immediate call; only the profile goes to
  // the site host.
  m_proxy->Connect(false);
}

CServerConnection::~CServerConnection() { m_proxy->Disconnect(); }

CServiceException ServerTransportFailure(const char* operation, const CHttpException& e) {
  GetProcessLogger()->Error("HttpException occurred in %s: %s", operation, HttpExceptionText(e).c_str());
  return CServiceException::TransportFailure(static_cast<int>(e.GetOSErrorCode()), e.GetOSErrorMessage());
}

}  // namespace stores
