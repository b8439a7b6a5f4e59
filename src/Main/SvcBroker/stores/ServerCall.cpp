#include "stores/ServerCall.h"

#include "base/ProcessLogger.h"
#include "protocol/SessionPolicy.h"
#include "stores/FrameManagerImpl.h"
#include "stores/LoopManagerImpl.h"
#include "stores/StoreSite.h"
#include "stores/StoreSupport.h"

namespace stores {

namespace {

// The messages of a loop or frame the service does not know.
constexpr UINT kOwnLoopNotUploadedText = 140;
constexpr UINT kJoinedLoopNotUploadedText = 141;
constexpr UINT kRefreshLoopText = 143;

std::shared_ptr<CSessionPolicy> SiteSession() {
  IStoreSite* site = GetStoreSite();
  std::shared_ptr<CSessionPolicy> session = site ? site->GetSessionPolicy() : nullptr;
  // Reported as any other failure of the session: the caller sees a network
  // problem rather than a crash.
  if (!session) throw CSessionException(0, "No session");
  return session;
}

}  // namespace

// The data servers serve every immediate call; only the profile goes to the
// site host.
CServerConnection::CServerConnection()
    : m_proxy(std::make_unique<CServerProxy>(SiteSession())), m_connection(*m_proxy, false) {}

ULONG ServerLoopIdOf(ULONG loopId, const char* operation) {
  auto loop = std::make_shared<CLoopItem>();
  CLoopManagerImpl().GetLoopById(loopId, loop);
  if (loop->LOOP_ID != 0) return loop->LOOP_ID;
  if (operation) {
    GetProcessLogger()->Error("%s: Invalid Remote LoopId, Local Loop Id: %d", operation, static_cast<int>(loopId));
  }
  throw CServiceException(ErrorRemoteLoopNotStored, loop->LOOP_TYPE == CLoopManagerImpl::kOwnLoopType
                                                        ? kOwnLoopNotUploadedText
                                                        : kJoinedLoopNotUploadedText);
}

ULONG ServerFrameIdOf(ULONG loopId, ULONG frameId, const char* operation) {
  ULONG serverFrameId = 0;
  CFrameManagerImpl().GetRemoteFrameId(loopId, frameId, serverFrameId);
  if (serverFrameId != 0) return serverFrameId;
  if (operation) {
    GetProcessLogger()->Error("%s: Invalid Remote FrameId, Local Frame Id: %d, Remote Frame Id: %d", operation,
                              static_cast<int>(frameId), 0);
  }
  throw CServiceException(ErrorRemoteFrameNotStored, kRefreshLoopText);
}

CServiceException ServerTransportFailure(const char* operation, const CHttpException& e) {
  GetProcessLogger()->Error("HttpException occurred in %s: %s", operation, HttpExceptionText(e).c_str());
  return CServiceException::TransportFailure(static_cast<int>(e.GetOSErrorCode()), e.GetOSErrorMessage());
}

}  // namespace stores
