// CServerModule: the program's one global object. It is the local server's
// module (main thread, lock count, class objects) and owns every long-lived
// object of the process: the logger, the data source and the session by
// shared pointer, the replication manager, the two image-cache facades and
// the tray popup by plain pointer. Every component reaches them through
// `g_Module`. It also runs the process: start-up, the main thread's message
// loop (which runs the event calls worker threads post) and shutdown.
//
// Thread rules: the shared pointers and the plain pointers are set on the
// main thread during start-up, before any other thread starts, and are not
// reassigned while other threads run, so any thread may read them and call
// the accessors without a lock. PostEvent is for any thread. Everything else
// (session keys, cache and setting operations, ExitServer, start-up, the
// loop, shutdown) runs on the main thread only.
#pragma once

#include <atomic>
#include <future>
#include <map>
#include <memory>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "base/Logger.h"
#include "base/MainThreadPoster.h"
#include "broker/BoundEventCall.h"
#include "broker/BrokerSite.h"
#include "broker/InterThreadEventRequest.h"
#include "com/ComPtr.h"
#include "desktop/DesktopSession.h"
#include "host/InstanceLock.h"
#include "ipc/IpcAdapter.h"
#include "ipc/SessionBusName.h"
#include "stores/BrokerHost.h"
#include "stores/StoreSite.h"
#include "ui/Dialog.h"
#include "ui/MessageQueue.h"
#include "win32/WinTypes.h"

class CImageCacheManager;
class CRegistryKey;
class CReplicaManager;
class CServiceBroker;
class CSessionPolicy;
class CZbDataSource;
class INotificationSink;

class CServerModule : public IBrokerSite, public IMainThreadPoster, public IBrokerHost, public IStoreSite {
 public:
  // Run by static initialisation on the main thread: initialises COM for it,
  // records it as the main thread (the target of posted calls) and gives it
  // its message queue, seeds the session keys with the time, creates the
  // session, and installs itself as the broker site, main-thread poster and
  // store site.
  CServerModule();
  CServerModule(const CServerModule&) = delete;
  CServerModule& operator=(const CServerModule&) = delete;
  // At process exit, after shutdown closed what start-up opened: frees the
  // cache facades and releases the shared objects.
  virtual ~CServerModule();

  // The local server's module.

  // Takes and gives back one lock on the server. Shutdown never follows from
  // the count: start-up keeps one lock for good, and only ExitServer ends the
  // server.
  virtual LONG Lock();
  virtual LONG Unlock();
  virtual LONG GetLockCount();
  // The replacements every registry script gets: %APPID% and %MODULE%.
  virtual void AddCommonRGSReplacements(std::map<std::string, std::string>& replacements);

  // Registration (the "RegServer" and "UnregServer" switches). Each returns
  // the first failure, or S_OK.
  HRESULT RegisterAppId();
  HRESULT UnregisterAppId();
  // Sets the installation cookies, then writes the class scripts, the type
  // library's registration, the user's settings keys (made empty when
  // missing) and the session bus's activation file. Unregistration removes
  // all but the settings keys: they hold the user's data.
  HRESULT RegisterServer(bool registerTypeLib);
  HRESULT UnregisterServer(bool unregisterTypeLib);

  // The server's life: start-up, message loop, shutdown. Returns S_OK after a
  // normal run, otherwise the failure (never S_OK after a failed start-up).
  HRESULT Run(int showCommand = 0);
  // Start-up. S_OK: run the loop. Otherwise the failure; shutdown then closes
  // whatever was created.
  HRESULT PreMessageLoop();
  // Connection settings into the session, the client identity (registering
  // the client when it has none), then the replication manager created and
  // started. False stops start-up, after its ERROR line.
  bool InitializeClient();
  // The main thread's loop, until the quit message. Posted event calls run
  // against the broker, here and in the loop of any message box or menu
  // open meanwhile; calls still queued at quit are freed unrun.
  void RunMessageLoop();
  // Shutdown, closing only what exists. S_OK, or the failure to revoke the
  // class objects (the rest then stays open).
  HRESULT PostMessageLoop();

  // Accessors: copies of the shared objects; empty before start-up (the
  // logger: one that drops every line).
  std::shared_ptr<ILogger> GetLogger() const;
  std::shared_ptr<CZbDataSource> GetDataSource() const override;
  std::shared_ptr<CSessionPolicy> GetSessionPolicy() const override;

  // Installs the logger, for this module and as the process logger that the
  // lower layers use; an empty pointer goes back to the dropping one.
  void SetLogger(std::shared_ptr<ILogger> logger);

  // IBrokerSite: records the broker in m_pBroker, and forgets it again.
  void BrokerCreated(CServiceBroker* broker) override;
  void BrokerDestroyed(CServiceBroker* broker) override;

  // IMainThreadPoster: the road the layers below the host take to the main
  // thread (stores::PostBrokerEvent). `call` goes through PostEvent as an
  // event call that ignores the broker handed to it, so every event crosses
  // threads one way, in the order its thread posted it.
  void Post(std::function<void()> call) noexcept override;

  // IStoreSite (GetDataSource and GetSessionPolicy above): the module's
  // replication manager, caches and broker, each null until start-up has
  // made it, and what the ad client reads.
  IReplicationQueue* GetReplicationQueue() override;
  CImageCacheManager* GetThumbCache() override;
  CImageCacheManager* GetZoomCache() override;
  IBrokerEvents* GetBrokerEvents() override;
  ULONG GetClientId() const override { return m_nClientId.load(); }
  std::string GetAdCacheFolder() const override { return m_strAdCacheFolder; }

  // Operations the broker's methods forward (main thread; IBrokerHost).

  // Hands out the next session key.
  void Connect(ULONG* sessionKey) override;
  // With `bExit` non-zero, ends the server (ExitServer) and ignores the key.
  // Otherwise returns the key; throws CServiceException 1052 ("Invalid
  // Session Key") for one that is not handed out.
  void Disconnect(ULONG sessionKey, LONG bExit) override;
  // Fires ServerShutdown to the clients, then posts the quit message; the
  // loop ends when it takes it.
  void ExitServer();
  // The zoom cache's usage in bytes (the thumbnail cache is not counted),
  // stored into `size` and returned. Throws CServiceException 1121 while
  // there is no open zoom cache.
  ULONG GetCacheUsage(ULONG* size) override;
  // Empties the zoom cache; the thumbnail cache is left alone. Throws as
  // GetCacheUsage.
  void ClearCache() override;
  // Re-reads CacheSize into the zoom cache's capacity (a missing key or a
  // value of 0 changes nothing), then has the popup re-read its settings.
  void ApplySettingChanges() override;

  // The zoom cache's byte limit for a CacheSize in megabytes. Sizes beyond
  // 4095 are clamped, so the 32-bit limit never wraps (to 0, "no limit").
  static DWORD ComputeZoomCacheLimit(DWORD megabytes);

  // Posts `call` to the main thread, where the message loop runs it against
  // the broker: the one way an event crosses threads, also for the layers
  // below (Post). Any thread. Always true and never throws: an event that
  // cannot be built or posted is lost, and no poster could do better.
  //   g_Module.PostEvent(&CProxy_ILoopEvent<CServiceBroker>::Fire_LoopAdded, loop);
  template <typename Bound>
  bool PostEvent(Bound call);
  template <typename R, typename C, typename... Params, typename... Args>
  bool PostEvent(R (C::*method)(Params...), Args&&... args) {
    return PostEvent(BindEventCall(method, std::forward<Args>(args)...));
  }

  // The thread that constructed the module: the main thread.
  DWORD m_dwMainThreadID;
  // COM's initialisation of the main thread, done by the constructor.
  HRESULT m_hrComInit;
  // Start-up turns it off: no monitor ends the server when objects go.
  bool m_bDelayShutdown = true;

  // The client id of this installation; 0 until InitializeClient sets it.
  // Atomic: the popup's ad worker reads it while start-up may still set it.
  std::atomic<ULONG> m_nClientId;
  std::shared_ptr<ILogger> m_spLogger;
  // The application-data folder + "/Zembla/DB/Main.db".
  std::string m_strDatabasePath;
  std::shared_ptr<CZbDataSource> m_spDataSource;
  // Seeded with the construction time in seconds since 1970.
  ULONG m_nNextSessionKey;
  // The keys handed out and not yet returned; the value is always true.
  std::map<ULONG, bool> m_mapSessionKeys;
  // Not owned: COM reference counting owns the broker, whose constructor
  // sets this and whose destructor clears it.
  CServiceBroker* m_pBroker;
  // Owned; created by InitializeClient, closed and deleted at shutdown.
  CReplicaManager* m_pReplicaManager;
  // Owned; the thumbnail cache (no limit) and the zoom-image cache (limit
  // CacheSize megabytes). Closed at shutdown, deleted with the module.
  CImageCacheManager* m_pThumbCache;
  CImageCacheManager* m_pZoomCache;
  // The application-data folder + "/Zembla/AdCache".
  std::string m_strAdCacheFolder;
  std::shared_ptr<CSessionPolicy> m_spSessionPolicy;
  // Owned; the hidden tray popup (the tray's CNotificationPopup, held
  // through its seam), destroyed and deleted at shutdown.
  INotificationSink* m_pPopup;
  // The popup's resources and its dialog, laid out on a thread of its own
  // while start-up does its other work: started first in start-up, taken
  // when the popup is made, and waited for by shutdown at the latest.
  // Invalid when no thread could be had; the popup then lays itself out.
  std::future<DialogTemplate> m_popupDialog;
  // The broker's running-object registration; 0 when not registered.
  DWORD m_dwRegister;

 private:
  // Start-up steps, in order.
  void PreparePopup();
  void SetInstallationCookies();
  bool ClaimServerName(const std::string& appData);
  bool CreateLogger(const std::string& appData);
  bool OpenDatabase(const std::string& appData);
  bool OpenCaches(const std::string& appData);
  HRESULT RegisterClassObjects();
  bool CreateBroker();
  void AttachDesktop();
  // Takes the dialog PreparePopup laid out (laying it out here when that
  // failed).
  DialogTemplate TakePopupDialog();
  bool CreatePopup();
  // InitializeClient's steps; each false has logged why. The first gives
  // the poll interval (__Timeout__) and the replication thread's longest
  // wait (__WaitLimit__, 0 when absent: no limit).
  bool LoadConnectionSettings(DWORD& pollInterval, DWORD& waitLimit);
  bool LoadClientIdentity();
  bool RegisterClient(CRegistryKey& key, std::string& secretKey, std::string& sequenceNumber);
  void StartReplicaManager(DWORD pollInterval, DWORD waitLimit);
  void WatchTerminationSignals();

  // Shutdown steps, in order.
  void DestroyPopup();
  void DetachDesktop();
  void CloseReplicaManager();
  HRESULT RevokeClassObjects();
  void CloseDatabase();
  void CloseCaches();
  void StopLogger();
  void ReleaseBroker();
  void StopWatchingTerminationSignals();

  void RunPostedEvent(MSG& msg);
  // Posts a built call (or none) as message 0x8400; never throws. A failed
  // post frees the call at once: the event is lost either way.
  void PostEventCall(std::unique_ptr<PostedEventCall> posted) noexcept;

  // Says why start-up cannot go on where a person will see it: on standard
  // error, since the log may not exist or be writable yet.
  void ReportStartupProblem(const char* format, ...) ZB_PRINTF_FORMAT(2, 3);
  // The same, followed by where the log is, once it has a place.
  void ReportStartupProblemWithLog(const char* format, ...) ZB_PRINTF_FORMAT(2, 3);
  // Says why the start failed, once, on standard error and as the log's
  // last error (the line a client that started the server quotes): the
  // first reason is the one the user can act on, the later ones follow
  // from it.
  void ReportStartupFailure(const char* format, ...) ZB_PRINTF_FORMAT(2, 3);
  // A problem the server runs on with: said on standard error (with the
  // log) once start-up is done, and not at all when start-up fails, whose
  // one line then says what to do.
  void NoteStartupProblem(const char* format, ...) ZB_PRINTF_FORMAT(2, 3);
  void ReportNotedStartupProblems();

  // Waits, in steps of kDatabaseLockStepMs, while another process holds the
  // database locked: Free once it is not (or there is nothing to wait for),
  // Stopped when a stop signal came, TimedOut after DatabaseLockWait().
  enum class EDatabaseWait { Free, Stopped, TimedOut };
  EDatabaseWait WaitForDatabaseLock();
  // True when SIGTERM or SIGINT arrived within `milliseconds`.
  bool WaitForStopSignal(int milliseconds);
  // kDatabaseLockWaitMs, or __WaitLimit__ when that is set and shorter.
  static DWORD DatabaseLockWait();
  static constexpr DWORD kDatabaseLockWaitMs = 30000;
  static constexpr int kDatabaseLockStepMs = 100;

  // Whether a new registration could be stored: the key file can be made
  // or read, and the user's settings file takes a write. `problem` says
  // which cannot.
  bool CanKeepClientIdentity(CRegistryKey& key, std::string& problem);
  // "host:port" of the service's site, for messages.
  std::string SiteText() const;

  // The log file, once CreateLogger named it.
  std::string m_strLogPath;
  bool m_bStartupFailureReported = false;
  // A line already went to standard error: a failed start says nothing more.
  bool m_bStartupProblemReported = false;
  std::vector<std::string> m_notedStartupProblems;
  // A stop signal came while start-up waited: the end is ordered, not failed.
  bool m_bStopRequestedAtStart = false;

  // The per-user lock held from start-up to the end of the process: the
  // single-instance check that holds with or without a session bus.
  CInstanceLock m_instanceLock;
  // The session bus name held from start-up to the end of shutdown: while
  // this server writes its log, database and caches, no second one starts.
  CSessionBusName m_busName;
  // The desktop the tray icon and the popup are shown on, from just before
  // the popup is made until just after it goes; null outside that time.
  std::unique_ptr<CDesktopSession> m_desktop;
  // Serves the class objects to the session's other processes on the bus
  // name's connection, from the claim until the bus name goes.
  CIpcAdapter m_busAdapter;
  // The references start-up keeps on the broker, released after shutdown.
  ComPtr<IUnknown> m_spBroker;
  // Class-object registrations to revoke at shutdown.
  std::vector<DWORD> m_classObjectCookies;
  // The descriptor that turns SIGTERM and SIGINT into ExitServer; -1 when
  // not watched.
  int m_signalFd = -1;
  int m_signalWaitCookie = 0;
  // What was installed before this module (another module, made earlier in
  // the same process): put back when this one goes, so the first module
  // never finds itself uninstalled by a later one's end.
  IBrokerSite* m_pPreviousBrokerSite = nullptr;
  IMainThreadPoster* m_pPreviousPoster = nullptr;
  IBrokerHost* m_pPreviousBrokerHost = nullptr;
  IStoreSite* m_pPreviousStoreSite = nullptr;
};

// The process's module; constructed by static initialisation before main runs.
extern CServerModule g_Module;

template <typename Bound>
bool CServerModule::PostEvent(Bound call) {
  std::unique_ptr<PostedEventCall> posted;
  try {
    auto request = MakeEventRequest(std::move(call));
    posted = std::make_unique<PostedEventCall>([request](CServiceBroker* broker) { request->Execute(broker); });
  } catch (...) {
    // Building the call copies the event's arguments, which may fail for
    // want of memory. Posted as lParam 0 below: the event is lost, and the
    // loop ignores it.
  }
  PostEventCall(std::move(posted));
  return true;
}
