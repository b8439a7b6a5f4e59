#include "host/ServerModule.h"

#include <poll.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdio>
#include <ctime>
#include <exception>
#include <iterator>
#include <system_error>

#include "base/DebugCheck.h"
#include "base/FileLogger.h"
#include "base/ProcessLogger.h"
#include "base/RegistryKey.h"
#include "base/ServiceException.h"
#include "broker/CoClassFactories.h"
#include "broker/NotificationSink.h"
#include "broker/ServiceBroker.h"
#include "broker/ServiceInterfaceTables.h"
#include "com/Apartment.h"
#include "com/ClassFactory.h"
#include "com/ClassTable.h"
#include "com/RunningObjectTable.h"
#include "net/CookieStore.h"
#include "protocol/SessionPolicy.h"
#include "replication/ReplicaManager.h"
#include "res/BusActivationFile.h"
#include "res/CoClassTable.h"
#include "res/Guids.h"
#include "res/RegistryScript.h"
#include "res/RegistrySettings.h"
#include "res/Resource.h"
#include "storage/cache/ImageCacheManager.h"
#include "storage/cache/LowResThumbnail.h"
#include "storage/sql/SQLException.h"
#include "storage/sql/ZbDataSource.h"
#include "tray/NotificationPopup.h"
#include "tray/PopupAdCorner.h"
#include "tray/TrayResources.h"
#include "ui/Window.h"
#include "win32/Paths.h"
#include "win32/Registry.h"
#include "win32/Thread.h"

namespace {

// The user's settings keys, as an installer leaves them: present and empty,
// so that what reads them finds its defaults on a fresh install.
constexpr const char* kUserSettingsKeys[] = {kGeneralSettingsKey, kCacheSettingsKey, kConnectionSettingsKey};
// The largest CacheSize whose byte count fits in 32 bits.
constexpr DWORD kMaxCacheSizeMb = 4095;

// The error of Disconnect with a key that was never handed out.
constexpr int kInvalidSessionKeyCode = 1052;
constexpr UINT kInvalidSessionKeyString = 122;

// The installation cookie, set on each of the service's web domains
// (kCookieDomainValues and kCookieSiteValues, machine-wide; none is set by
// default).

const char kStars[] = "****************************************************";
static_assert(sizeof(kStars) == 53, "shutdown is framed by lines of 52 stars");

// The running program's full path, which the registration writes as the
// class's server; empty when the kernel cannot tell.
std::string GetModulePath() {
  char path[PATH_MAX] = {};
  ssize_t length = ::readlink("/proc/self/exe", path, sizeof(path) - 1);
  return length > 0 ? std::string(path, static_cast<size_t>(length)) : std::string();
}

}  // namespace

CServerModule g_Module;

CServerModule::CServerModule()
    : m_dwMainThreadID(GetCurrentThreadId()),
      m_hrComInit(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)),
      m_nClientId(0),
      m_nNextSessionKey(static_cast<ULONG>(std::time(nullptr))),
      m_pBroker(nullptr),
      m_pReplicaManager(nullptr),
      m_pThumbCache(nullptr),
      m_pZoomCache(nullptr),
      m_pPopup(nullptr),
      m_dwRegister(0) {
  // Worker threads post to the main thread from their first moment on; a
  // thread without a queue would refuse their calls.
  GetThreadMessageQueue();
  m_spSessionPolicy = std::make_shared<CSessionPolicy>();
  m_pPreviousBrokerSite = GetBrokerSite();
  m_pPreviousPoster = GetMainThreadPoster();
  m_pPreviousBrokerHost = GetBrokerHost();
  m_pPreviousStoreSite = GetStoreSite();
  SetBrokerSite(this);
  SetMainThreadPoster(this);
  SetBrokerHost(this);
  SetStoreSite(this);
}

CServerModule::~CServerModule() {
  // Shutdown closed both caches; the replication manager and the popup are
  // already gone.
  delete m_pThumbCache;
  m_pThumbCache = nullptr;
  delete m_pZoomCache;
  m_pZoomCache = nullptr;
  m_spSessionPolicy.reset();
  m_mapSessionKeys.clear();
  m_spDataSource.reset();
  SetLogger(nullptr);
  if (GetBrokerHost() == this) SetBrokerHost(m_pPreviousBrokerHost);
  if (GetStoreSite() == this) SetStoreSite(m_pPreviousStoreSite);
  if (GetMainThreadPoster() == this) SetMainThreadPoster(m_pPreviousPoster);
  if (GetBrokerSite() == this) SetBrokerSite(m_pPreviousBrokerSite);
  if (SUCCEEDED(m_hrComInit)) CoUninitialize();
}

// The local server's module.

LONG CServerModule::Lock() {
  ServerLock();
  return GetServerLockCount();
}

LONG CServerModule::Unlock() {
  ServerUnlock();
  return GetServerLockCount();
}

LONG CServerModule::GetLockCount() { return GetServerLockCount(); }

void CServerModule::AddCommonRGSReplacements(std::map<std::string, std::string>& replacements) {
  replacements["%APPID%"] = GuidToString(APPID_ZbSvcBroker);
  replacements["%MODULE%"] = GetModulePath();
}

// Registration.

namespace {

// Opens each settings key with create: a missing key is made empty, an
// existing one keeps the user's values.
HRESULT CreateUserSettingsKeys() {
  for (const char* path : kUserSettingsKeys) {
    CRegistryKey key;
    if (!key.Open(HKEY_CURRENT_USER, path, KEY_ALL_ACCESS, true)) return E_FAIL;
  }
  // News is on after a registration: the popup reads a missing value as off,
  // and a fresh user would never see an alert. A value the user set stays.
  CRegistryKey general;
  if (!general.Open(HKEY_CURRENT_USER, kGeneralSettingsKey, KEY_ALL_ACCESS, false)) return E_FAIL;
  DWORD type = 0;
  DWORD size = 0;
  if (RegQueryValueExA(general.m_hKey, kNotifyUpdatesValue, nullptr, &type, nullptr, &size) == ERROR_FILE_NOT_FOUND &&
      !general.WriteDWORD(kNotifyUpdatesValue, 1)) {
    return E_FAIL;
  }
  return S_OK;
}

}  // namespace

HRESULT CServerModule::RegisterAppId() {
  std::map<std::string, std::string> replacements;
  AddCommonRGSReplacements(replacements);
  return CRegistryScript::ForAppId().Register(replacements);
}

HRESULT CServerModule::UnregisterAppId() { return CRegistryScript::ForAppId().Unregister(); }

HRESULT CServerModule::RegisterServer(bool registerTypeLib) {
  SetInstallationCookies();
  std::map<std::string, std::string> replacements;
  AddCommonRGSReplacements(replacements);
  size_t count = 0;
  const SCoClassInfo* coClasses = GetCoClassTable(&count);
  for (size_t i = 0; i < count; ++i) {
    HRESULT hr = CRegistryScript::ForClass(coClasses[i]).Register(replacements);
    if (FAILED(hr)) return hr;
  }
  if (registerTypeLib) {
    HRESULT hr = CRegistryScript::ForTypeLib().Register(replacements);
    if (FAILED(hr)) return hr;
  }
  HRESULT hr = CreateUserSettingsKeys();
  if (FAILED(hr)) return hr;
  return CBusActivationFile::Write(replacements["%MODULE%"]);
}

HRESULT CServerModule::UnregisterServer(bool unregisterTypeLib) {
  size_t count = 0;
  const SCoClassInfo* coClasses = GetCoClassTable(&count);
  for (size_t i = 0; i < count; ++i) {
    HRESULT hr = CRegistryScript::ForClass(coClasses[i]).Unregister();
    if (FAILED(hr)) return hr;
  }
  if (unregisterTypeLib) {
    HRESULT hr = CRegistryScript::ForTypeLib().Unregister();
    if (FAILED(hr)) return hr;
  }
  return CBusActivationFile::Remove();
}

// The server's life.

HRESULT CServerModule::Run(int /*showCommand*/) {
  WatchTerminationSignals();
  HRESULT hr = PreMessageLoop();
  if (hr != S_OK && m_bStopRequestedAtStart) {
    // Asked to stop before start-up was done: an ordered end, not a failure.
    (void)PostMessageLoop();
    hr = S_OK;
  } else if (hr == S_OK) {
    RunMessageLoop();
    // Clients are told the server is stopping, and what they held goes
    // while everything it may touch is still open.
    m_busAdapter.Stop();
    hr = PostMessageLoop();
  } else {
    // A start-up that stopped half-way still closes what it created and
    // writes its log out; the failure remains the result, and the person
    // who started it reads why where they started it.
    if (!m_bStartupFailureReported && !m_bStartupProblemReported) ReportStartupFailure("start-up failed");
    (void)PostMessageLoop();
  }
  StopLogger();
  ReleaseBroker();
  m_busAdapter.Close();
  m_busName.Close();
  StopWatchingTerminationSignals();
  return hr;
}

HRESULT CServerModule::PreMessageLoop() {
  // Laying out the popup loads the text stack, the longest step of
  // start-up; done on the side, it costs start-up only what is left of it
  // when the popup is made.
  PreparePopup();
  SetInstallationCookies();
  char appDataFolder[MAX_PATH] = {};
  if (FAILED(GetFolderPath(nullptr, CSIDL_APPDATA, nullptr, SHGFP_TYPE_CURRENT, appDataFolder))) {
    ReportStartupProblem("no application-data folder: set XDG_DATA_HOME or HOME");
    return E_FAIL;
  }
  const std::string appData = appDataFolder;
  if (!ClaimServerName(appData)) return E_FAIL;
  if (!CreateLogger(appData)) {
    ReportStartupProblem("cannot create the log folder %s/Zembla/Logs", appData.c_str());
    return E_FAIL;
  }
  if (!m_busName.IsOwned()) {
    GetLogger()->Warning("Session bus unavailable, clients cannot reach this server: %s",
                         m_busName.GetErrorText().c_str());
    NoteStartupProblem(
        "no session bus, so no client can reach this server (%s); run it in a desktop session, or run it and its "
        "clients on one bus: dbus-run-session -- $SHELL, then both from that shell",
        m_busName.GetErrorText().c_str());
  }

  if (!OpenDatabase(appData)) return S_FALSE;
  if (!OpenCaches(appData)) return S_FALSE;

  // Only ExitServer ends the server: the lock taken here is never given back.
  m_bDelayShutdown = false;
  Lock();

  HRESULT hr = RegisterClassObjects();
  if (FAILED(hr)) {
    ReportStartupFailure("cannot register the service's classes (0x%08X)", static_cast<unsigned>(hr));
    return hr;
  }
  if (!CreateBroker()) {
    ReportStartupFailure("cannot create the service broker");
    return S_FALSE;
  }
  AttachDesktop();
  if (!CreatePopup()) return S_FALSE;
  if (!InitializeClient()) return S_FALSE;

  ReportNotedStartupProblems();
  GetLogger()->Info("Server Ready, ThreadId [%d]...", static_cast<int>(m_dwMainThreadID));
  return S_OK;
}

void CServerModule::RunMessageLoop() {
  ZB_DCHECK(GetCurrentThreadId() == m_dwMainThreadID, "main thread only");
  // A message box's loop runs them too, so that nothing waits for a person.
  const CThreadMessageHandlerScope postedCalls(kPostedEventMessage, [this](MSG& posted) { RunPostedEvent(posted); });
  MSG msg;
  for (;;) {
    BOOL result = GetMessage(&msg, nullptr, 0, 0);
    if (result == FALSE || result == -1) break;
    if (msg.message == kPostedEventMessage && msg.hwnd == nullptr) {
      RunPostedEvent(msg);
      continue;
    }
    TranslateMessage(&msg);
    DispatchMessage(&msg);
  }
  // Calls posted after the quit are never run; free them now rather than
  // when the thread ends.
  DiscardThreadMessages();
}

void CServerModule::RunPostedEvent(MSG& msg) {
  ZB_DCHECK(GetCurrentThreadId() == m_dwMainThreadID, "main thread only");
  std::unique_ptr<PostedEventCall> call = TakeMessagePayload<PostedEventCall>(msg);
  // The loop owns whatever the message carries: a payload that is not a
  // posted call is freed unrun rather than leaked.
  FreeMessagePayload(msg);
  if (!call || !*call || !m_pBroker) return;
  try {
    (*call)(m_pBroker);
  } catch (const std::exception& e) {
    // One lost event must not end the loop that serves every client.
    GetLogger()->Error("Posted event call failed: %s", e.what());
  } catch (...) {
    GetLogger()->Error("Posted event call failed");
  }
}

HRESULT CServerModule::PostMessageLoop() {
  g_pNotificationPopup = nullptr;
  DestroyPopup();
  // A start-up that ended before the popup still lets its layout finish.
  if (m_popupDialog.valid()) m_popupDialog.wait();
  m_popupDialog = std::future<DialogTemplate>();
  DetachDesktop();
  CloseReplicaManager();
  if (m_dwRegister != 0) {
    RevokeActiveObject(m_dwRegister, nullptr);
    m_dwRegister = 0;
  }
  HRESULT hr = RevokeClassObjects();
  if (FAILED(hr)) {
    StopLogger();
    return hr;
  }

  std::shared_ptr<ILogger> logger = GetLogger();
  logger->Info("%s", kStars);
  logger->Info("%s", kStars);
  logger->Info("Shutdown sequence initiated...");
  CloseDatabase();
  logger->Info("Closing cache subsystem...");
  CloseCaches();
  logger->Info("Server stopped.");
  logger->Info("%s", kStars);
  StopLogger();
  return S_OK;
}

// Start-up steps.

void CServerModule::SetInstallationCookies() {
  CRegistryKey key;
  if (!key.Open(HKEY_LOCAL_MACHINE, kPlayerKey, KEY_ALL_ACCESS, false)) return;
  for (size_t i = 0; i < std::size(kCookieDomainValues); ++i) {
    const std::string domain = key.ReadString(kCookieDomainValues[i], "");
    const std::string site = key.ReadString(kCookieSiteValues[i], "");
    if (domain.empty() || site.empty()) continue;
    const std::string cookie =
        "zbplayer_installed = true; domain = " + domain + "; expires = Fri, 01-Jan-2010 00:00:00 GMT";
    // Nothing depends on the cookie: its result is not looked at.
    (void)InternetSetCookieA(site.c_str(), nullptr, cookie.c_str());
  }
}

bool CServerModule::ClaimServerName(const std::string& appData) {
  // In this process first: a module that runs again finds its own broker.
  ComPtr<IUnknown> running;
  if (SUCCEEDED(GetActiveObject(CLSID_CoServiceBroker, nullptr, running.ReleaseAndGetAddressOf()))) return false;
  // The lock before the bus name: a bus that is missing or refuses the name
  // must not let a second server open this user's files.
  switch (m_instanceLock.Acquire(appData)) {
    case CInstanceLock::EResult::Acquired:
      break;
    case CInstanceLock::EResult::AlreadyRunning:
      ReportStartupProblem("a server already runs for this user (it holds %s)", m_instanceLock.GetPath().c_str());
      return false;
    case CInstanceLock::EResult::Unavailable:
      // Refusing to start for want of a lock file would leave the user with
      // no server at all; the bus name still guards where there is a bus.
      ReportStartupProblem("running without the single-instance lock: %s", m_instanceLock.GetErrorText().c_str());
      break;
  }
  if (m_busName.IsOwned()) return true;
  switch (m_busName.Acquire(kBrokerBusName)) {
    case CSessionBusName::EResult::Owned:
      m_busName.AttachToMessageLoop();
      // Calls wait in the connection until the loop runs, after start-up.
      if (SUCCEEDED(m_busAdapter.Attach(m_busName.GetBus(), kBrokerBusName, GetServiceIpcInterfaces()))) {
        m_busAdapter.SetProblemReporter(
            [this](const std::string& problem) { GetLogger()->Warning("Bus: %s", problem.c_str()); });
      }
      return true;
    case CSessionBusName::EResult::AlreadyRunning:
      ReportStartupProblem("a server already owns the session-bus name %s", kBrokerBusName);
      return false;
    case CSessionBusName::EResult::Unavailable:
      // No bus to meet on: the server still serves this session's files and
      // in-process callers; start-up logs why clients cannot reach it.
      return true;
  }
  return false;
}

CServerModule::EDatabaseWait CServerModule::WaitForDatabaseLock() {
  // Another process that holds the database locked (a second copy of the
  // data, a tool left open) would hold the start for ever. The wait is for
  // the write lock the check may need, in short steps that also hear the
  // stop signal; a file that does not exist yet holds no lock.
  sqlite3* database = nullptr;
  if (sqlite3_open_v2(m_strDatabasePath.c_str(), &database, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
    sqlite3_close(database);
    return EDatabaseWait::Free;
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(DatabaseLockWait());
  bool logged = false;
  EDatabaseWait result = EDatabaseWait::Free;
  for (;;) {
    const int rc = sqlite3_exec(database, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
    if (rc == SQLITE_OK) {
      (void)sqlite3_exec(database, "ROLLBACK", nullptr, nullptr, nullptr);
      break;
    }
    // Only a lock is waited for; any other fault is the check's to report.
    if (rc != SQLITE_BUSY && rc != SQLITE_LOCKED) break;
    if (!logged) {
      GetLogger()->Warning("The database [%s] is locked by another process, waiting...", m_strDatabasePath.c_str());
      logged = true;
    }
    if (std::chrono::steady_clock::now() >= deadline) {
      result = EDatabaseWait::TimedOut;
      break;
    }
    if (WaitForStopSignal(kDatabaseLockStepMs)) {
      result = EDatabaseWait::Stopped;
      break;
    }
  }
  sqlite3_close(database);
  return result;
}

bool CServerModule::WaitForStopSignal(int milliseconds) {
  if (m_signalFd < 0) {
    Sleep(static_cast<DWORD>(milliseconds));
    return false;
  }
  pollfd wanted{m_signalFd, POLLIN, 0};
  if (::poll(&wanted, 1, milliseconds) <= 0) return false;
  signalfd_siginfo info;
  bool received = false;
  while (::read(m_signalFd, &info, sizeof(info)) == static_cast<ssize_t>(sizeof(info))) received = true;
  return received;
}

DWORD CServerModule::DatabaseLockWait() {
  // A run against a stand-in service bounds every wait by __WaitLimit__.
  CRegistryKey machine;
  DWORD limit = 0;
  if (machine.Open(HKEY_LOCAL_MACHINE, kPlayerKey, KEY_ALL_ACCESS, false))
    limit = machine.ReadDWORD(kWaitLimitValue, 0);
  return limit != 0 ? std::min(limit, kDatabaseLockWaitMs) : kDatabaseLockWaitMs;
}

bool CServerModule::CreateLogger(const std::string& appData) {
  const std::string logsFolder = appData + "/Zembla/Logs";
  if (!CreateDirectoryPath(logsFolder.c_str())) return false;
  m_strLogPath = logsFolder + "/server.log";
  auto logger = std::make_shared<CFileLogger>();
  logger->SetLevel(ILogger::LevelDebug);
  logger->SetFileName(m_strLogPath.c_str());
  logger->Start();
  SetLogger(logger);
  // The registry reports a hand-edited hive it had to trim; the user reads
  // about it in the log rather than on a terminal nobody watches.
  RegSetWarningCallback([](const char* message) { GetProcessLogger()->Warning("%s", message); });
  logger->Info("Server Initializing...");
  return true;
}

bool CServerModule::OpenDatabase(const std::string& appData) {
  std::shared_ptr<ILogger> logger = GetLogger();
  m_strDatabasePath = appData + "/Zembla/DB";
  if (!CreateDirectoryPath(m_strDatabasePath.c_str())) {
    logger->Error("Couldn't create DB Folder at [%s]", m_strDatabasePath.c_str());
    ReportStartupFailure("cannot create the database folder %s", m_strDatabasePath.c_str());
    return false;
  }
  m_strDatabasePath += "/Main.db";
  m_spDataSource = std::make_shared<CZbDataSource>();
  switch (WaitForDatabaseLock()) {
    case EDatabaseWait::Free:
      break;
    case EDatabaseWait::Stopped:
      logger->Info("Stopped while the database was locked by another process");
      m_bStopRequestedAtStart = true;
      return false;
    case EDatabaseWait::TimedOut:
      logger->Error("The database [%s] stayed locked by another process", m_strDatabasePath.c_str());
      ReportStartupFailure(
          "the database %s stayed locked by another process for %.1f seconds; end the process "
          "that holds it (fuser %s names it) and start again",
          m_strDatabasePath.c_str(), DatabaseLockWait() / 1000.0, m_strDatabasePath.c_str());
      return false;
  }
  // The data source logs its own failures; the server starts without a
  // usable database rather than not at all, and the data source tries it
  // again when a call needs it.
  if (!m_spDataSource->Open(m_strDatabasePath.c_str())) {
    const int code = m_spDataSource->GetLastOpenError();
    NoteStartupProblem(
        "the database %s cannot be used (%s); every call fails until it can, and it is tried again when a call "
        "needs it%s",
        m_strDatabasePath.c_str(), sqlite3_errstr(code),
        code == SQLITE_FULL ? ": free some disk space"
        : code == SQLITE_NOTADB || code == SQLITE_CORRUPT
            ? ": it is damaged and left as it is; move it aside to start with an empty one"
            : "");
  }
  try {
    m_spDataSource->OpenConnection();
  } catch (const SQLException& e) {
    logger->Error("Couldn't open the database connection of the main thread");
    e.log();
  } catch (const std::exception& e) {
    logger->Error("Couldn't open the database connection of the main thread: %s", e.what());
  }
  return true;
}

bool CServerModule::OpenCaches(const std::string& appData) {
  std::shared_ptr<ILogger> logger = GetLogger();
  std::string thumbFolder;
  std::string zoomFolder;
  DWORD cacheSize = kDefaultCacheSizeMb;
  {
    CRegistryKey key;
    if (key.Open(HKEY_CURRENT_USER, kCacheSettingsKey, KEY_ALL_ACCESS, false)) {
      thumbFolder = key.ReadString(kThumbCacheLocationValue, "");
      zoomFolder = key.ReadString(kZoomCacheLocationValue, "");
      cacheSize = key.ReadDWORD(kCacheSizeValue, kDefaultCacheSizeMb);
    }
  }
  if (thumbFolder.empty()) thumbFolder = appData + "/Zembla/ThumbCache";
  if (zoomFolder.empty()) zoomFolder = appData + "/Zembla/ZoomCache";

  auto openCache = [&](const std::string& folder, DWORD limit, const char* what) {
    auto cache = new CImageCacheManager();
    try {
      cache->Open(folder, static_cast<int>(limit));
    } catch (const CServiceException& e) {
      logger->Error("Couldn't open the %s cache at [%s]", what, folder.c_str());
      e.Log();
    } catch (const std::exception& e) {
      logger->Error("Couldn't open the %s cache at [%s]: %s", what, folder.c_str(), e.what());
    }
    return cache;
  };

  if (!CreateDirectoryPath(thumbFolder.c_str())) {
    logger->Error("Couldn't create Thumbnail Cache Folder at [%s]", thumbFolder.c_str());
    ReportStartupFailure("cannot create the thumbnail cache folder %s", thumbFolder.c_str());
    return false;
  }
  m_pThumbCache = openCache(thumbFolder, 0, "thumbnail");

  if (!CreateDirectoryPath(zoomFolder.c_str())) {
    logger->Error("Couldn't create Zoom Cache Folder at [%s]", zoomFolder.c_str());
    ReportStartupFailure("cannot create the zoom cache folder %s", zoomFolder.c_str());
    return false;
  }
  m_pZoomCache = openCache(zoomFolder, ComputeZoomCacheLimit(cacheSize), "zoom");

  m_strAdCacheFolder = appData + "/Zembla/AdCache";
  if (!CreateDirectoryPath(m_strAdCacheFolder.c_str())) {
    logger->Error("Couldn't create Ad Cache Folder at [%s]", m_strAdCacheFolder.c_str());
    ReportStartupFailure("cannot create the ad cache folder %s", m_strAdCacheFolder.c_str());
    return false;
  }
  return true;
}

HRESULT CServerModule::RegisterClassObjects() {
  for (const SCoClassFactory& made : MakeCoClassFactories()) {
    const SCoClassInfo* coclass = FindCoClass(*made.clsid);
    DWORD cookie = 0;
    HRESULT hr = CClassTable::Process().Register(*coclass->clsid, made.factory.Get(),
                                                 {coclass->VersionIndependentProgId(), coclass->ProgId()},
                                                 CLSCTX_LOCAL_SERVER, REGCLS_MULTIPLEUSE, &cookie);
    if (FAILED(hr)) return hr;
    m_classObjectCookies.push_back(cookie);
  }
  return S_OK;
}

bool CServerModule::CreateBroker() {
  std::shared_ptr<ILogger> logger = GetLogger();
  ComPtr<IServiceBroker> broker;
  HRESULT hr = CoCreateInstance(CLSID_CoServiceBroker, nullptr, CLSCTX_INPROC_SERVER, uuidof<IServiceBroker>(),
                                broker.ReleaseAndGetVoidAddress());
  if (FAILED(hr) || !broker) {
    logger->Error("Couldn't create ServiceBroker object...");
    return false;
  }
  ComPtr<IUnknown> unknown;
  if (FAILED(broker.As(unknown)) || !unknown) {
    logger->Error("Failed to get IUnknown interface from IServiceBroker...");
    return false;
  }
  m_spBroker = unknown;
  if (FAILED(RegisterActiveObject(unknown.Get(), CLSID_CoServiceBroker, ACTIVEOBJECT_STRONG, &m_dwRegister))) {
    m_dwRegister = 0;
  }
  return true;
}

void CServerModule::AttachDesktop() {
  // Without a display or a tray on the session bus the headless window layer
  // serves alone; the session says so once for each.
  m_desktop = std::make_unique<CDesktopSession>([this](const std::string& line) {
    if (std::shared_ptr<ILogger> logger = GetLogger()) logger->Info("%s", line.c_str());
  });
  m_desktop->Start();
}

void CServerModule::PreparePopup() {
  try {
    m_popupDialog = std::async(std::launch::async, [] {
      RegisterTrayResources();
      return NotificationPopupDialog();
    });
  } catch (const std::system_error&) {
    // No thread: the popup lays itself out when it is made.
  }
}

DialogTemplate CServerModule::TakePopupDialog() {
  if (m_popupDialog.valid()) {
    try {
      return m_popupDialog.get();
    } catch (const std::exception& e) {
      GetLogger()->Warning("The popup's layout failed on its thread, made again: %s", e.what());
    }
  }
  return NotificationPopupDialog();
}

bool CServerModule::CreatePopup() {
  const DialogTemplate dialog = TakePopupDialog();
  CServiceBrokerImpl* adService = m_pBroker ? &m_pBroker->GetStore() : nullptr;
  auto* popup = new CNotificationPopup(adService, [this] { ExitServer(); });
  m_pPopup = popup;
  // The window's initialisation attaches the corner and starts its worker.
  popup->SetAdSlot(std::make_unique<CPopupAdCorner>());
  if (!popup->CreatePopupWindow(dialog)) {
    GetLogger()->Error("Failed to create the notification popup");
    ReportStartupFailure("cannot create the notification popup");
    return false;
  }
  g_pNotificationPopup = popup;
  return true;
}

void CServerModule::WatchTerminationSignals() {
  // A user stopping the service (SIGTERM, or Ctrl-C in a terminal) gets the
  // same ordered shutdown as the tray's Exit. The signals are blocked before
  // any thread starts, so every later thread inherits the mask and only the
  // descriptor hears them.
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGTERM);
  sigaddset(&signals, SIGINT);
  if (pthread_sigmask(SIG_BLOCK, &signals, nullptr) != 0) return;
  m_signalFd = ::signalfd(-1, &signals, SFD_NONBLOCK | SFD_CLOEXEC);
  if (m_signalFd < 0) return;
  m_signalWaitCookie = AddWaitFd(m_signalFd, POLLIN, [this](int fd, short) {
    signalfd_siginfo info;
    bool received = false;
    while (::read(fd, &info, sizeof(info)) == static_cast<ssize_t>(sizeof(info))) received = true;
    if (received) ExitServer();
  });
}

// Shutdown steps.

void CServerModule::DestroyPopup() {
  if (!m_pPopup) return;
  m_pPopup->DestroyPopupWindow();
  delete m_pPopup;
  m_pPopup = nullptr;
}

void CServerModule::DetachDesktop() { m_desktop.reset(); }

void CServerModule::CloseReplicaManager() {
  if (!m_pReplicaManager) return;
  m_pReplicaManager->Close();
  delete m_pReplicaManager;
  m_pReplicaManager = nullptr;
}

HRESULT CServerModule::RevokeClassObjects() {
  while (!m_classObjectCookies.empty()) {
    HRESULT hr = CoRevokeClassObject(m_classObjectCookies.back());
    if (FAILED(hr)) return hr;
    m_classObjectCookies.pop_back();
  }
  return S_OK;
}

void CServerModule::CloseDatabase() {
  if (m_spDataSource) m_spDataSource->CloseConnection();
}

void CServerModule::CloseCaches() {
  for (CImageCacheManager* cache : {m_pThumbCache, m_pZoomCache}) {
    if (!cache) continue;
    try {
      cache->Close();
    } catch (const std::exception& e) {
      GetLogger()->Error("Couldn't close a cache: %s", e.what());
    }
  }
}

void CServerModule::StopLogger() {
  RegSetWarningCallback(nullptr);
  if (m_spLogger) m_spLogger->Stop();
}

void CServerModule::ReleaseBroker() { m_spBroker.Reset(); }

void CServerModule::StopWatchingTerminationSignals() {
  if (m_signalWaitCookie != 0) RemoveWaitFd(m_signalWaitCookie);
  m_signalWaitCookie = 0;
  if (m_signalFd >= 0) ::close(m_signalFd);
  m_signalFd = -1;
}

// Accessors.

std::shared_ptr<ILogger> CServerModule::GetLogger() const { return GetProcessLogger(); }

std::shared_ptr<CZbDataSource> CServerModule::GetDataSource() const { return m_spDataSource; }

std::shared_ptr<CSessionPolicy> CServerModule::GetSessionPolicy() const { return m_spSessionPolicy; }

IReplicationQueue* CServerModule::GetReplicationQueue() { return m_pReplicaManager; }

CImageCacheManager* CServerModule::GetThumbCache() { return m_pThumbCache; }

CImageCacheManager* CServerModule::GetZoomCache() { return m_pZoomCache; }

IBrokerEvents* CServerModule::GetBrokerEvents() { return m_pBroker; }

void CServerModule::SetLogger(std::shared_ptr<ILogger> logger) {
  m_spLogger = logger;
  SetProcessLogger(std::move(logger));
}

void CServerModule::BrokerCreated(CServiceBroker* broker) {
  ZB_DCHECK(GetCurrentThreadId() == m_dwMainThreadID, "main thread only");
  m_pBroker = broker;
}

void CServerModule::BrokerDestroyed(CServiceBroker* broker) {
  ZB_DCHECK(GetCurrentThreadId() == m_dwMainThreadID, "main thread only");
  // Posted calls that run after the broker is gone must find no broker
  // rather than a destroyed one.
  if (m_pBroker == broker) m_pBroker = nullptr;
}

void CServerModule::Post(std::function<void()> call) noexcept {
  // The call finds the broker itself (stores::PostBrokerEvent asks the store
  // site, which is this module), so it ignores the one the loop hands it.
  PostEvent([call = std::move(call)](CServiceBroker*) { call(); });
}

void CServerModule::PostEventCall(std::unique_ptr<PostedEventCall> posted) noexcept {
  (void)PostThreadPayload(m_dwMainThreadID, kPostedEventMessage, 0, std::move(posted));
}

// Operations the broker forwards.

void CServerModule::Connect(ULONG* sessionKey) {
  ZB_DCHECK(GetCurrentThreadId() == m_dwMainThreadID, "main thread only");
  *sessionKey = m_nNextSessionKey++;
  m_mapSessionKeys.emplace(*sessionKey, true);
}

void CServerModule::Disconnect(ULONG sessionKey, LONG bExit) {
  ZB_DCHECK(GetCurrentThreadId() == m_dwMainThreadID, "main thread only");
  if (bExit != 0) {
    ExitServer();
    return;
  }
  auto found = m_mapSessionKeys.find(sessionKey);
  if (found == m_mapSessionKeys.end()) throw CServiceException(kInvalidSessionKeyCode, kInvalidSessionKeyString);
  m_mapSessionKeys.erase(found);
}

void CServerModule::ExitServer() {
  ZB_DCHECK(GetCurrentThreadId() == m_dwMainThreadID, "main thread only");
  if (m_pBroker) m_pBroker->Fire_ServerShutdown();
  PostQuitMessage(0);
}

ULONG CServerModule::GetCacheUsage(ULONG* size) {
  ZB_DCHECK(GetCurrentThreadId() == m_dwMainThreadID, "main thread only");
  if (!m_pZoomCache) throw CServiceException(CImageCacheManager::ErrorNotOpen, CImageCacheManager::kMessageId);
  ULONG usage = static_cast<ULONG>(m_pZoomCache->GetUsage());
  if (size) *size = usage;
  return usage;
}

void CServerModule::ClearCache() {
  ZB_DCHECK(GetCurrentThreadId() == m_dwMainThreadID, "main thread only");
  if (!m_pZoomCache) throw CServiceException(CImageCacheManager::ErrorNotOpen, CImageCacheManager::kMessageId);
  m_pZoomCache->Clear();
}

void CServerModule::ApplySettingChanges() {
  ZB_DCHECK(GetCurrentThreadId() == m_dwMainThreadID, "main thread only");
  CRegistryKey key;
  if (key.Open(HKEY_CURRENT_USER, kCacheSettingsKey, KEY_ALL_ACCESS, false)) {
    const DWORD cacheSize = key.ReadDWORD(kCacheSizeValue, kDefaultCacheSizeMb);
    key.Close();
    if (cacheSize != 0 && m_pZoomCache) m_pZoomCache->SetCapacity(static_cast<int>(ComputeZoomCacheLimit(cacheSize)));
  }
  if (m_pPopup) m_pPopup->ReloadSettings();
}

DWORD CServerModule::ComputeZoomCacheLimit(DWORD megabytes) { return std::min(megabytes, kMaxCacheSizeMb) << 20; }
