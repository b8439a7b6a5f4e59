#include "requests/ReplicationRequest.h"

#include <exception>
#include <sstream>

#include "base/ProcessLogger.h"
#include "base/ServiceException.h"
#include "protocol/HttpException.h"
#include "protocol/SessionException.h"
#include "requests/MessageText.h"
#include "win32/StringTable.h"

namespace {

// The user's messages for a refused request; each has one "%s" for the reason.
constexpr UINT kServerProblemText = 146;
constexpr UINT kNetworkProblemText = 147;

// Status 409 of a plain session exception: the session is no longer valid.
constexpr int kSessionConflict = 409;

// What the exception being handled says of itself.
std::string CurrentExceptionText() {
  try {
    throw;
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "unknown exception";
  }
}

// The string-table text `id` with the reason in its "%s".
std::string MessageWithReason(UINT id, const std::string& reason) {
  return FillPlaceholders(LoadStringText(id), {reason});
}

}  // namespace

CReplicationRequest::~CReplicationRequest() = default;

EReplicationStatus CReplicationRequest::Execute(const std::shared_ptr<IRemoteReplicator>& remote,
                                                const std::shared_ptr<ILocalReplicator>& local,
                                                const std::shared_ptr<IFailureHandler>& failure,
                                                const std::shared_ptr<IRequestStash>& stash, bool save) {
  if (save) return Save(stash);

  if (!m_remoteDone) {
    // The derived session exceptions come before their base, which would
    // otherwise catch them all.
    try {
      RunRemote(remote);
    } catch (const CServiceException& e) {
      GetProcessLogger()->Error("Remote Operation Failed...");
      return ReportServiceException(failure, e, true);
    } catch (const CHttpException& e) {
      GetProcessLogger()->Error("Remote Operation Failed, HTTP Exception: %s", HttpExceptionText(e).c_str());
      return ReplicationRetry;
    } catch (const CRetryException& e) {
      GetProcessLogger()->Error("Remote Operation Failed, Retry Exception: %d, %s", e.GetCode(),
                                e.GetMessage().c_str());
      throw;
    } catch (const CSessionErrorException& e) {
      Fail(failure, MessageWithReason(kServerProblemText, e.GetReason()), true);
      return ReplicationFailed;
    } catch (const CUnusableAnswerException& e) {
      // The service holds the change; undoing it here, or sending it again,
      // would part the two for good. Only what the answer would have told
      // (the service's id) is missing.
      GetProcessLogger()->Error("Remote Operation Succeeded, Unusable Answer: %d, %s", e.GetCode(),
                                e.GetMessage().c_str());
      return ReplicationDone;
    } catch (const CSessionException& e) {
      if (e.GetCode() == kSessionConflict) return ReplicationSessionInvalid;
      GetProcessLogger()->Error("Remote Operation Failed, Session Exception: %d, %s", e.GetCode(),
                                e.GetMessage().c_str());
      Fail(failure, MessageWithReason(kNetworkProblemText, e.GetMessage()), true);
      return ReplicationFailed;
    } catch (...) {
      return KeepAfterUnknownFailure(failure);
    }
    m_remoteDone = true;
    m_failedRounds = 0;
  }

  try {
    if (stash) {
      stash->EndWith([&] { RunLocal(local); });
    } else {
      RunLocal(local);
    }
  } catch (const CServiceException& e) {
    GetProcessLogger()->Error("Local Operation Failed...");
    e.Log();
    return KeepForLocalRetry();
  } catch (...) {
    GetProcessLogger()->Error("Local Operation Failed, Unexpected Exception: %s", CurrentExceptionText().c_str());
    return KeepForLocalRetry();
  }
  return ReplicationDone;
}

EReplicationStatus CReplicationRequest::KeepAfterUnknownFailure(const std::shared_ptr<IFailureHandler>& failure) {
  const std::string text = CurrentExceptionText();
  GetProcessLogger()->Error("Remote Operation Failed, Unexpected Exception: %s", text.c_str());
  if (++m_failedRounds < kFailedRoundsKept) return ReplicationRetry;
  Fail(failure, text, true);
  return ReplicationFailed;
}

EReplicationStatus CReplicationRequest::KeepForLocalRetry() {
  if (++m_failedRounds < kFailedRoundsKept) return ReplicationRetry;
  // The service accepted the change; a refusal shown now would be one that
  // never happened, and the undo would remove what the service keeps.
  GetProcessLogger()->Error("Local Operation Failed %d times; the change stays as the service accepted it",
                            kFailedRoundsKept);
  return ReplicationDone;
}

void CReplicationRequest::Fail(const std::shared_ptr<IFailureHandler>& failure, const std::string& reason,
                               bool onServer) {
  try {
    RunFailure(failure, reason, onServer);
  } catch (...) {
    // The request has failed either way; a report that failed too must not
    // end the replication thread.
    GetProcessLogger()->Error("Unknown exception occurred in failure handler...");
  }
}

EReplicationStatus CReplicationRequest::ReportServiceException(const std::shared_ptr<IFailureHandler>& failure,
                                                               const CServiceException& e, bool onServer) {
  e.Log();
  // The user is told the three lines that CServiceException::Print writes.
  std::ostringstream reason;
  e.Print(reason);
  Fail(failure, reason.str(), onServer);
  return ReplicationFailed;
}

EReplicationStatus CReplicationRequest::Save(const std::shared_ptr<IRequestStash>& stash) {
  try {
    RunStash(stash);
  } catch (...) {
    // Shutdown saves every queued request in turn; one that cannot be kept
    // is lost, and the others are still saved.
    GetProcessLogger()->Error("Unknown exception occurred while saving the request...");
  }
  return ReplicationDone;
}

ReplicationExecutor MakeReplicationExecutor(std::shared_ptr<CReplicationRequest> request) {
  return [request = std::move(request)](
             const std::shared_ptr<IRemoteReplicator>& remote, const std::shared_ptr<ILocalReplicator>& local,
             const std::shared_ptr<IFailureHandler>& failure, const std::shared_ptr<IRequestStash>& stash,
             bool save) { return request->Execute(remote, local, failure, stash, save); };
}
