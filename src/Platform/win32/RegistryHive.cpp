#include "win32/RegistryHive.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <new>
#include <thread>
#include <vector>

#include "win32/RegistryNames.h"
#include "win32/RegistryText.h"
#include "win32/RegistryWarning.h"

namespace registry {

namespace {

std::atomic<size_t> g_readLimit{SIZE_MAX};

LONG ErrorFromErrno(int error) {
  switch (error) {
    case EACCES:
    case EPERM:
    case EROFS:
      return ERROR_ACCESS_DENIED;
    case ENOSPC:
    case EDQUOT:
      return ERROR_DISK_FULL;
    case ENOENT:
    case ENOTDIR:
      return ERROR_PATH_NOT_FOUND;
    case ENOMEM:
      return ERROR_NOT_ENOUGH_MEMORY;
    default:
      return ERROR_WRITE_FAULT;
  }
}

std::string FolderOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

bool MakeFolders(const std::string& folder, mode_t mode) {
  for (size_t i = 1; i <= folder.size(); ++i) {
    if (i == folder.size() || folder[i] == '/') {
      const std::string part = folder.substr(0, i);
      if (::mkdir(part.c_str(), mode) != 0 && errno != EEXIST) return false;
    }
  }
  return true;
}

bool SameFile(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_size == b.st_size &&
         a.st_mtim.tv_sec == b.st_mtim.tv_sec && a.st_mtim.tv_nsec == b.st_mtim.tv_nsec;
}

bool WriteAll(int fd, const std::string& text) {
  size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    done += static_cast<size_t>(n);
  }
  return true;
}

// Reads the whole of the open hive file `fd` into `text`, with its state
// before reading into `st`. Empty on success, else why it could not. Only a
// regular file is read: a pipe would never end, a folder has no text.
std::string ReadWhole(int fd, struct stat& st, std::string& text) {
  if (::fstat(fd, &st) != 0) return std::strerror(errno);
  if (!S_ISREG(st.st_mode)) return "not a regular file";
  char buffer[16384];
  for (;;) {
    const size_t limit = g_readLimit.load();
    if (text.size() >= limit) return std::strerror(EIO);
    const ssize_t n = ::read(fd, buffer, std::min(sizeof buffer, limit - text.size()));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::strerror(errno);
    if (n == 0) return std::string();
    text.append(buffer, static_cast<size_t>(n));
  }
}

thread_local size_t t_syncs = 0;
std::atomic<size_t> g_syncs{0};

void CountSync() {
  ++t_syncs;
  ++g_syncs;
}

// Syncs the hive file open as `fd` (and closes it), then the folder of
// `path`, which makes the rename that named the file durable; a failure is
// reported as a warning.
void SyncFileAndFolder(const std::string& path, int fd) {
  CountSync();
  bool synced = ::fsync(fd) == 0;
  int error = synced ? 0 : errno;
  ::close(fd);
  const int folder = ::open(FolderOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (folder >= 0) {
    CountSync();
    if (::fsync(folder) != 0 && synced) {
      synced = false;
      error = errno;
    }
    ::close(folder);
  }
  if (!synced) ReportWarning(path + " could not be synced to disk (" + std::strerror(error) + ")");
}

// The registry's sync thread: syncs the hive files handed to it, at once,
// then at most once a second while writes keep coming (the newest file of a
// hive stands for the ones it replaced), and whatever is still due when the
// process exits. It holds a copy of each file's descriptor and never takes a
// hive's lock. Made at the first write and never destroyed, so that a write
// made while the process ends finds it; after the exit handler, or in a
// child forked from the process that started it, a writer syncs for itself.
class CHiveSyncer {
 public:
  static CHiveSyncer& Instance() {
    static CHiveSyncer* instance = new CHiveSyncer();
    return *instance;
  }

  // Takes `fd`, a descriptor of the file just written at `path`.
  void Schedule(const std::string& path, int fd) {
    int replaced = -1;
    {
      std::unique_lock<std::mutex> lock(m_mutex);
      if (Running()) {
        const bool idle = m_due.empty() && !m_pausing;
        auto [due, added] = m_due.emplace(path, fd);
        if (!added) {
          replaced = due->second;
          due->second = fd;
          if (Park(replaced)) replaced = -1;
        }
        // Within the thread's second a write only joins the next round: a
        // wake-up for each would cost every writer two thread switches.
        if (idle || RetiredBatchFull()) m_wake.notify_one();
        fd = -1;
      }
    }
    if (replaced >= 0) ::close(replaced);
    if (fd >= 0) SyncFileAndFolder(path, fd);
  }

  // Takes `fd`, a descriptor of a hive file that a newer one replaced, and
  // closes it off the writer's path: the last close of a replaced file
  // waits for the write-back the file system began when it was renamed into
  // place, which would otherwise cost every write a disk wait.
  void Retire(int fd) {
    {
      std::unique_lock<std::mutex> lock(m_mutex);
      if (Running() && Park(fd)) {
        if (RetiredBatchFull()) m_wake.notify_one();
        return;
      }
    }
    ::close(fd);
  }

  // Syncs everything due now, on the calling thread.
  void SyncAll() {
    std::map<std::string, int> due;
    std::vector<int> retired;
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      due.swap(m_due);
      retired.swap(m_retired);
    }
    CloseAll(retired);
    for (const auto& [path, fd] : due) SyncFileAndFolder(path, fd);
  }

 private:
  // Replaced files wait for the thread's next round, or wake it once this
  // many are waiting. Writers faster than the disk lets the thread close
  // them close the ones past the limit themselves, which bounds the
  // descriptors held.
  static constexpr size_t kRetiredBatch = 64;
  static constexpr size_t kMaxRetired = 4 * kRetiredBatch;

  CHiveSyncer() = default;

  // Under m_mutex: whether this process's thread takes the work (starting
  // it at the first write); false after the stop or in a forked child.
  bool Running() {
    const pid_t owner = m_owner.load();
    if (owner != 0 && owner != ::getpid()) return false;
    return !m_stopped && (owner == ::getpid() || Start());
  }

  // Under m_mutex.
  bool RetiredBatchFull() const { return m_retired.size() >= kRetiredBatch; }

  // Under m_mutex: keeps `fd` for the thread to close; false when too many
  // wait already, and the caller closes it.
  bool Park(int fd) {
    if (m_retired.size() >= kMaxRetired) return false;
    m_retired.push_back(fd);
    return true;
  }

  static void CloseAll(const std::vector<int>& fds) {
    for (int fd : fds) ::close(fd);
  }

  // Under m_mutex.
  bool Start() {
    try {
      m_thread = std::thread([this] { Run(); });
    } catch (const std::system_error&) {
      return false;
    }
    m_owner = ::getpid();
    // A fork never copies the mutex held; the child keeps nothing due.
    pthread_atfork([] { Instance().m_mutex.lock(); }, [] { Instance().m_mutex.unlock(); },
                   [] {
                     CHiveSyncer& self = Instance();
                     for (const auto& [path, fd] : self.m_due) ::close(fd);
                     self.m_due.clear();
                     CloseAll(self.m_retired);
                     self.m_retired.clear();
                     self.m_mutex.unlock();
                   });
    std::atexit([] { Instance().Stop(); });
    return true;
  }

  void Stop() {
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      m_stopped = true;
      m_wake.notify_one();
    }
    if (m_owner.load() == ::getpid() && m_thread.joinable()) m_thread.join();
    SyncAll();
  }

  void Run() {
    std::unique_lock<std::mutex> lock(m_mutex);
    for (;;) {
      m_wake.wait(lock, [this] { return m_stopped || !m_due.empty() || RetiredBatchFull(); });
      if (m_stopped) return;  // Stop syncs what is left
      std::map<std::string, int> due;
      due.swap(m_due);
      CloseRetired(lock);
      lock.unlock();
      for (const auto& [path, fd] : due) SyncFileAndFolder(path, fd);
      lock.lock();
      if (due.empty()) continue;
      // Writes that come within the second are synced together after it.
      m_pausing = true;
      const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(1);
      while (!m_stopped && m_wake.wait_until(lock, end, [this] { return m_stopped || RetiredBatchFull(); })) {
        if (!m_stopped) CloseRetired(lock);
      }
      m_pausing = false;
    }
  }

  // Closes the replaced files waiting now, with m_mutex released meanwhile.
  void CloseRetired(std::unique_lock<std::mutex>& lock) {
    std::vector<int> retired;
    retired.swap(m_retired);
    lock.unlock();
    CloseAll(retired);
    lock.lock();
  }

  std::mutex m_mutex;
  std::condition_variable m_wake;
  std::atomic<pid_t> m_owner{0};  // the process that started m_thread; 0 before
  // m_mutex guards the following.
  std::map<std::string, int> m_due;  // hive path -> its newest file, unsynced
  bool m_stopped = false;
  bool m_pausing = false;      // in the second after a round of syncs
  std::vector<int> m_retired;  // replaced hive files, still to be closed
  std::thread m_thread;
};

// The exclusive lock that serialises writers of one hive across processes.
class HiveFileLock {
 public:
  explicit HiveFileLock(const std::string& path)
      : m_fd(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600)) {
    if (m_fd < 0) {
      m_error = errno;
      return;
    }
    while (::flock(m_fd, LOCK_EX) != 0) {
      if (errno != EINTR) {
        m_error = errno;
        return;
      }
    }
  }
  HiveFileLock(const HiveFileLock&) = delete;
  HiveFileLock& operator=(const HiveFileLock&) = delete;
  ~HiveFileLock() {
    if (m_fd >= 0) ::close(m_fd);  // closing releases the lock
  }

  // 0 when held, else the errno of the failure.
  int Error() const { return m_error; }

 private:
  int m_fd;
  int m_error = 0;
};

}  // namespace

CRegistryHive::CRegistryHive(std::string (*currentPath)(), bool isPrivate)
    : m_currentPath(currentPath), m_private(isPrivate) {}

CRegistryHive::~CRegistryHive() {
  if (m_fd >= 0) ::close(m_fd);
}

LONG CRegistryHive::Read(const std::function<LONG(const CRegistryTree&)>& read) {
  return Locked([&] {
    Refresh();
    return read(m_tree);
  });
}

LONG CRegistryHive::Write(const std::function<LONG(CRegistryTree&, bool&)>& change) {
  int syncFd = -1;
  std::string syncPath;
  const LONG result = Locked([&] {
    bool saved = false;
    const LONG written = WriteLocked(change, saved);
    if (saved) {
      syncFd = ::fcntl(m_fd, F_DUPFD_CLOEXEC, 0);
      syncPath = m_path;
    }
    return written;
  });
  // Handed on once the hive's lock is released; the disk is not waited for
  // here.
  if (syncFd >= 0) CHiveSyncer::Instance().Schedule(syncPath, syncFd);
  return result;
}

void CRegistryHive::Forget() {
  std::lock_guard<std::mutex> lock(m_mutex);
  Reset();
  m_path.clear();
  m_lastWarning.clear();
}

void CRegistryHive::FailReadsAfterForTesting(size_t bytes) { g_readLimit.store(bytes); }

void CRegistryHive::SyncAllForTesting() { CHiveSyncer::Instance().SyncAll(); }

size_t CRegistryHive::SyncsOnThisThreadForTesting() { return t_syncs; }

size_t CRegistryHive::SyncsForTesting() { return g_syncs.load(); }

// Runs `body` under m_mutex, then reports what it found wrong. A hive that
// does not fit in memory fails the call rather than the caller.
template <typename Body>
LONG CRegistryHive::Locked(const Body& body) {
  LONG result = ERROR_SUCCESS;
  std::string warning;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    try {
      result = body();
    } catch (const std::bad_alloc&) {
      result = ERROR_NOT_ENOUGH_MEMORY;
    }
    warning.swap(m_pendingWarning);
  }
  if (!warning.empty()) ReportWarning(warning);
  return result;
}

LONG CRegistryHive::WriteLocked(const std::function<LONG(CRegistryTree&, bool&)>& change, bool& saved) {
  Refresh();
  if (m_path.empty()) return ERROR_PATH_NOT_FOUND;
  const LONG writable = CheckWritable();
  if (writable != ERROR_SUCCESS) return writable;
  HiveFileLock fileLock(m_path + ".lock");
  if (fileLock.Error() != 0) return ErrorFromErrno(fileLock.Error());
  Refresh();  // another process may have replaced the file before we held the lock
  // Writing what little was read would lose the rest of the file for good.
  if (m_unreadable) return ERROR_ACCESS_DENIED;
  CRegistryTree next = m_tree;
  bool changed = false;
  const LONG result = change(next, changed);
  if (result != ERROR_SUCCESS || !changed) return result;
  const LONG stored = Save(next);
  if (stored == ERROR_SUCCESS) {
    m_tree = std::move(next);
    saved = true;
  }
  return stored;
}

void CRegistryHive::Reset() {
  if (m_fd >= 0) ::close(m_fd);
  m_fd = -1;
  m_tree = CRegistryTree();
  m_unreadable = false;
}

void CRegistryHive::Refresh() {
  const std::string path = m_currentPath();
  if (path != m_path) {
    Reset();
    m_path = path;
  }
  if (path.empty()) return;
  struct stat now {};
  if (::stat(path.c_str(), &now) != 0) {
    if (errno == ENOENT || errno == ENOTDIR) {
      // No file: an empty hive.
      if (m_fd >= 0 || m_unreadable) Reset();
      m_lastWarning.clear();
    } else {
      const int error = errno;
      Reset();
      MarkUnreadable(std::strerror(error));
    }
    return;
  }
  if (m_fd >= 0 && SameFile(now, m_stat)) return;
  Load();
}

// An unreadable file is tried again at every call, until it can be read.
void CRegistryHive::Load() {
  Reset();
  const int fd = ::open(m_path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    if (errno == ENOENT) return;  // removed since Refresh looked: an empty hive
    MarkUnreadable(std::strerror(errno));
    return;
  }
  DroppedKeys dropped;
  std::string failure;
  try {
    std::string text;
    failure = ReadWhole(fd, m_stat, text);
    if (failure.empty()) m_tree = ParseRegistryText(text, &dropped);
  } catch (const std::bad_alloc&) {
    m_tree = CRegistryTree();
    failure = "too large to hold in memory";
  }
  if (!failure.empty()) {
    ::close(fd);
    MarkUnreadable(failure);
    return;
  }
  m_fd = fd;
  if (dropped.count == 0) {
    m_lastWarning.clear();
    return;
  }
  Warn(m_path + ":" + std::to_string(dropped.firstLine) + ": dropped " + std::to_string(dropped.count) +
       (dropped.count == 1 ? " key" : " keys") + " beyond the registry's bounds (" + std::to_string(kMaxKeyNameLength) +
       " characters a name, " + std::to_string(kMaxKeyDepth) + " levels, " + std::to_string(kMaxKeyPathLength) +
       " characters a path); the next change to the hive removes them");
}

void CRegistryHive::MarkUnreadable(const std::string& reason) {
  m_unreadable = true;
  Warn(m_path + " cannot be read (" + reason + "); it reads as empty and is not written until it can be read");
}

void CRegistryHive::Warn(const std::string& message) {
  if (message == m_lastWarning) return;
  m_lastWarning = message;
  m_pendingWarning = message;
}

LONG CRegistryHive::CheckWritable() const {
  const std::string folder = FolderOf(m_path);
  struct stat st {};
  if (::stat(m_path.c_str(), &st) == 0) {
    // Root passes every permission check, and the tests run as root in CI,
    // so access() alone would call every hive writable. A hive file with no
    // write bit at all is therefore read-only for everyone, as its owner
    // meant; for other files access() decides, as it does for any user.
    if ((st.st_mode & 0222) == 0) return ERROR_ACCESS_DENIED;
    if (::access(m_path.c_str(), W_OK) != 0) return ErrorFromErrno(errno);
  } else if (errno != ENOENT) {
    return ErrorFromErrno(errno);
  } else if (!MakeFolders(folder, m_private ? 0700 : 0755)) {
    return ErrorFromErrno(errno);
  }
  // The file is replaced by a rename, which needs the folder writable.
  if (::access(folder.c_str(), W_OK | X_OK) != 0) return ErrorFromErrno(errno);
  return ERROR_SUCCESS;
}

// The temporary name is fixed: only the holder of the file lock writes it.
LONG CRegistryHive::Save(const CRegistryTree& tree) {
  const std::string text = FormatRegistryText(tree);
  const std::string temp = m_path + ".tmp";
  // A private hive stays private; another keeps the mode it was given.
  mode_t mode = 0600;
  struct stat current {};
  if (!m_private) mode = ::stat(m_path.c_str(), &current) == 0 ? (current.st_mode & 07777) : 0644;
  const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return ErrorFromErrno(errno);
  struct stat written {};
  // Complete before it takes the file's name: a process killed at any point
  // leaves the old file or the whole new one. The disk is the sync thread's.
  if (::fchmod(fd, mode) != 0 || !WriteAll(fd, text) || ::rename(temp.c_str(), m_path.c_str()) != 0 ||
      ::fstat(fd, &written) != 0) {
    const int error = errno;
    ::close(fd);
    ::unlink(temp.c_str());
    return ErrorFromErrno(error);
  }
  if (m_fd >= 0) CHiveSyncer::Instance().Retire(m_fd);
  m_fd = fd;
  m_stat = written;
  return ERROR_SUCCESS;
}

}  // namespace registry
