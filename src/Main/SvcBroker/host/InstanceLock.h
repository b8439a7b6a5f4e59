// CInstanceLock: one server per user's data, with or without a session bus.
// The bus name is how clients find the server, but a machine without a
// session bus (or a bus that refuses the name) would otherwise let a second
// server start beside the first, open the same database and caches, empty
// the first one's log and sign with the same counter. The lock is an flock
// on a file beside the data it guards ("Zembla/svcbroker.lock" in the
// application-data folder), whatever else the environment names: a server
// started from a desktop and one started over ssh or from cron see
// different runtime folders, or none, but the same data. It is taken before
// start-up opens or truncates anything and held until the process ends. The
// kernel drops it when the process dies, so a crash never leaves a stale
// lock behind.
//
// Main thread only.
#pragma once

#include <string>

class CInstanceLock {
 public:
  enum class EResult {
    Acquired,        // this process is the user's one server
    AlreadyRunning,  // another process holds the lock
    Unavailable,     // no lock file could be opened: see GetErrorText
  };

  CInstanceLock() = default;
  CInstanceLock(const CInstanceLock&) = delete;
  CInstanceLock& operator=(const CInstanceLock&) = delete;
  // Releases the lock.
  ~CInstanceLock();

  // Takes the lock of the data in `appData`, the application-data folder.
  EResult Acquire(const std::string& appData);
  bool IsHeld() const { return m_fd >= 0; }
  // The lock file's path once Acquire ran; why it was unavailable.
  const std::string& GetPath() const { return m_path; }
  const std::string& GetErrorText() const { return m_error; }

  void Release();

 private:
  EResult TryLock(const std::string& path);

  int m_fd = -1;
  std::string m_path;
  std::string m_error;
};
