#include "storage/cache/FileCacheStore.h"

#include <fcntl.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <exception>
#include <filesystem>
#include <system_error>
#include <vector>

#include "base/ProcessLogger.h"

namespace fs = std::filesystem;

namespace {

void LogFailure(const char* operation, const std::exception& e) {
  GetProcessLogger()->Error("Image cache: cannot %s: %s", operation, e.what());
}

bool PathExists(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

[[noreturn]] void ThrowErrno(const std::string& what) {
  throw std::system_error(errno, std::generic_category(), what);
}

// Closes a descriptor on every path out.
struct FileDescriptor {
  int fd = -1;
  ~FileDescriptor() {
    if (fd >= 0) ::close(fd);
  }
};

// The size of a regular file, or -1 when there is none at the path.
LONGLONG RegularFileSize(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return -1;
  return static_cast<LONGLONG>(st.st_size);
}

}  // namespace

CFileCacheStore::CFileCacheStore(const std::string& root, DWORD limit)
    : m_root(root), m_limit(static_cast<LONGLONG>(limit)) {
  m_size = ComputeOwnedSize();
}

std::string CFileCacheStore::GetCollectionPath(DWORD collection) const {
  std::string path = m_root;
  if (path.empty() || path.back() != '/') path += '/';
  path += std::to_string(collection);
  return path;
}

std::string CFileCacheStore::GetItemPath(DWORD collection, DWORD item) const {
  return GetCollectionPath(collection) + '/' + std::to_string(item);
}

bool CFileCacheStore::IsCollectionFolderName(const std::string& name) {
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
    const fs::file_status status = fs::symlink_status(path, error);
    if (fs::is_regular_file(status)) return static_cast<LONGLONG>(fs::file_size(path));
    if (!fs::is_directory(status)) return 0;
    for (fs::recursive_directory_iterator it(path, fs::directory_options::skip_permission_denied),
         end;
         it != end; ++it) {
      if (it->is_regular_file() && !it->is_symlink()) {
        total += static_cast<LONGLONG>(it->file_size());
      }
    }
  } catch (const std::exception& e) {
    LogFailure("measure a folder", e);
  }
  return total;
}

bool CFileCacheStore::IsOwnedName(const std::string& name) {
  return name == kEvictionStateFileName || IsCollectionFolderName(name);
}

LONGLONG CFileCacheStore::ComputeOwnedSize() const {
  LONGLONG total = 0;
  if (m_root.empty()) return 0;
  try {
    std::error_code error;
    if (!fs::is_directory(m_root, error)) return 0;
    for (const fs::directory_entry& entry : fs::directory_iterator(m_root)) {
      if (IsOwnedName(entry.path().filename().string())) {
        total += ComputeSize(entry.path().string());
      }
    }
  } catch (const std::exception& e) {
    LogFailure("measure the cache", e);
  }
  return total;
}

bool CFileCacheStore::MakeDirectories(const std::string& path) {
  try {
    if (PathExists(path)) return true;
    fs::create_directories(path);
    return true;
  } catch (const std::exception& e) {
    LogFailure("create a folder", e);
    return false;
  }
}

bool CFileCacheStore::CanStore(DWORD, DWORD, const std::string& source) {
  const LONGLONG size = RegularFileSize(source);
  if (size < 0) return false;
  if (m_limit <= 0) return true;
  return m_size + size <= m_limit;
}

bool CFileCacheStore::Store(DWORD collection, DWORD item, const std::string& source) {
  try {
    FileDescriptor in;
    in.fd = ::open(source.c_str(), O_RDONLY | O_CLOEXEC);
    if (in.fd < 0) {
      if (errno == ENOENT) return false;
      ThrowErrno("open " + source);
    }
    struct stat st {};
    if (::fstat(in.fd, &st) != 0) ThrowErrno("stat " + source);
    if (!S_ISREG(st.st_mode)) return false;
    // Copied, never moved: the caller keeps its file. Creating the target
    // exclusively fails when a file is already there; the collection folder
    // is made on first use.
    const std::string target = GetItemPath(collection, item);
    FileDescriptor out;
    const int flags = O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC;
    out.fd = ::open(target.c_str(), flags, 0666);
    if (out.fd < 0 && errno == ENOENT) {
      if (!MakeDirectories(GetCollectionPath(collection))) return false;
      out.fd = ::open(target.c_str(), flags, 0666);
    }
    if (out.fd < 0) ThrowErrno("create " + target);
    LONGLONG copied = 0;
    // Copies the size fstat reported, which spares the call that would
    // only report the end; a file that shrinks meanwhile ends the copy early.
    while (copied < st.st_size) {
      const ssize_t n =
          ::sendfile(out.fd, in.fd, nullptr, static_cast<size_t>(st.st_size - copied));
      if (n == 0) break;
      if (n < 0) {
        if (errno == EINTR) continue;
        const int error = errno;
        ::unlink(target.c_str());
        errno = error;
        ThrowErrno("copy " + source + " to " + target);
      }
      copied += n;
    }
    if (::close(out.fd) != 0) {
      out.fd = -1;
      const int error = errno;
      ::unlink(target.c_str());
      errno = error;
      ThrowErrno("write " + target);
    }
    out.fd = -1;
    m_size += copied;
    return true;
  } catch (const std::exception& e) {
    LogFailure("store an image", e);
    return false;
  }
}

bool CFileCacheStore::Remove(DWORD collection, DWORD item) {
  try {
    const std::string target = GetItemPath(collection, item);
    struct stat st {};
    if (::lstat(target.c_str(), &st) != 0) return false;
    if (S_ISDIR(st.st_mode)) {
      errno = EISDIR;
      ThrowErrno("remove " + target);
    }
    if (::unlink(target.c_str()) != 0) ThrowErrno("remove " + target);
    m_size -= static_cast<LONGLONG>(st.st_size);
    // Deletes the collection folder only when that was its last file; a
    // folder with anything left in it refuses.
    ::rmdir(GetCollectionPath(collection).c_str());
    return true;
  } catch (const std::exception& e) {
    LogFailure("remove an image", e);
    return false;
  }
}

bool CFileCacheStore::RemoveCollection(DWORD collection) {
  const std::string folder = GetCollectionPath(collection);
  if (!PathExists(folder)) return false;
  const LONGLONG size = ComputeSize(folder);
  try {
    if (fs::remove_all(folder) == 0) return false;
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
  std::vector<fs::path> owned;
  try {
    std::error_code error;
    if (fs::is_directory(m_root, error)) {
      for (const fs::directory_entry& entry : fs::directory_iterator(m_root)) {
        if (IsOwnedName(entry.path().filename().string())) owned.push_back(entry.path());
      }
    }
  } catch (const std::exception& e) {
    LogFailure("clear the cache", e);
    ok = false;
  }
  for (const fs::path& path : owned) {
    try {
      fs::remove_all(path);
    } catch (const std::exception& e) {
      LogFailure("clear the cache", e);
      ok = false;
    }
  }
  // Whatever could not be deleted still counts.
  m_size = ok ? 0 : ComputeOwnedSize();
  return ok;
}

bool CFileCacheStore::ExistsCollection(DWORD collection) {
  return PathExists(GetCollectionPath(collection));
}

bool CFileCacheStore::Exists(DWORD collection, DWORD item) {
  return PathExists(GetItemPath(collection, item));
}

bool CFileCacheStore::GetPath(DWORD collection, DWORD item, std::string& path) {
  const std::string target = GetItemPath(collection, item);
  if (!PathExists(target)) return false;
  path = target;
  return true;
}
