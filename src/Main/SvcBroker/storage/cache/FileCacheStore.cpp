/*
 * Stores images as files at root/collection/item, with both ids as decimal names, and tracks the
 * bytes used against an optional limit. A collection folder belongs to the cache only while it
 * holds the marker file; lookups, removals and clearing check for it, so other folders under the
 * same root are left alone. The byte total is measured from disk at construction, adjusted by each
 * store and removal, and measured again where a deletion fails part way. Helpers report trouble by
 * throwing; the operations catch that, log it and return false or what they have gathered so far.
 */
#include "storage/cache/FileCacheStore.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <exception>
#include <filesystem>
#include <system_error>
#include <vector>

#include "base/ProcessLogger.h"
#include "storage/cache/FileDescriptor.h"
#include "storage/cache/LowResThumbnail.h"
#include "storage/cache/LruEvictionPolicy.h"

namespace fs = std::filesystem;

namespace {

// Cached images are the user's private pictures: readable by nobody else.
constexpr mode_t kFileMode = 0600;
// A folder needs the execute bit to be entered, hence 0700 beside the files' 0600.
constexpr mode_t kFolderMode = 0700;

void LogFailure(const char* operation, const std::exception& e) {
  GetProcessLogger()->Error("Image cache: cannot %s: %s", operation, e.what());
}

bool PathExists(const std::string& path) {
  // lstat does not follow links, so a link whose target is gone still counts as present.
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

// Reads errno as the failed call left it; a caller that cleans up first must save and restore it.
[[noreturn]] void ThrowErrno(const std::string& what) { throw std::system_error(errno, std::generic_category(), what); }

// The size of a regular file, or -1 when there is none at the path.
LONGLONG RegularFileSize(const std::string& path) {
  // stat follows links, so a link to a regular file yields the target's size. -1 keeps "no file"
  // apart from an empty file's 0.
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return -1;
  return static_cast<LONGLONG>(st.st_size);
}

std::string MarkerPath(const std::string& folder) { return folder + '/' + kCollectionMarkerFileName; }

// A real folder (not a link) whose only entry, if any, is named `allowed`
// (null: none at all). False when it cannot be read. Asked at every removal,
// so it stops at the first other name.
bool HoldsOnly(const std::string& folder, const char* allowed) {
  DIR* dir = ::opendir(folder.c_str());
  if (dir == nullptr) return false;
  bool only = true;
  struct stat st {};
  // Opened first and checked through the descriptor: a link is not a folder.
  if (::fstatat(::dirfd(dir), "", &st, AT_EMPTY_PATH) != 0 || !S_ISDIR(st.st_mode)) only = false;
  while (only) {
    // readdir returns null both at the end and on failure; only an errno cleared beforehand tells
    // them apart. A failed read must give false, as the folder may hold more than was seen.
    errno = 0;
    const struct dirent* entry = ::readdir(dir);
    if (entry == nullptr) {
      only = errno == 0;
      break;
    }
    const char* name = entry->d_name;
    if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) continue;
    // With `allowed` null any entry ends the loop, so only an empty folder passes.
    only = allowed != nullptr && std::strcmp(name, allowed) == 0;
  }
  ::closedir(dir);
  return only;
}

void WriteMarker(const std::string& folder) {
  const std::string marker = MarkerPath(folder);
  // No O_EXCL, so marking an already marked folder succeeds, while O_NOFOLLOW refuses a link in
  // the marker's place. Nothing is written, so a marker made here adds 0 bytes to the measured
  // size.
  CFileDescriptor fd(::open(marker.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC, kFileMode));
  if (!fd.IsOpen() || !fd.Close()) ThrowErrno("mark " + folder);
}

}  // namespace

CFileCacheStore::CFileCacheStore(const std::string& root, DWORD limit)
    : m_root(root), m_limit(static_cast<LONGLONG>(limit)) {
  m_size = ComputeOwnedSize();
}

std::string CFileCacheStore::GetCollectionPath(DWORD collection) const {
  std::string path = m_root;
  // Roots "/a" and "/a/" both give "/a/7" for collection 7.
  if (path.empty() || path.back() != '/') path += '/';
  path += std::to_string(collection);
  return path;
}

std::string CFileCacheStore::GetItemPath(DWORD collection, DWORD item) const {
  return GetCollectionPath(collection) + '/' + std::to_string(item);
}

// Accepts exactly the names std::to_string gives a 32-bit id, so name and number convert both ways
// without loss: "0" and "4294967295" pass, "007" and "4294967296" do not. The limit of 10
// characters also keeps stoull from overflowing.
bool CFileCacheStore::IsIdName(const std::string& name) {
  if (name.empty() || name.size() > 10) return false;
  for (char c : name) {
    if (c < '0' || c > '9') return false;
  }
  if (name.size() > 1 && name[0] == '0') return false;
  return std::stoull(name) <= 0xFFFFFFFFull;
}

LONGLONG CFileCacheStore::ComputeSize(const std::string& path) {
  LONGLONG total = 0;
  try {
    std::error_code error;
    // Looks at the path itself, so a link counts as 0 bytes instead of the size of its target.
    const fs::file_status status = fs::symlink_status(path, error);
    if (fs::is_regular_file(status)) return static_cast<LONGLONG>(fs::file_size(path));
    if (!fs::is_directory(status)) return 0;
    for (fs::recursive_directory_iterator it(path, fs::directory_options::skip_permission_denied), end; it != end;
         ++it) {
      if (it->is_regular_file() && !it->is_symlink()) {
        total += static_cast<LONGLONG>(it->file_size());
      }
    }
  } catch (const std::exception& e) {
    // The sum gathered before the failure is still returned, so the result can be too low but the
    // caller never sees an exception.
    LogFailure("measure a folder", e);
  }
  return total;
}

bool CFileCacheStore::IsStateFileName(const std::string& name) {
  return name == kEvictionStateFileName ||
         name == std::string(kEvictionStateFileName) + CLruEvictionPolicy::kTemporarySuffix;
}

bool CFileCacheStore::IsMarkedFolder(const std::string& folder) {
  // Both checks use lstat: neither a link to a folder nor a link named like the marker makes a
  // folder count as the cache's.
  struct stat st {};
  if (::lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
  return ::lstat(MarkerPath(folder).c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// The one place that decides what under the root may be measured or cleared: the eviction state
// file, its temporary form, and marked folders with an id as name. A missing root gives an empty
// list, while one that cannot be read throws, which the callers here catch.
std::vector<std::string> CFileCacheStore::ListOwned() const {
  std::vector<std::string> owned;
  if (m_root.empty()) return owned;
  std::error_code error;
  if (!fs::is_directory(m_root, error)) return owned;
  for (const fs::directory_entry& entry : fs::directory_iterator(m_root)) {
    const std::string name = entry.path().filename().string();
    const std::string path = entry.path().string();
    if (IsStateFileName(name) || (IsIdName(name) && IsMarkedFolder(path))) owned.push_back(path);
  }
  return owned;
}

LONGLONG CFileCacheStore::ComputeOwnedSize() const {
  LONGLONG total = 0;
  try {
    for (const std::string& path : ListOwned()) total += ComputeSize(path);
  } catch (const std::exception& e) {
    LogFailure("measure the cache", e);
  }
  return total;
}

std::vector<IEvictionPolicy::Pair> CFileCacheStore::ListItems() const {
  std::vector<IEvictionPolicy::Pair> items;
  try {
    for (const std::string& path : ListOwned()) {
      const std::string collection = fs::path(path).filename().string();
      // The owned paths include the state files, which are not collections.
      if (!IsIdName(collection)) continue;
      for (const fs::directory_entry& entry : fs::directory_iterator(path)) {
        const std::string item = entry.path().filename().string();
        if (IsIdName(item) && entry.is_regular_file() && !entry.is_symlink()) {
          items.emplace_back(static_cast<DWORD>(std::stoul(collection)), static_cast<DWORD>(std::stoul(item)));
        }
      }
    }
  } catch (const std::exception& e) {
    LogFailure("list the cache", e);
  }
  // Directory order is arbitrary; sorting by collection and then item makes the result repeatable.
  std::sort(items.begin(), items.end());
  return items;
}

bool CFileCacheStore::MakeDirectories(const std::string& path) {
  if (CreateDirectoryPath(path.c_str())) return true;
  LogFailure("create a folder", std::system_error(errno, std::generic_category(), path));
  return false;
}

// Creates and marks a folder, or adopts an existing one if it is completely empty. A folder with
// unmarked contents is refused, because marking it would later let Clear delete files the cache
// did not put there. Returns false for a refusal and throws on other failures.
bool CFileCacheStore::MakeCollectionFolder(const std::string& folder) {
  bool created = ::mkdir(folder.c_str(), kFolderMode) == 0;
  if (!created && errno == ENOENT) {
    // The root itself is gone (deleted by hand): a store recreates it.
    if (!MakeDirectories(m_root)) return false;
    created = ::mkdir(folder.c_str(), kFolderMode) == 0;
  }
  if (!created) {
    if (errno != EEXIST) ThrowErrno("create " + folder);
    if (!HoldsOnly(folder, nullptr)) {
      GetProcessLogger()->Error("Image cache: %s is not a folder of the cache; nothing is stored in it",
                                folder.c_str());
      return false;
    }
  }
  try {
    WriteMarker(folder);
  } catch (const std::exception&) {
    // Removes only a folder made by this call; an adopted one was there before and stays.
    if (created) ::rmdir(folder.c_str());
    throw;
  }
  return true;
}

void CFileCacheStore::DeleteMarkedFolder(const std::string& folder) {
  // Collected first, because removing entries while a directory iterator is running leaves it
  // unspecified whether later entries are still seen.
  std::vector<fs::path> contents;
  for (const fs::directory_entry& entry : fs::directory_iterator(folder)) {
    if (entry.path().filename() != kCollectionMarkerFileName) contents.push_back(entry.path());
  }
  for (const fs::path& path : contents) fs::remove_all(path);
  // The marker goes after the contents: if a deletion above throws, the folder is still marked and
  // a later removal or Clear can finish the job.
  fs::remove(MarkerPath(folder));
  fs::remove(folder);
}

void CFileCacheStore::DeleteFolderIfUnused(const std::string& folder) {
  // Low-resolution copies share the thumbnail cache's folders and keep them.
  if (!HoldsOnly(folder, kCollectionMarkerFileName)) return;
  // rmdir needs an empty folder, so the marker has to go first, which leaves the folder unmarked
  // for a moment.
  if (::unlink(MarkerPath(folder).c_str()) != 0) return;
  // A file that arrived since the look keeps the folder, which stays marked.
  if (::rmdir(folder.c_str()) != 0) {
    try {
      WriteMarker(folder);
    } catch (const std::exception& e) {
      LogFailure("keep a collection folder", e);
    }
  }
}

// Tells whether the file fits, without reserving space. A limit of 0 means no limit. With a limit
// of 1000 and 900 bytes used, a file of 100 bytes fits and one of 101 does not.
bool CFileCacheStore::CanStore(DWORD, DWORD, const std::string& source) {
  const LONGLONG size = RegularFileSize(source);
  if (size < 0) return false;
  if (m_limit <= 0) return true;
  return m_size + size <= m_limit;
}

// Does not look at the limit itself, so a caller that wants it kept asks CanStore first. A source
// that is missing or not a regular file gives false without a log entry; other failures are
// logged.
bool CFileCacheStore::Store(DWORD collection, DWORD item, const std::string& source) {
  try {
    CFileDescriptor in(::open(source.c_str(), O_RDONLY | O_CLOEXEC));
    if (!in.IsOpen()) {
      if (errno == ENOENT) return false;
      ThrowErrno("open " + source);
    }
    struct stat st {};
    // Asked through the open descriptor, so type and size describe the very file being copied even
    // if the path is replaced meanwhile.
    if (::fstat(in.Get(), &st) != 0) ThrowErrno("stat " + source);
    if (!S_ISREG(st.st_mode)) return false;
    // Copied, never moved: the caller keeps its file. Creating the target
    // exclusively fails when a file is already there.
    const std::string folder = GetCollectionPath(collection);
    if (!IsMarkedFolder(folder) && !MakeCollectionFolder(folder)) return false;
    const std::string target = GetItemPath(collection, item);
    CFileDescriptor out(::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, kFileMode));
    if (!out.IsOpen()) ThrowErrno("create " + target);
    LONGLONG copied = 0;
    // Copies the size fstat reported, which spares the call that would
    // only report the end; a file that shrinks meanwhile ends the copy early.
    while (copied < st.st_size) {
      const ssize_t n = ::sendfile(out.Get(), in.Get(), nullptr, static_cast<size_t>(st.st_size - copied));
      if (n == 0) break;
      if (n < 0) {
        if (errno == EINTR) continue;
        // unlink may overwrite errno, and the exception must carry the copy's error. The partial
        // target is removed so that it is neither served as an image nor blocks the next exclusive
        // create.
        const int error = errno;
        ::unlink(target.c_str());
        errno = error;
        ThrowErrno("copy " + source + " to " + target);
      }
      copied += n;
    }
    // A delayed write error may surface only at close, so the file counts as stored only after
    // that succeeds.
    if (!out.Close()) {
      const int error = errno;
      ::unlink(target.c_str());
      errno = error;
      ThrowErrno("write " + target);
    }
    // Adds the bytes actually copied, which is less than st_size if the source shrank.
    m_size += copied;
    return true;
  } catch (const std::exception& e) {
    LogFailure("store an image", e);
    return false;
  }
}

bool CFileCacheStore::Remove(DWORD collection, DWORD item) {
  try {
    const std::string folder = GetCollectionPath(collection);
    const std::string target = GetItemPath(collection, item);
    struct stat st {};
    // The size has to be read before the unlink, since it is subtracted afterwards. Files in an
    // unmarked folder are treated as absent.
    if (::lstat(target.c_str(), &st) != 0 || !IsMarkedFolder(folder)) return false;
    if (S_ISDIR(st.st_mode)) {
      // No system call has failed here, so errno is set by hand for ThrowErrno to report.
      errno = EISDIR;
      ThrowErrno("remove " + target);
    }
    if (::unlink(target.c_str()) != 0) ThrowErrno("remove " + target);
    m_size -= static_cast<LONGLONG>(st.st_size);
    DeleteFolderIfUnused(folder);
    return true;
  } catch (const std::exception& e) {
    LogFailure("remove an image", e);
    return false;
  }
}

bool CFileCacheStore::RemoveCollection(DWORD collection) {
  const std::string folder = GetCollectionPath(collection);
  if (!IsMarkedFolder(folder)) return false;
  // Measured before deletion, while the files still exist to be counted.
  const LONGLONG size = ComputeSize(folder);
  try {
    DeleteMarkedFolder(folder);
    m_size -= size;
    return true;
  } catch (const std::exception& e) {
    LogFailure("remove a collection", e);
    // Some of the folder may be gone: only what is left still counts.
    m_size -= size - ComputeSize(folder);
    return false;
  }
}

bool CFileCacheStore::Clear() {
  if (m_root.empty()) return false;
  bool ok = true;
  std::vector<std::string> owned;
  try {
    owned = ListOwned();
  } catch (const std::exception& e) {
    LogFailure("clear the cache", e);
    ok = false;
  }
  // Each path has its own try block, so one that cannot be deleted does not stop the rest from
  // being cleared.
  for (const std::string& path : owned) {
    try {
      if (IsStateFileName(fs::path(path).filename().string())) {
        fs::remove(path);
      } else {
        DeleteMarkedFolder(path);
      }
    } catch (const std::exception& e) {
      LogFailure("clear the cache", e);
      ok = false;
    }
  }
  // Whatever could not be deleted still counts.
  m_size = ok ? 0 : ComputeOwnedSize();
  return ok;
}

bool CFileCacheStore::ExistsCollection(DWORD collection) { return IsMarkedFolder(GetCollectionPath(collection)); }

bool CFileCacheStore::Exists(DWORD collection, DWORD item) {
  // The marker check keeps a file in a folder of the same name that is not the cache's from being
  // reported as a cached image.
  return PathExists(GetItemPath(collection, item)) && IsMarkedFolder(GetCollectionPath(collection));
}

bool CFileCacheStore::GetPath(DWORD collection, DWORD item, std::string& path) {
  // On false the caller's `path` keeps its old value.
  if (!Exists(collection, item)) return false;
  path = GetItemPath(collection, item);
  return true;
}
