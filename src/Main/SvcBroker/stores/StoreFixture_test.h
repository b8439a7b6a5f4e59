// Test fixture for the stores and for everything that works through them: a
// world of real parts as the server module builds it, made fresh for each
// test inside its own temporary user environment:
//   - the database file with its schema, the data source opened and the test
//     thread's connection open;
//   - the user's registry hive, holding the Settings\General key of the loop
//     id record (the key a player's installation has);
//   - the thumbnail and zoom caches on their folders;
//   - a replication queue and the broker's events, the far sides of the
//     stores' two seams, both recording into one journal ("LoopCreated(7)",
//     "queue /LoopItem/CreateLoop/7"), so a test reads what a change raised
//     and in which order.
// The fixture is the store site while the test runs (client id kClientId,
// the ad folder `adFolder`, the session `session`), and captures the log.
//
// The queue admits every change until the test sets `admits` to false (as
// the real one does when it is full and the machine offline) and keeps each
// request it is handed; RunRequest runs one against recording components.
// The stores' layer may not reach the replication layer, so the real queue
// is not built here: a test of a higher layer installs a CReplicaManager
// with UseQueue and sets the connectivity probe itself.
//
// The test thread only.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <set>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "TempUserEnvironment.h"
#include "base/LogCapture_test.h"
#include "base/RegistryKey.h"
#include "base/ServiceException.h"
#include "imaging/Image.h"
#include "requests/RecordingComponents_test.h"
#include "requests/ReplicationQueueInterface.h"
#include "storage/cache/ImageCacheManager.h"
#include "storage/sql/SQLException.h"
#include "storage/sql/ZbDataSource.h"
#include "stores/BrokerEvents.h"
#include "stores/StoreSite.h"
#include "win32/Paths.h"

namespace zbtest {

// The broker's side: one journal line per event, arguments in order.
class CRecordingBrokerEvents final : public IBrokerEvents {
 public:
  explicit CRecordingBrokerEvents(Journal& journal) : m_journal(journal) {}

  HRESULT Fire_LoopCreated(ULONG loop) override { return Record("LoopCreated", loop); }
  HRESULT Fire_LoopUpdated(ULONG loop, BOOL nowPlaying) override { return Record("LoopUpdated", loop, nowPlaying); }
  HRESULT Fire_LoopRemoved(ULONG loop, BOOL nowPlaying) override { return Record("LoopRemoved", loop, nowPlaying); }
  HRESULT Fire_LoopAdded(ULONG loop) override { return Record("LoopAdded", loop); }
  HRESULT Fire_AllLoopsPlayed() override { return Record("AllLoopsPlayed"); }
  HRESULT Fire_AllLoopsHidden() override { return Record("AllLoopsHidden"); }
  HRESULT Fire_LoopSubscribed(ULONG loop) override { return Record("LoopSubscribed", loop); }
  HRESULT Fire_FrameCreated(ULONG loop, ULONG frame) override { return Record("FrameCreated", loop, frame); }
  HRESULT Fire_FrameUpdated(ULONG loop, ULONG frame, BOOL np) override {
    return Record("FrameUpdated", loop, frame, np);
  }
  HRESULT Fire_ThumbnailImageSet(ULONG loop, ULONG frame, BOOL np) override {
    return Record("ThumbnailImageSet", loop, frame, np);
  }
  HRESULT Fire_FrameRemoved(ULONG loop, ULONG frame, BOOL np) override {
    return Record("FrameRemoved", loop, frame, np);
  }
  HRESULT Fire_CommentCreated(ULONG loop, ULONG frame, ULONG comment) override {
    return Record("CommentCreated", loop, frame, comment);
  }
  HRESULT Fire_CommentRemoved(ULONG loop, ULONG frame, ULONG comment) override {
    return Record("CommentRemoved", loop, frame, comment);
  }
  HRESULT Fire_SystemMessage(std::string text) override { return Record("SystemMessage", text); }
  HRESULT Fire_ServerShutdown() override { return Record("ServerShutdown"); }
  HRESULT Fire_SubscriberRemoved(ULONG loop, ULONG subscriber) override {
    return Record("SubscriberRemoved", loop, subscriber);
  }
  HRESULT NotifyLoopDeleted(ULONG loop, const std::string& caption, const std::string& ownerName,
                            BOOL nowPlaying) override {
    return Record("NotifyLoopDeleted", loop, caption, ownerName, nowPlaying);
  }
  HRESULT NotifyFrameAdded(ULONG loop, ULONG frame, BOOL nowPlaying, BOOL notify) override {
    return Record("NotifyFrameAdded", loop, frame, nowPlaying, notify);
  }
  HRESULT NotifyCommentAdded(ULONG loop, ULONG frame, ULONG comment, BOOL notify) override {
    return Record("NotifyCommentAdded", loop, frame, comment, notify);
  }
  HRESULT NotifySubscriberAdded(ULONG loop, ULONG subscriber) override {
    return Record("NotifySubscriberAdded", loop, subscriber);
  }

 private:
  static std::string Text(const std::string& value) { return value; }
  template <typename Number>
  static std::string Text(Number value) {
    return std::to_string(value);
  }
  template <typename... Args>
  HRESULT Record(const char* event, const Args&... args) {
    std::string line = std::string(event) + "(";
    bool first = true;
    ((line += (first ? "" : ",") + Text(args), first = false), ...);
    m_journal.push_back(line + ")");
    return S_OK;
  }

  Journal& m_journal;
};

// The queue's side: admits while `admits` is set, and keeps every request
// it is handed, in order, with a journal line "queue <key>".
class CRecordingQueue final : public IReplicationQueue {
 public:
  struct Queued {
    std::string key;
    ReplicationExecutor executor;
  };

  explicit CRecordingQueue(Journal& journal) : m_journal(journal) {}

  using IReplicationQueue::AddRequest;
  void AddRequest(const std::string& key, const ReplicationExecutor& executor) override {
    m_journal.push_back("queue " + key);
    requests.push_back({key, executor});
  }
  bool CanQueueRequest() override {
    ++admissionChecks;
    return admits;
  }
  bool HasPendingRequests(ULONG loopId) override { return pendingLoops.count(loopId) != 0; }

  std::vector<std::string> Keys() const {
    std::vector<std::string> keys;
    for (const auto& queued : requests) keys.push_back(queued.key);
    return keys;
  }
  // Runs request number `index` against recording components and returns
  // what its parts did.
  Journal Run(size_t index) const {
    RecordingComponents components;
    requests.at(index).executor(components.remote, components.local, components.failure, components.stash, false);
    return components.journal;
  }

  // Atomic: a store on another thread may ask while the test sets it.
  std::atomic<bool> admits{true};
  // The loops the queue says it still has requests for.
  std::set<ULONG> pendingLoops;
  int admissionChecks = 0;
  std::vector<Queued> requests;

 private:
  Journal& m_journal;
};

// The CServiceException that `call` throws; a test failure when it throws
// none.
template <typename Call>
CServiceException ServiceFailureOf(Call call) {
  try {
    call();
  } catch (const CServiceException& e) {
    return e;
  }
  ADD_FAILURE() << "no CServiceException";
  return CServiceException(0, "");
}

// A small valid image, as BMP bytes.
inline std::string ImageBytes() {
  CImage image;
  image.Create(4, 3);
  std::vector<uint8_t> bytes;
  image.EncodeBmp(bytes);
  return std::string(bytes.begin(), bytes.end());
}

// The names of the files in the user's temporary folder that start with
// `prefix`: what downloads left behind on their way into a cache.
inline std::vector<std::string> TemporaryFilesNamed(const std::string& prefix) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(GetUserTempFolder())) {
    const std::string name = entry.path().filename().string();
    if (name.rfind(prefix, 0) == 0) names.push_back(name);
  }
  return names;
}

// Puts a link to a new empty folder in the place of the user's temporary
// folder, as another user could before this one made it, and returns the
// folder it points to: nothing may be written there.
inline std::filesystem::path LinkUserTempFolderAway() {
  const std::filesystem::path temp = std::filesystem::temp_directory_path();
  const std::filesystem::path folder = temp / ("zembla-" + std::to_string(::geteuid()));
  const std::filesystem::path elsewhere = temp / "elsewhere";
  std::filesystem::remove_all(folder);
  std::filesystem::create_directories(elsewhere);
  std::filesystem::create_directory_symlink(elsewhere, folder);
  return elsewhere;
}

// The LOCAL_ID of each item of `array`, in order.
template <typename Array>
std::vector<ULONG> LocalIdsOf(const Array& array) {
  std::vector<ULONG> ids;
  for (int i = 0; i < array.GetCount(); ++i) ids.push_back(array.GetAt(i)->LOCAL_ID);
  return ids;
}

// One store call of a table of cases.
struct NamedCall {
  const char* name;
  std::function<void()> call;
};

class StoreFixture : public testing::Test, public IStoreSite {
 protected:
  static constexpr char kGeneralSettingsKey[] = "SOFTWARE\\Zembla Player\\Settings\\General";
  static constexpr ULONG kClientId = 41;

  // Creating the schema writes every table in a transaction of its own,
  // which costs far more than a test's own work; each test copies a file
  // the program made once instead. Made in the program's own environment,
  // which outlives every test's.
  static void SetUpTestSuite() { SchemaTemplate(); }

  StoreFixture()
      : m_events(journal),
        m_recordingQueue(std::make_shared<CRecordingQueue>(journal)),
        m_queue(m_recordingQueue),
        m_previousSite(GetStoreSite()) {
    const std::filesystem::path zembla = m_environment.DataHome() / "Zembla";
    for (const char* folder : {"DB", "ThumbCache", "ZoomCache"}) std::filesystem::create_directories(zembla / folder);
    const std::filesystem::path database = zembla / "DB" / "Main.db";
    std::filesystem::copy_file(SchemaTemplate(), database);
    m_dataSource = std::make_shared<CZbDataSource>();
    if (!m_dataSource->Open(database.c_str())) throw std::runtime_error("database not opened");
    m_dataSource->OpenConnection();
    thumbCache.Open((zembla / "ThumbCache").string(), 0);
    zoomCache.Open((zembla / "ZoomCache").string(), 30 * 1024 * 1024);
    CRegistryKey settings;
    if (!settings.Open(HKEY_CURRENT_USER, kGeneralSettingsKey, KEY_ALL_ACCESS, true)) {
      throw std::runtime_error("settings key not created");
    }
    SetStoreSite(this);
    log.Clear();
  }

  ~StoreFixture() override {
    SetStoreSite(m_previousSite);
    thumbCache.Close();
    zoomCache.Close();
    m_dataSource->CloseConnection();
  }

  // IStoreSite
  std::shared_ptr<CZbDataSource> GetDataSource() const override { return m_dataSource; }
  IReplicationQueue* GetReplicationQueue() override { return m_queue.get(); }
  CImageCacheManager* GetThumbCache() override { return &thumbCache; }
  CImageCacheManager* GetZoomCache() override { return &zoomCache; }
  IBrokerEvents* GetBrokerEvents() override { return brokerExists ? &m_events : nullptr; }
  ULONG GetClientId() const override { return kClientId; }
  std::string GetAdCacheFolder() const override { return adFolder; }
  std::shared_ptr<CSessionPolicy> GetSessionPolicy() const override { return session; }

  // The database the stores work on; each thread opens its own connection.
  const std::shared_ptr<CZbDataSource>& DataSource() const { return m_dataSource; }

  // The recording queue, or null after UseQueue.
  CRecordingQueue* RecordingQueue() { return m_recordingQueue.get(); }
  // Installs another queue (null: none, so changes stay local).
  void UseQueue(std::shared_ptr<IReplicationQueue> queue) {
    m_recordingQueue.reset();
    m_queue = std::move(queue);
  }

  // Runs the recording queue's request number `index` against recording
  // components and returns what its parts did.
  Journal RunRequest(size_t index) { return m_recordingQueue->Run(index); }
  std::vector<std::string> QueuedKeys() const { return m_recordingQueue->Keys(); }

  // Fixed SQL on the test thread's connection, for setting up and checking
  // what the stores cannot be asked.
  void Sql(const std::string& sql) { m_dataSource->GetConnection()->createStatement()->executeUpdate(sql.c_str()); }
  int Count(const std::string& sql) {
    auto rows = m_dataSource->GetConnection()->createStatement()->executeQuery(sql.c_str());
    return rows->next() ? rows->getInt(1) : -1;
  }

  // A loop row stored under `loopId` with the service's id `serverLoopId`.
  void StoreLoopRow(ULONG loopId, ULONG serverLoopId) {
    Sql("INSERT INTO ZB_TAB_LOOP(LOCAL_ID, LOOP_ID, CAPTION) VALUES(" + std::to_string(loopId) + ", " +
        std::to_string(serverLoopId) + ", 'loop')");
  }

  // Each call must fail with the database's own failure, as a test that
  // dropped the tables makes it: SQLite's code 1 and its text, logged once
  // as the SQLite failure. Nothing may be fired or queued.
  void ExpectDatabaseFailures(const std::vector<NamedCall>& calls) {
    const std::string message = SQLException::messageForCode(1);
    for (const NamedCall& row : calls) {
      SCOPED_TRACE(row.name);
      log.Clear();
      const CServiceException failure = ServiceFailureOf(row.call);
      EXPECT_EQ(failure.code, 1);
      EXPECT_EQ(failure.message, message);
      EXPECT_EQ(log.Count("SQLException: 1 - " + message), 1);
    }
    EXPECT_TRUE(journal.empty());
  }

  // The loop id record: a value, or -1 when the key or the value is missing.
  long long IdRecord(const char* valueName) {
    CRegistryKey key;
    if (!key.Open(HKEY_CURRENT_USER, kGeneralSettingsKey, KEY_ALL_ACCESS, false)) return -1;
    const DWORD missing = 0xFFFFFFFF;
    const DWORD value = key.ReadDWORD(valueName, missing);
    return value == missing ? -1 : static_cast<long long>(value);
  }
  void SetIdRecord(const char* valueName, DWORD value) {
    CRegistryKey key;
    ASSERT_TRUE(key.Open(HKEY_CURRENT_USER, kGeneralSettingsKey, KEY_ALL_ACCESS, false));
    ASSERT_TRUE(key.WriteDWORD(valueName, value));
  }
  void RemoveSettingsKey() { ASSERT_EQ(RegDeleteTreeA(HKEY_CURRENT_USER, kGeneralSettingsKey), ERROR_SUCCESS); }
  bool SettingsKeyExists() {
    CRegistryKey key;
    return key.Open(HKEY_CURRENT_USER, kGeneralSettingsKey, KEY_ALL_ACCESS, false);
  }

  // Puts a small image file into `cache` under (loop, frame).
  void CacheImage(CImageCacheManager& cache, ULONG loopId, ULONG frameId) {
    const std::filesystem::path source = m_environment.TempDir() / "image.jpg";
    std::ofstream(source, std::ios::binary) << "image " << loopId << "/" << frameId;
    cache.Put(loopId, frameId, source.string());
  }

  Journal journal;
  // Whether the broker exists: without it, nothing is fired.
  bool brokerExists = true;
  CLogCapture log;
  CImageCacheManager thumbCache;
  CImageCacheManager zoomCache;
  // The ad client's folder; the stores' own tests need none.
  std::string adFolder;
  // The session of the calls that reach the service; none unless a test
  // talks to one (ServerStoreFixture_test.h).
  std::shared_ptr<CSessionPolicy> session;

 private:
  static const std::filesystem::path& SchemaTemplate() {
    static const std::filesystem::path path = [] {
      const char* tmp = std::getenv("TMPDIR");
      std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/zb-schema-XXXXXX";
      if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("no folder for the schema");
      const std::filesystem::path file = std::filesystem::path(pattern) / "Main.db";
      CZbDataSource dataSource;
      if (!dataSource.Open(file.c_str())) throw std::runtime_error("schema not created");
      return file;
    }();
    return path;
  }

  TempUserEnvironment m_environment;
  std::shared_ptr<CZbDataSource> m_dataSource;
  CRecordingBrokerEvents m_events;
  std::shared_ptr<CRecordingQueue> m_recordingQueue;
  std::shared_ptr<IReplicationQueue> m_queue;
  IStoreSite* m_previousSite;
};

}  // namespace zbtest
