// CFileCacheStore: a cache's files in one folder (the root), one file per
// item at root/<collection>/<item>, with a running count of the bytes they
// take and an optional byte limit.
//
// The root may be a folder the user chose and may hold the user's own files,
// so the store only ever counts and deletes what it owns: the numbered
// collection folders and the eviction-state file.
//
// Not synchronised: the owner (CImageCacheManager) serialises every call.
#pragma once

#include <string>

#include "storage/cache/ICacheStore.h"
#include "win32/WinTypes.h"

// The eviction state of a cache with a limit, directly in its root. The name
// is fixed: the file outlives the process.
constexpr const char kEvictionStateFileName[] = "EvictionPolicy.dat";

class CFileCacheStore : public ICacheStore {
 public:
  // Measures what the root holds (0 when it does not exist). `limit` is a
  // byte count taken as unsigned; 0 means no limit.
  CFileCacheStore(const std::string& root, DWORD limit);

  // ICacheStore. File-system errors are logged and give false.
  bool CanStore(DWORD collection, DWORD item, const std::string& source) override;
  // Deletes the collection folders and the eviction-state file, never the
  // root itself or anything else in it.
  bool Clear() override;
  bool RemoveCollection(DWORD collection) override;
  bool Remove(DWORD collection, DWORD item) override;
  bool ExistsCollection(DWORD collection) override;
  bool Exists(DWORD collection, DWORD item) override;
  bool GetPath(DWORD collection, DWORD item, std::string& path) override;
  bool Store(DWORD collection, DWORD item, const std::string& source) override;

  std::string GetCollectionPath(DWORD collection) const;
  std::string GetItemPath(DWORD collection, DWORD item) const;

  LONGLONG GetSize() const { return m_size; }
  LONGLONG GetLimit() const { return m_limit; }
  void SetLimit(DWORD limit) { m_limit = static_cast<LONGLONG>(limit); }

  // The total size of the regular files in a folder tree (symbolic links are
  // not followed); 0 when the folder does not exist.
  static LONGLONG ComputeSize(const std::string& path);
  // Creates the folder and every missing folder above it.
  static bool MakeDirectories(const std::string& path);
  // A collection folder's name: a decimal 32-bit number as we write it.
  static bool IsCollectionFolderName(const std::string& name);

 private:
  // What the root holds that is ours: the collection folders and the
  // eviction-state file.
  static bool IsOwnedName(const std::string& name);
  LONGLONG ComputeOwnedSize() const;

  const std::string m_root;
  LONGLONG m_size = 0;
  LONGLONG m_limit = 0;
};
