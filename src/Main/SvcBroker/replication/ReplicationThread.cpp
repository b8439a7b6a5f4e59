// The thread side of CReplicaManager: start, close, the thread procedure,
// the processing of one request and the creation of the session. The queue
// side is ReplicaManager.cpp.
#include <algorithm>
#include <cstdint>
#include <exception>
#include <functional>
#include <mutex>
#include <system_error>
#include <utility>

#include "base/MainThreadPoster.h"
#include "base/ProcessLogger.h"
#include "base/RegistryKey.h"
#include "base/ServiceException.h"
#include "net/Connectivity.h"
#include "protocol/HttpException.h"
#include "protocol/ProxyConnection.h"
#include "protocol/ServerProxy.h"
#include "protocol/SessionException.h"
#include "protocol/SessionPolicy.h"
#include "replication/ClientRegistry.h"
#include "replication/FailureHandler.h"
#include "replication/LocalReplicator.h"
#include "replication/NotificationPoll.h"
#include "replication/NotificationPoller.h"
#include "replication/RemoteReplicator.h"
#include "replication/ReplicaManager.h"
#include "replication/RequestStash.h"
#include "requests/RequestKeys.h"
#include "storage/cache/ImageCacheManager.h"
#include "storage/sql/SQLException.h"
#include "storage/sql/ThreadConnection.h"
#include "storage/sql/ZbDataSource.h"
#include "stores/BrokerEvents.h"
#include "stores/LoopManagerImpl.h"
#include "stores/StoreSupport.h"
#include "win32/Event.h"

namespace {

// Milliseconds before the thread tries again: a request after a transport
// failure (or a "retry later" that named no time), and the session between
// attempts and while the machine is offline.
constexpr DWORD kRequestRetryWait = 15000;
constexpr DWORD kSessionRetryWait = 1000;
// Before the fatal report at the thread's start, so that the clients that
// started the server get a moment to connect and hear it.
constexpr DWORD kStartFailurePause = 2000;
// After a refused poll, the next poll follows this soon when the queue is idle.
constexpr DWORD kFailedPollWait = 100;
// How often the thread looks whether the main thread has loaded the stash.
constexpr DWORD kStashLoadCheck = 20;
// The longest "retry later" honoured. A service asking for more is broken,
// and trying again after an hour costs one request.
constexpr int64_t kMaxRetryWait = 60 * 60 * 1000;

constexpr char kSessionFailureText[] = "Failed to create session, Exiting the application";
constexpr char kOfflineWhileCreating[] = "Not connected to the internet, waiting for 1000 milli seconds...";
constexpr char kOfflineWhileRetrying[] = "Not connected to the internet...";

const char kPluses[] = "++++++++++++++++++++++++++++++++++++++++++++++++++++";
static_assert(sizeof(kPluses) == 53, "each request opens with a line of 52 plus signs");

std::mutex g_waitMutex;
std::function<DWORD(DWORD)> g_waitForTesting;

// The wait a server's Retry-After asks for, `otherwise` when it names none.
// In 64 bits: the seconds are any positive int, whose milliseconds overflow
// 32 bits from 50 days on.
DWORD RetryWait(int seconds, DWORD otherwise) {
  if (seconds <= 0) return otherwise;
  return static_cast<DWORD>(std::min<int64_t>(int64_t{seconds} * 1000, kMaxRetryWait));
}

// What the exception being handled says, for a log line. Only inside a
// handler.
std::string CurrentExceptionText() {
  try {
    throw;
  } catch (const std::exception& e) {
    return e.what();
  } catch (const CHttpException& e) {
    return HttpExceptionText(e);
  } catch (const CSessionException& e) {
    return "Session Exception: " + std::to_string(e.GetCode()) + ", " + e.GetMessage();
  } catch (const CServiceException& e) {
    return "Service Exception: " + std::to_string(e.code) + ", " + e.GetMessage();
  } catch (const SQLException& e) {
    return "SQLException: " + std::to_string(e.getErrorCode()) + " - " + e.getMessage();
  } catch (...) {
    return "unknown exception";
  }
}

// Whether the exception being handled says the database could not be used.
// Only inside a handler.
bool StorageFailureBeingHandled() {
  try {
    throw;
  } catch (const CServiceException& e) {
    return SQLException::isStorageFailure(e.code);
  } catch (const SQLException& e) {
    return SQLException::isStorageFailure(e.getErrorCode());
  } catch (...) {
    return false;
  }
}

}  // namespace

// Setup.

void CReplicaManager::SetPollInterval(DWORD milliseconds) {
  m_pollInterval = std::clamp<DWORD>(milliseconds, kMinPollInterval, INT32_MAX);
}

void CReplicaManager::SetComponentFactory(ReplicationComponentFactory factory) {
  m_componentFactory = std::move(factory);
}

void CReplicaManager::SetStashedRequestLoader(StashedRequestLoader loader) { m_stashLoader = std::move(loader); }

void CReplicaManager::SetNotificationPoller(std::shared_ptr<INotificationPoller> poller) {
  m_spPoller = std::move(poller);
}

void CReplicaManager::SetWaitForTesting(std::function<DWORD(DWORD)> wait) {
  std::lock_guard<std::mutex> lock(g_waitMutex);
  g_waitForTesting = std::move(wait);
}

// Life cycle.

void CReplicaManager::Start(std::shared_ptr<CSessionPolicy> session, std::shared_ptr<CZbDataSource> dataSource) {
  std::shared_ptr<ILogger> logger = GetProcessLogger();
  {
    CRegistryKey key;
    if (key.Open(HKEY_CURRENT_USER, kPlayerKey, KEY_ALL_ACCESS, false)) {
      m_versionTag = key.ReadString(kNotificationETagValue, "");
    }
  }
  if (CImageCacheManager* zoomCache = stores::ZoomCache()) PinQueuedFrameImages(*zoomCache);
  m_spSession = std::move(session);
  m_spDataSource = std::move(dataSource);
  m_spServerProxy = std::make_shared<CServerProxy>(m_spSession);
  StashedRequestLoader stashLoader = m_stashLoader;
  if (m_componentFactory) {
    m_components = m_componentFactory(m_spServerProxy);
  } else {
    MakeComponents();
    if (!stashLoader) stashLoader = &CRequestStash::LoadAll;
  }
  if (!m_components.Complete()) logger->Warning("Replication components are missing, requests stay queued");
  // The real stash keeps each request's row from its queueing on; a test's
  // stand-in is asked at Close only.
  m_writeAhead = std::dynamic_pointer_cast<CRequestStash>(m_components.stash) != nullptr;

  // Before the thread exists, so that its first look at the queue finds
  // them. Replication without the old requests beats none at all.
  m_activeStashLoader = stashLoader;
  if (m_activeStashLoader) LoadStash();

  try {
    m_spThread =
        std::make_shared<thread_ex>(mem_func_thread_adapter<CReplicaManager>(&CReplicaManager::ThreadProc, this));
  } catch (const std::system_error& e) {
    // The server still serves its clients locally; the changes wait in the
    // queue for the stash at close.
    logger->Error("Failed to start the replication thread: %s", e.what());
  }
}

void CReplicaManager::MakeComponents() {
  // A loop joined by ticket that is not stored yet is filled at once: its
  // row was written a moment ago, so the usual settling wait would refuse it.
  auto remote = std::make_shared<CRemoteReplicator>(
      m_spServerProxy, [](ULONG loopId) { CLoopManagerImpl().SynchronizeLoop(loopId, /*requireSettled=*/false); });
  auto local = std::make_shared<CLocalReplicator>(m_spSession);
  m_components =
      ReplicationComponents{remote, local, std::make_shared<CFailureHandler>(this), std::make_shared<CRequestStash>()};
  if (!m_spPoller) {
    m_spPoller = std::make_shared<CNotificationPoll>(m_spSession, remote, local);
    m_bOwnPoller = true;
  }
}

void CReplicaManager::LoadStash() {
  try {
    m_activeStashLoader(*this);
    m_stashState = kStashLoaded;
  } catch (...) {
    const bool storage = StorageFailureBeingHandled();
    GetProcessLogger()->Error("Failed to restore the stashed requests: %s", CurrentExceptionText().c_str());
    // The rows stay: restored when the database can be read, or at the
    // next start.
    m_stashState = storage ? kStashWaiting : kStashLoaded;
  }
}

bool CReplicaManager::RestoreStashWhenUsable() {
  if (!m_spDataSource) return false;
  try {
    // Tries an unusable database again, at most once every retry interval.
    (void)m_spDataSource->GetConnection();
  } catch (const SQLException&) {
    return false;
  }
  GetProcessLogger()->Info("The database can be used again, restoring the stashed requests...");
  m_stashState = kStashAsked;
  if (!PostToMainThread([this, alive = m_spAlive] {
        if (*alive) LoadStash();
      })) {
    LoadStash();
  }
  while (m_stashState == kStashAsked) {
    if (WaitForStop(kStashLoadCheck)) return false;
  }
  return m_stashState == kStashLoaded;
}

void CReplicaManager::Close() {
  *m_spAlive = false;
  std::shared_ptr<ILogger> logger = GetProcessLogger();
  logger->Info("Closing Replication Manager...");
  // Both lines before the stop, so that the thread's last lines follow them.
  logger->Info("Waiting for Replication thread to terminate...");
  StopThread();
  logger->Info("ReplicationManager closed...");
  SaveQueuedRequests();
  // Stashed, the uploads no longer need their images held.
  ReleaseFrameImages();
  m_writeAhead = false;
  m_components = ReplicationComponents();
  if (m_bOwnPoller) m_spPoller.reset();
  m_spServerProxy.reset();
  SaveReplicationState();
}

void CReplicaManager::StopThread() {
  SetEvent(m_stopEvent);
  if (!m_spThread) return;
  m_spThread->join();
  m_spThread.reset();
}

void CReplicaManager::SaveQueuedRequests() {
  // Front first, the front one included: it may have been stopped between
  // two attempts, and it is still to be sent. A request whose row was
  // written when it was queued is in the stash already.
  for (const ReplicationQueueItem& item : GetQueuedRequests()) {
    if (item.stashRow != 0) continue;
    const std::string key = LoggableRequestKey(item.key);
    GetProcessLogger()->Debug("Saving Request [%s]...", key.c_str());
    if (!m_components.stash) {
      GetProcessLogger()->Warning("Request [%s] is lost: there is no request stash", key.c_str());
      continue;
    }
    try {
      (void)item.executor(m_components.remote, m_components.local, m_components.failure, m_components.stash, true);
    } catch (...) {
      // Shutdown goes on: one request that cannot be saved must not cost
      // the others theirs.
      GetProcessLogger()->Error("Failed to save request [%s]: %s", key.c_str(), CurrentExceptionText().c_str());
    }
  }
}

void CReplicaManager::SaveReplicationState() {
  // Never started: there is no session whose state could be saved.
  if (!m_spSession) return;
  m_spSession->SyncSequenceNumber();
  CRegistryKey key;
  if (!key.Open(HKEY_CURRENT_USER, kPlayerKey, KEY_ALL_ACCESS, false)) return;
  key.WriteString(kNotificationETagValue, m_versionTag);
  key.WriteString(kSequenceNumValue, m_spSession->GetSequenceNumber());
}

// The thread.

void CReplicaManager::ThreadProc() {
  CThreadConnection connection(m_spDataSource, "replication thread");
  bool sessionReady = false;
  bool started = false;
  DWORD wait = 0;
  GetProcessLogger()->Info("Creating Session...");
  for (;;) {
    try {
      if (!sessionReady) {
        if (EstablishSession(!started) != ESession::Ready) return;
        sessionReady = true;
        if (!started) connection.Open();
        started = true;
      }
      if (!RunCycle(wait, sessionReady)) return;
    } catch (...) {
      // Whatever escaped is not the clients' reason to lose replication for
      // the rest of the run: say so loudly, pause as after a transport
      // failure, and go on where the loop was.
      GetProcessLogger()->Fatal("Replication thread caught an unexpected exception: %s",
                                CurrentExceptionText().c_str());
      if (WaitForStop(kRequestRetryWait)) return;
    }
  }
}

bool CReplicaManager::RunCycle(DWORD& wait, bool& sessionReady) {
  GetProcessLogger()->Debug("Checking Replication Queue....");
  ReplicationQueueItem front;
  const int result = WaitForWork(wait, front);
  if (result == InterruptibleCondition::kStopped) return false;
  if (m_stashState == kStashWaiting && RestoreStashWhenUsable()) {
    // The stashed requests are older than the front just taken: they run
    // first.
    wait = 0;
    return true;
  }
  if (StopRequested()) return false;
  if (result == InterruptibleCondition::kNotified) {
    if (ProcessRequest(front)) return false;
    // A poll of a slow service would hold the stop up as long again.
    if (StopRequested()) return false;
    if (!PollDueAfterRequest(front.key, wait)) return true;
  }
  if (GetNotifications()) {
    m_hasPolled = true;
    m_lastPoll = Clock::now();
    wait = m_pollInterval;
  } else {
    wait = kFailedPollWait;
    GetProcessLogger()->Error("Authentication failed, re-creating the session");
    sessionReady = false;
  }
  return true;
}

bool CReplicaManager::StopRequested() const { return WaitForSingleObject(m_stopEvent, 0) == WAIT_OBJECT_0; }

int CReplicaManager::WaitForWork(DWORD wait, ReplicationQueueItem& front) {
  if (m_components.Complete()) return WaitForRequest(m_stopEvent, wait, front);
  // A request would meet a missing component: the requests wait for the
  // stash at close, and only the polls go on.
  GetProcessLogger()->Debug("Waiting for %d ms", static_cast<int>(wait));
  return WaitForSingleObject(m_stopEvent, wait) == WAIT_OBJECT_0 ? InterruptibleCondition::kStopped
                                                                 : InterruptibleCondition::kTimedOut;
}

bool CReplicaManager::PollDueAfterRequest(const std::string& key, DWORD& wait) const {
  // A join is answered by the loop's contents in the next poll, which the
  // user is waiting for.
  if (IsSubscribeLoopKey(key) || !m_hasPolled) return true;
  const int64_t elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - m_lastPoll).count();
  if (elapsed > m_pollInterval) return true;
  wait = static_cast<DWORD>(m_pollInterval - elapsed);
  return false;
}

bool CReplicaManager::GetNotifications() {
  if (!m_spPoller) return true;
  return m_spPoller->GetNotifications(*m_spServerProxy, m_versionTag);
}

bool CReplicaManager::ProcessRequest(const ReplicationQueueItem& item) {
  GetProcessLogger()->Info("%s", kPluses);
  GetProcessLogger()->Info("Processing Replication request [%s]...", LoggableRequestKey(item.key).c_str());
  bool stopped = false;
  for (;;) {
    DWORD retryWait = kRequestRetryWait;
    bool rowEnded = false;
    const EReplicationStatus status = RunRequest(item, retryWait, rowEnded);
    if (status == ReplicationRetry) {
      if (PrepareRetry(retryWait)) continue;
      // Stays at the front, for the stash at close.
      stopped = true;
      break;
    }
    if (status == ReplicationSessionInvalid) {
      if (RecreateSessionForRequest() == ESession::Ready) continue;
      return true;
    }
    RemoveFrontRequest(rowEnded);
    break;
  }
  GetProcessLogger()->Info("Replication request is processed...");
  return stopped;
}

EReplicationStatus CReplicaManager::RunRequest(const ReplicationQueueItem& item, DWORD& retryWait, bool& rowEnded) {
  // The profile lives with the site; the data servers hold everything else.
  const bool useSiteHost = item.key == SetUserProfileKey();
  // The real stash ends the request's row with its local writes; a test's
  // stand-in, which keeps no rows while the thread runs, only runs them.
  CRequestStash running(CRequestStash::RunningRow{m_writeAhead ? item.stashRow : 0});
  const std::shared_ptr<IRequestStash> stash =
      m_writeAhead ? std::shared_ptr<IRequestStash>(std::shared_ptr<IRequestStash>(), &running) : m_components.stash;
  try {
    CProxyConnection connection(*m_spServerProxy, useSiteHost);
    const EReplicationStatus status =
        item.executor(m_components.remote, m_components.local, m_components.failure, stash, false);
    rowEnded = running.RowEnded();
    return status;
  } catch (const CHttpException& e) {
    // The request maps its own transport failures; this is the connect,
    // which fails the same way and is retried the same way.
    GetProcessLogger()->Error("Replication request failed, HttpException occurred: %s", HttpExceptionText(e).c_str());
    return ReplicationRetry;
  } catch (const CRetryException& e) {
    GetProcessLogger()->Info("Retry exception occurred, retry after %d secs", e.GetRetryAfter());
    retryWait = RetryWait(e.GetRetryAfter(), kRequestRetryWait);
    return ReplicationRetry;
  } catch (...) {
    // What the request cannot map it would throw again at every attempt,
    // holding every request behind it: it leaves the queue as failed.
    GetProcessLogger()->Fatal("Replication request [%s] failed with an unexpected exception: %s",
                              LoggableRequestKey(item.key).c_str(), CurrentExceptionText().c_str());
    return ReplicationFailed;
  }
}

bool CReplicaManager::PrepareRetry(DWORD retryWait) {
  if (WaitForStop(retryWait)) return false;
  if (!WaitUntilOnline(retryWait, kOfflineWhileRetrying)) return false;
  // The server that failed may be the only one down.
  const std::string next = m_spSession->NextServer();
  if (!next.empty()) m_spSession->SetServerHost(next);
  return true;
}

bool CReplicaManager::WaitUntilOnline(DWORD milliseconds, const char* line) {
  while (!InternetGetConnectedState(nullptr, 0)) {
    GetProcessLogger()->Debug("%s", line);
    if (WaitForStop(milliseconds)) return false;
  }
  return true;
}

bool CReplicaManager::WaitForStop(DWORD milliseconds) {
  std::function<DWORD(DWORD)> wait;
  {
    std::lock_guard<std::mutex> lock(g_waitMutex);
    wait = g_waitForTesting;
  }
  if (wait) milliseconds = wait(milliseconds);
  if (m_waitLimit != 0) milliseconds = std::min(milliseconds, m_waitLimit);
  return WaitForSingleObject(m_stopEvent, milliseconds) == WAIT_OBJECT_0;
}

// The session.

CReplicaManager::ESession CReplicaManager::EstablishSession(bool atThreadStart) {
  const ESession session = RetrySessionCreation(true);
  if (session != ESession::Failed) return session;
  if (atThreadStart) (void)WaitForStop(kStartFailurePause);
  ReportSessionFailure();
  return session;
}

CReplicaManager::ESession CReplicaManager::RecreateSessionForRequest() {
  const ESession session = RetrySessionCreation(false);
  if (session == ESession::Failed) ReportSessionFailure();
  if (session != ESession::Ready) return session;
  // A service that accepts the session and refuses every request with 409
  // would otherwise keep the thread in this loop, and Close waiting for it.
  return WaitForStop(kSessionRetryWait) ? ESession::Stopped : ESession::Ready;
}

CReplicaManager::ESession CReplicaManager::RetrySessionCreation(bool waitForConnection) {
  DWORD retryWait = kSessionRetryWait;
  int result = CreateSession(retryWait);
  while (result == 0) {
    if (WaitForStop(retryWait)) return ESession::Stopped;
    if (waitForConnection && !WaitUntilOnline(kSessionRetryWait, kOfflineWhileCreating)) return ESession::Stopped;
    GetProcessLogger()->Info("Creating Session (Retry)...");
    result = CreateSession(retryWait);
  }
  return result > 0 ? ESession::Ready : ESession::Failed;
}

int CReplicaManager::CreateSession(DWORD& retryWait) {
  std::shared_ptr<ILogger> logger = GetProcessLogger();
  retryWait = kSessionRetryWait;
  try {
    m_spSession->RefreshServerList();
    CRegistryKey key;
    if (!key.Open(HKEY_CURRENT_USER, kPlayerKey, KEY_ALL_ACCESS, true)) {
      logger->Error("%s", kPlayerKeyOpenError);
      return 0;
    }
    // The text is what the last answer said; the counter may have moved on
    // since, and the next run must start from the counter.
    m_spSession->SyncSequenceNumber();
    (void)WriteSecretKey(key, m_spSession->GetSecretKey());
    (void)key.WriteString(kSequenceNumValue, m_spSession->GetSequenceNumber());
    key.Close();
    // A server the thread moved to after a transport failure stays while
    // the service still lists it: a request that failed to connect used a
    // counter the service never saw, so the next server answers 409, and
    // going back to the first server (still down) after the new session
    // would repeat that for as long as it stays down.
    const std::vector<std::string> servers = m_spSession->GetServerList();
    const bool stillListed = std::find(servers.begin(), servers.end(), m_spSession->GetServerHost()) != servers.end();
    if (!servers.empty() && !stillListed) m_spSession->SetServerHost(servers.front());
    // The server port is 80 from start-up on. It is not set again here: the
    // settings other than the server host are not guarded, and the main
    // thread reads them.
    return 1;
  } catch (const CHttpException& e) {
    logger->Error("Failed to create session, HttpException occurred: %s", HttpExceptionText(e).c_str());
    return 0;
  } catch (const CRetryException& e) {
    // The service is busy, not refusing this client: ask again when it says.
    logger->Info("Retry exception occurred, retry after %d secs", e.GetRetryAfter());
    retryWait = RetryWait(e.GetRetryAfter(), kSessionRetryWait);
    return 0;
  } catch (const CSessionException& e) {
    logger->Error("Failed to create session, Session Exception: Code %d, Msg %s", e.GetCode(), e.GetMessage().c_str());
    return -1;
  }
}

void CReplicaManager::ReportSessionFailure() {
  GetProcessLogger()->Fatal("%s", kSessionFailureText);
  // One call each, in this order: the clients read why before they hear the
  // server is going.
  stores::PostBrokerEvent([](IBrokerEvents& events) { events.Fire_SystemMessage(kSessionFailureText); });
  stores::PostBrokerEvent([](IBrokerEvents& events) { events.Fire_ServerShutdown(); });
}
