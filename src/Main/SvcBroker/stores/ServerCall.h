// The stores' immediate server calls: the few operations whose caller needs
// the service's answer before it returns (a loop's ticket and web link, the
// refresh of a loop, a picture missing from the caches) call it at once on
// the calling thread, over the one session the site shares with the
// replication thread, and turn whatever the server side throws into the
// CServiceException their callers understand.
//
// Thread rules: any thread. A connection belongs to the call that made it;
// the session guards its own signing state and server list.
#pragma once

#include <memory>

#include "base/ServiceException.h"
#include "protocol/HttpException.h"
#include "protocol/ProxyConnection.h"
#include "protocol/ServerProxy.h"
#include "protocol/SessionException.h"

namespace stores {

// A proxy on the site's session, connected to the session's current data
// server for one call and disconnected when it goes, also while unwinding.
// Opening only records the settings: nothing is sent until an operation.
class CServerConnection {
 public:
  // Throws CSessionException when the site has no session, and the
  // transport's exception when the service cannot be opened.
  CServerConnection();
  CServerConnection(const CServerConnection&) = delete;
  CServerConnection& operator=(const CServerConnection&) = delete;

  CServerProxy& Proxy() { return *m_proxy; }

 private:
  // Made before the connection, which it outlives.
  std::unique_ptr<CServerProxy> m_proxy;
  CProxyConnection m_connection;
};

// How a failure of a server call is told.
enum class EServerCallForm {
  // A CServiceException is logged before it passes; a server error carries
  // the error object's reason.
  Standard,
  // A loop refresh: a CServiceException passes without a line, and a server
  // error carries the error object's detail, which names what went wrong
  // with the loop.
  LoopRefresh,
};

// The service's id of the stored loop `loopId`, for a call that names it.
// Throws 1001 when the loop is not stored, and 1003 when it was never
// uploaded: the owner can only delete a loop the service never had, a member
// can leave and join again to get the service's copy, and the message says
// which. `operation`, unless null, names the caller in the ERROR line of the
// 1003.
ULONG ServerLoopIdOf(ULONG loopId, const char* operation);
// The service's id of the stored frame: 1011 when it is not stored, 1014
// when it was never uploaded (a refresh of the loop brings it), logged for
// `operation` unless null.
ULONG ServerFrameIdOf(ULONG loopId, ULONG frameId, const char* operation);

// The 1101 of a transport failure during `operation`, after its ERROR line
// "HttpException occurred in <operation>: <the exception's dump>".
CServiceException ServerTransportFailure(const char* operation, const CHttpException& e);

// Runs `call`, turning what the server side throws into CServiceException:
// a CServiceException passes unchanged, a transport failure becomes 1101, a
// server error object 1131, and every other session failure (an unexpected
// status, an answer that does not decode, 409, 503) 1132.
template <typename Call>
void ServerCall(const char* operation, EServerCallForm form, Call&& call) {
  try {
    call();
  } catch (const CServiceException& e) {
    if (form == EServerCallForm::Standard) e.Log();
    throw;
  } catch (const CHttpException& e) {
    throw ServerTransportFailure(operation, e);
  } catch (const CSessionErrorException& e) {
    throw CServiceException::ServerError(form == EServerCallForm::LoopRefresh ? e.GetDetail() : e.GetReason());
  } catch (const CSessionException& e) {
    throw CServiceException::SessionFailure(e.GetMessage());
  }
}

// Runs `call` as a part of a larger server call that may fail alone: the
// server side's failures and the stores' own end it silently, and the
// caller goes on without what it did not finish.
template <typename Call>
void OptionalServerCall(Call&& call) {
  try {
    call();
  } catch (const CServiceException&) {
    // What was stored before the failure stays; the next refresh of the
    // loop brings the rest. Likewise below.
  } catch (const CHttpException&) {
  } catch (const CSessionException&) {
  }
}

}  // namespace stores
