// CRegistryHive: one hive file and the tree last read from it.
//
// Every call first brings the tree up to date: a file that changed on disk
// (by another process, or by hand) is read again. The file read last stays
// open, so its inode cannot be reused by a newer file and mistaken for it; a
// file edited in place shows by its size or time.
//
// A change is made on a copy of the tree read afresh under an flock on
// "<file>.lock", written whole to "<file>.tmp" and renamed over the file, so
// a reader (or a process killed at any moment) sees the old file or the new
// one, never a mix, and writers in several processes lose nothing. A file
// that exists but could not be read whole is never replaced.
//
// Syncing to disk (the file, then its folder for the rename) is left to the
// registry's sync thread, off the writer's path: it syncs a hive's new file
// at once, then at most once a second while writes keep coming, and a last
// time when the process exits. A writer, often holding a
// lock of its own that a client's call waits on, never waits for the disk.
//
// Any thread, under its own lock. Warnings are reported after the lock is
// released, so a warning callback may use the registry.
#pragma once

#include <sys/stat.h>

#include <cstddef>
#include <functional>
#include <mutex>
#include <string>

#include "win32/RegistryTree.h"
#include "win32/WinTypes.h"

namespace registry {

class CRegistryHive {
 public:
  // `currentPath` gives the file's path at each call (it follows the
  // environment, which tests change); empty when there is none. A private
  // hive is written 0600 into folders made 0700; any other keeps its file's
  // mode (0644 for a new file) and makes its folders 0755.
  CRegistryHive(std::string (*currentPath)(), bool isPrivate);
  CRegistryHive(const CRegistryHive&) = delete;
  CRegistryHive& operator=(const CRegistryHive&) = delete;
  ~CRegistryHive();

  // Runs `read` on the current tree: an empty one when the file is missing
  // or cannot be read.
  LONG Read(const std::function<LONG(const CRegistryTree& tree)>& read);

  // Runs `change` on a copy of the tree, read afresh under the file lock, and
  // stores the copy when `change` succeeds and sets `changed`. A failed store
  // leaves both the file and this process's view as they were. Fails with
  // ERROR_ACCESS_DENIED when the file exists but could not be read whole, and
  // with ERROR_NOT_ENOUGH_MEMORY when the copy or its text does not fit.
  LONG Write(const std::function<LONG(CRegistryTree& tree, bool& changed)>& change);

  // Forgets the tree and the file, so that the next call reads it again.
  void Forget();

  // Syncs every hive file not synced yet now, on the calling thread.
  static void SyncAllForTesting();
  // How many files and folders the registry has synced to disk on the
  // calling thread, for measurements.
  static size_t SyncsOnThisThreadForTesting();
  // The same, on every thread of the process.
  static size_t SyncsForTesting();

  // Makes every read of a hive file fail (EIO) once `bytes` of it were read,
  // as a disk error part-way through would; SIZE_MAX ends that.
  static void FailReadsAfterForTesting(size_t bytes);

 private:
  template <typename Body>
  LONG Locked(const Body& body);
  LONG WriteLocked(const std::function<LONG(CRegistryTree&, bool&)>& change, bool& saved);
  void Reset();
  void Refresh();
  void Load();
  void MarkUnreadable(const std::string& reason);
  void Warn(const std::string& message);
  LONG CheckWritable() const;
  LONG Save(const CRegistryTree& tree);

  std::string (*const m_currentPath)();
  const bool m_private;

  std::mutex m_mutex;
  // m_mutex guards the following.
  std::string m_path;  // the file m_tree was read from
  CRegistryTree m_tree;
  int m_fd = -1;                 // that file, held open; -1 when there was none or it was unreadable
  struct stat m_stat {};         // its state when read or written
  bool m_unreadable = false;     // the file exists but could not be read whole
  std::string m_pendingWarning;  // to report once m_mutex is released
  std::string m_lastWarning;     // so that a file that stays unreadable warns once
};

}  // namespace registry
