// CFileCacheStore: a cache's files in one folder (the root), one file per
// item at root/<collection>/<item>, with a running count of the bytes they
// take and an optional byte limit.
//
// The root may be a folder the user chose and may hold the user's own files,
// numbered folders included, so the store only ever counts, reads and deletes
// what it owns: the collection folders it created, each of which it marks
// with a file of its own, and the eviction-state file. A marked folder that
// no state file lists any more (a lost or damaged one) is still the store's,
// so it is counted and cleared like the others. Everything it creates is
// private to the user: folders 0700, files 0600.
//
// Not synchronised: the owner (CImageCacheManager) serialises every call.
#pragma once

#include <string>
#include <vector>

#include "storage/cache/ICacheStore.h"
#include "storage/cache/IEvictionPolicy.h"
#include "win32/WinTypes.h"

// The eviction state of a cache with a limit, directly in its root. The name
// is fixed: the file outlives the process.
constexpr const char kEvictionStateFileName[] = "EvictionPolicy.dat";

// The empty file that makes a collection folder the store's. The name is
// fixed: folders made by earlier runs are recognised by it.
constexpr const char kCollectionMarkerFileName[] = ".zbcache";

class CFileCacheStore : public ICacheStore {
 public:
  // Measures what the root holds (0 when it does not exist). `limit` is a
  // byte count taken as unsigned; 0 means no limit.
  CFileCacheStore(const std::string& root, DWORD limit);

  // ICacheStore. File-system errors are logged and give false. A folder
  // with a collection's name that the store did not mark is not a
  // collection: nothing is read from, stored in or deleted from it.
  bool CanStore(DWORD collection, DWORD item, const std::string& source) override;
  // Deletes the marked collection folders and the eviction-state file, never
  // the root itself or anything else in it.
  bool Clear() override;
  bool RemoveCollection(DWORD collection) override;
  bool Remove(DWORD collection, DWORD item) override;
  bool ExistsCollection(DWORD collection) override;
  bool Exists(DWORD collection, DWORD item) override;
  bool GetPath(DWORD collection, DWORD item, std::string& path) override;
  // Creates and marks the collection folder on first use; an existing
  // folder of that name is used only when it is marked or empty.
  bool Store(DWORD collection, DWORD item, const std::string& source) override;

  // Every item file in the marked collection folders, in ascending order:
  // what the store holds, whatever the eviction state says.
  std::vector<IEvictionPolicy::Pair> ListItems() const;

  std::string GetCollectionPath(DWORD collection) const;
  std::string GetItemPath(DWORD collection, DWORD item) const;

  LONGLONG GetSize() const { return m_size; }
  LONGLONG GetLimit() const { return m_limit; }
  void SetLimit(DWORD limit) { m_limit = static_cast<LONGLONG>(limit); }

  // The total size of the regular files in a folder tree (symbolic links are
  // not followed); 0 when the folder does not exist.
  static LONGLONG ComputeSize(const std::string& path);
  // Creates the folder and every missing folder above it (mode 0700).
  static bool MakeDirectories(const std::string& path);
  // A collection folder's or an item file's name: a decimal 32-bit number
  // as we write it.
  static bool IsIdName(const std::string& name);

 private:
  // The eviction-state file and the temporary file a save writes first.
  static bool IsStateFileName(const std::string& name);
  // A real folder (not a link) holding the marker file.
  static bool IsMarkedFolder(const std::string& folder);
  // The marked collection folders and the state files in the root.
  std::vector<std::string> ListOwned() const;
  LONGLONG ComputeOwnedSize() const;
  // Creates the collection folder and marks it. An existing folder is taken
  // over only when empty (a run that ended between the two steps left
  // it): one with anything in it may be the user's.
  bool MakeCollectionFolder(const std::string& folder);
  // Deletes a marked folder's contents, then the marker and the folder, so
  // that a folder that cannot be emptied stays marked and counted.
  static void DeleteMarkedFolder(const std::string& folder);
  // Deletes a marked folder when only its marker is left in it.
  static void DeleteFolderIfUnused(const std::string& folder);

  const std::string m_root;
  LONGLONG m_size = 0;
  LONGLONG m_limit = 0;
};
