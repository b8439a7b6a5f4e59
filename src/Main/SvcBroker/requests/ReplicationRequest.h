// A replication request: one change the user made, carried to the service
// later. It binds four parts, each run with its own component:
//   remote   (IRemoteReplicator): the server side of the change;
//   stash    (IRequestStash): keeps the request across a shutdown;
//   local    (ILocalReplicator): stores the service's answer locally;
//   failure  (IFailureHandler, reason, onServer): tells the user and undoes
//            the local change when the change was refused.
// A part is named by its type (RemotePart_t, StashPart_t, LocalPart_t,
// FailurePart_t), so the building order (remote, stash, local, failure) and
// the running order (remote, local, failure, stash) can never be mixed up by
// position: a part in the wrong place does not compile.
//
// CReplicationRequest::Execute runs the parts and turns every failure it
// knows into an EReplicationStatus. A request is immutable once built, except
// for the item copy its parts share and what Execute remembers between
// rounds (whether the service has accepted the change, and how many rounds
// failed); its parts never run on two threads at once (the replication
// thread runs it, and the main thread saves it only after that thread has
// ended), so neither needs a lock.
#pragma once

#include <memory>
#include <string>
#include <utility>

#include "requests/FailureHandlerInterface.h"
#include "requests/LocalReplicatorInterface.h"
#include "requests/RemoteReplicatorInterface.h"
#include "requests/ReplicationExecutor.h"
#include "requests/ReplicationStatus.h"
#include "requests/RequestStashInterface.h"

class CServiceException;

// What every request does with its parts, whatever their types.
class CReplicationRequest {
 public:
  CReplicationRequest() = default;
  CReplicationRequest(const CReplicationRequest&) = delete;
  CReplicationRequest& operator=(const CReplicationRequest&) = delete;
  virtual ~CReplicationRequest();

  // With `save`: Save, and nothing else. Otherwise runs the remote part, then
  // the local part, and maps what they throw:
  //   CServiceException from remote      -> Fail(printed exception, true), 1
  //   CHttpException                     -> 2, nothing reported
  //   CRetryException                    -> rethrown (the caller waits its seconds)
  //   CSessionErrorException             -> Fail(string 146 with the reason, true), 1
  //   CUnusableAnswerException           -> 0 with one ERROR line: the service
  //                                         accepted the change, so it is
  //                                         neither undone nor sent again
  //   CSessionException 409              -> 3, nothing reported
  //   any other CSessionException        -> Fail(string 147 with the message, true), 1
  //   anything else from remote          -> 2 for kFailedRoundsKept - 1 rounds,
  //                                         then Fail(its text, true), 1
  // and 0 when both parts ran. The local part runs through the stash's
  // EndWith, which ends the request's kept copy in the same write (a null
  // stash: it runs alone). Once the remote part has run, the service
  // holds the change and nothing undoes it: a local part that throws
  // (anything) gives 2, and only the local part runs in the next round;
  // after kFailedRoundsKept failed rounds it gives 0 with one ERROR line.
  // Components whose part does nothing may be null.
  EReplicationStatus Execute(const std::shared_ptr<IRemoteReplicator>& remote,
                             const std::shared_ptr<ILocalReplicator>& local,
                             const std::shared_ptr<IFailureHandler>& failure,
                             const std::shared_ptr<IRequestStash>& stash, bool save);

  // Runs the failure part; whatever it throws is logged and dropped.
  void Fail(const std::shared_ptr<IFailureHandler>& failure, const std::string& reason, bool onServer);

  // Runs the stash part; whatever it throws is logged and dropped. Always 0.
  EReplicationStatus Save(const std::shared_ptr<IRequestStash>& stash);

  // The rounds a request is kept for while a part fails in a way that may
  // pass (an exception nobody maps, a local store that failed).
  static constexpr int kFailedRoundsKept = 3;

 private:
  // One more failed round of an exception nobody maps, logged: 2 while
  // rounds are left, else Fail with its text and 1.
  EReplicationStatus KeepAfterUnknownFailure(const std::shared_ptr<IFailureHandler>& failure);
  // One more failed round of the local part: 2 while rounds are left, else
  // one ERROR line and 0.
  EReplicationStatus KeepForLocalRetry();

  // Logs `e`, then Fail with its printed form. Always 1.
  EReplicationStatus ReportServiceException(const std::shared_ptr<IFailureHandler>& failure, const CServiceException& e,
                                            bool onServer);

  virtual void RunRemote(const std::shared_ptr<IRemoteReplicator>& remote) const = 0;
  virtual void RunStash(const std::shared_ptr<IRequestStash>& stash) const = 0;
  virtual void RunLocal(const std::shared_ptr<ILocalReplicator>& local) const = 0;
  virtual void RunFailure(const std::shared_ptr<IFailureHandler>& failure, const std::string& reason,
                          bool onServer) const = 0;

  // The service has accepted the change (the remote part ran): a later
  // round runs only the local part.
  bool m_remoteDone = false;
  // Rounds failed so far, of the remote part until it ran, then of the
  // local part.
  int m_failedRounds = 0;
};

// The function of a part that does nothing.
struct NoPart {};

// One part: a function called with a reference to the part's component,
// followed by the part's own arguments (the failure part's reason and flag).
template <class Component, class Fn>
class RequestPart_t {
 public:
  explicit RequestPart_t(Fn fn) : m_fn(std::move(fn)) {}

  // `component` must not be null.
  template <class... Args>
  void operator()(const std::shared_ptr<Component>& component, const Args&... args) const {
    m_fn(*component, args...);
  }

 private:
  Fn m_fn;
};

// A part that does nothing; it never looks at its component.
template <class Component>
class RequestPart_t<Component, NoPart> {
 public:
  RequestPart_t() = default;

  template <class... Args>
  void operator()(const std::shared_ptr<Component>&, const Args&...) const {}
};

template <class Fn>
using RemotePart_t = RequestPart_t<IRemoteReplicator, Fn>;
template <class Fn>
using StashPart_t = RequestPart_t<IRequestStash, Fn>;
template <class Fn>
using LocalPart_t = RequestPart_t<ILocalReplicator, Fn>;
template <class Fn>
using FailurePart_t = RequestPart_t<IFailureHandler, Fn>;

// Part makers: RemotePart([id](IRemoteReplicator& r) { r.RemoveLoopEx(id); }).
template <class Fn>
RemotePart_t<Fn> RemotePart(Fn fn) {
  return RemotePart_t<Fn>(std::move(fn));
}
template <class Fn>
StashPart_t<Fn> StashPart(Fn fn) {
  return StashPart_t<Fn>(std::move(fn));
}
template <class Fn>
LocalPart_t<Fn> LocalPart(Fn fn) {
  return LocalPart_t<Fn>(std::move(fn));
}
// `fn` is called with (IFailureHandler&, const std::string& reason, bool onServer).
template <class Fn>
FailurePart_t<Fn> FailurePart(Fn fn) {
  return FailurePart_t<Fn>(std::move(fn));
}
inline RemotePart_t<NoPart> NoRemotePart() { return {}; }
inline StashPart_t<NoPart> NoStashPart() { return {}; }
inline LocalPart_t<NoPart> NoLocalPart() { return {}; }
inline FailurePart_t<NoPart> NoFailurePart() { return {}; }

// The record of one request kind: its four parts, held by value.
template <class Remote, class Stash, class Local, class Failure>
class ReplicationRequest_t final : public CReplicationRequest {
 public:
  ReplicationRequest_t(RemotePart_t<Remote> remote, StashPart_t<Stash> stash, LocalPart_t<Local> local,
                       FailurePart_t<Failure> failure)
      : m_remote(std::move(remote)),
        m_stash(std::move(stash)),
        m_local(std::move(local)),
        m_failure(std::move(failure)) {}

 private:
  void RunRemote(const std::shared_ptr<IRemoteReplicator>& remote) const override { m_remote(remote); }
  void RunStash(const std::shared_ptr<IRequestStash>& stash) const override { m_stash(stash); }
  void RunLocal(const std::shared_ptr<ILocalReplicator>& local) const override { m_local(local); }
  void RunFailure(const std::shared_ptr<IFailureHandler>& failure, const std::string& reason,
                  bool onServer) const override {
    m_failure(failure, reason, onServer);
  }

  const RemotePart_t<Remote> m_remote;
  const StashPart_t<Stash> m_stash;
  const LocalPart_t<Local> m_local;
  const FailurePart_t<Failure> m_failure;
};

// A new request holding copies of the parts.
template <class Remote, class Stash, class Local, class Failure>
std::shared_ptr<ReplicationRequest_t<Remote, Stash, Local, Failure>> MakeReplicationRequest(
    RemotePart_t<Remote> remote, StashPart_t<Stash> stash, LocalPart_t<Local> local, FailurePart_t<Failure> failure) {
  return std::make_shared<ReplicationRequest_t<Remote, Stash, Local, Failure>>(std::move(remote), std::move(stash),
                                                                               std::move(local), std::move(failure));
}

// A failure that nobody is told about.
template <class Remote, class Stash, class Local>
std::shared_ptr<ReplicationRequest_t<Remote, Stash, Local, NoPart>> MakeReplicationRequest(RemotePart_t<Remote> remote,
                                                                                           StashPart_t<Stash> stash,
                                                                                           LocalPart_t<Local> local) {
  return MakeReplicationRequest(std::move(remote), std::move(stash), std::move(local), NoFailurePart());
}

// The server side alone: nothing stashed, stored or reported.
template <class Remote>
std::shared_ptr<ReplicationRequest_t<Remote, NoPart, NoPart, NoPart>> MakeReplicationRequest(
    RemotePart_t<Remote> remote) {
  return MakeReplicationRequest(std::move(remote), NoStashPart(), NoLocalPart(), NoFailurePart());
}

// Binds `request` (not null) to its Execute; every copy shares the request.
ReplicationExecutor MakeReplicationExecutor(std::shared_ptr<CReplicationRequest> request);
