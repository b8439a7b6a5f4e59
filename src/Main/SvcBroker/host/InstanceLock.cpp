/*
 * Acquire creates the data's folder, then TryLock opens the lock file and asks for an exclusive
 * flock without waiting. A granted lock lives in m_fd; after a refusal or error m_fd stays -1, so
 * Acquire can be tried again.
 */
#include "host/InstanceLock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "storage/cache/LowResThumbnail.h"  // CreateDirectoryPath

namespace {

constexpr char kDataLockName[] = "/Zembla/svcbroker.lock";

}  // namespace

CInstanceLock::~CInstanceLock() { Release(); }

CInstanceLock::EResult CInstanceLock::Acquire(const std::string& appData) {
  // A second open would compete with this object's own flock and be reported as AlreadyRunning.
  if (IsHeld()) return EResult::Acquired;
  if (appData.empty()) {
    m_error = "no application-data folder";
    return EResult::Unavailable;
  }
  const std::string zembla = appData + "/Zembla";
  if (!CreateDirectoryPath(zembla.c_str())) {
    m_error = "cannot create " + zembla;
    return EResult::Unavailable;
  }
  return TryLock(appData + kDataLockName);
}

CInstanceLock::EResult CInstanceLock::TryLock(const std::string& path) {
  m_path = path;
  // The flock belongs to the open file, so a descriptor inherited across exec could keep it held
  // after this process ends; O_CLOEXEC prevents that.
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) {
    m_error = path + ": " + std::strerror(errno);
    return EResult::Unavailable;
  }
  int rc;
  do {
    rc = ::flock(fd, LOCK_EX | LOCK_NB);
  } while (rc != 0 && errno == EINTR);
  if (rc == 0) {
    m_fd = fd;
    m_error.clear();
    return EResult::Acquired;
  }
  // Saved first because close may overwrite errno.
  const int error = errno;
  ::close(fd);
  if (error == EWOULDBLOCK) return EResult::AlreadyRunning;
  m_error = path + ": " + std::strerror(error);
  return EResult::Unavailable;
}

void CInstanceLock::Release() {
  if (m_fd < 0) return;
  // Closing the descriptor drops the flock; the file stays for the next
  // server, and removing it would race with one that just opened it.
  ::close(m_fd);
  m_fd = -1;
}
