/*
 * Finds folders from environment variables, which are read afresh on each call, and makes
 * temporary files. GetUserTempFolder makes and checks a private folder, CreateTempFile puts an
 * empty file in it, and CTempFile unlinks the path it holds when it is destroyed or assigned over.
 */
#include "win32/Paths.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

constexpr HRESULT kFail = static_cast<HRESULT>(0x80004005);

// An empty TMPDIR counts as unset, so the result is never empty and the callers may look at its
// last character.
const char* TempRoot() {
  const char* dir = std::getenv("TMPDIR");
  return (dir && *dir) ? dir : "/tmp";
}

}  // namespace

std::string GetAppDataFolder() {
  const char* data = std::getenv("XDG_DATA_HOME");
  if (data && *data) return data;
  const char* home = std::getenv("HOME");
  if (home && *home) return std::string(home) + "/.local/share";
  return std::string();
}

HRESULT SHGetFolderPathA(void*, int folder, HANDLE, DWORD, char* path) {
  if (path == nullptr) return kFail;
  path[0] = '\0';
  if (folder != CSIDL_APPDATA && folder != CSIDL_LOCAL_APPDATA) return kFail;
  const std::string dir = GetAppDataFolder();
  if (dir.empty() || dir.size() >= static_cast<size_t>(MAX_PATH)) return kFail;
  std::memcpy(path, dir.c_str(), dir.size() + 1);
  return 0;
}

BOOL PathFileExistsA(const char* path) {
  struct stat st {};
  return (path != nullptr && ::stat(path, &st) == 0) ? TRUE : FALSE;
}

char* PathAddBackslashA(char* path) {
  if (path == nullptr) return nullptr;
  size_t length = std::strlen(path);
  if (length > 0 && path[length - 1] == '/') return path + length;
  // The slash and the zero need two places, so MAX_PATH - 2 characters still fit and MAX_PATH - 1
  // do not.
  if (length + 1 >= static_cast<size_t>(MAX_PATH)) return nullptr;
  path[length] = '/';
  path[length + 1] = '\0';
  return path + length + 1;
}

DWORD GetTempPathA(DWORD bufferLength, char* buffer) {
  std::string dir = TempRoot();
  if (dir.back() != '/') dir += '/';
  // For "/tmp/" a buffer of 5 gives 6, the size with the zero; a buffer of 6 is filled and gives
  // 5.
  if (buffer == nullptr || bufferLength <= dir.size()) return static_cast<DWORD>(dir.size() + 1);
  std::memcpy(buffer, dir.c_str(), dir.size() + 1);
  return static_cast<DWORD>(dir.size());
}

std::string GetUserTempFolder() {
  const uid_t user = ::geteuid();
  std::string folder = TempRoot();
  if (folder.back() != '/') folder += '/';
  folder += "zembla-" + std::to_string(user);
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return std::string();
  struct stat status {};
  // A name that already existed got past mkdir, so it is judged here. lstat sees a link as a link,
  // where stat would report the folder behind it.
  if (::lstat(folder.c_str(), &status) != 0) return std::string();
  if (!S_ISDIR(status.st_mode) || status.st_uid != user || (status.st_mode & 077) != 0) {
    errno = EACCES;
    return std::string();
  }
  return folder + "/";
}

std::string CreateTempFile(const std::string& prefix, ETempFileFailure* failure) {
  ETempFileFailure ignored;
  ETempFileFailure& step = failure ? *failure : ignored;
  // The step is noted before it is tried, so an early return leaves the one that failed.
  step = ETempFileFailure::Folder;
  const std::string folder = GetUserTempFolder();
  if (folder.empty()) return std::string();
  step = ETempFileFailure::File;
  std::string pattern = folder + prefix + "XXXXXX";
  const int fd = ::mkstemp(pattern.data());  // mkstemp creates with mode 0600
  if (fd < 0) return std::string();
  ::close(fd);
  step = ETempFileFailure::None;
  return pattern;
}

CTempFile& CTempFile::operator=(CTempFile&& other) noexcept {
  // Assigning to itself would otherwise delete the file it should keep.
  if (this != &other) {
    Remove();
    m_path = other.Release();
  }
  return *this;
}

void CTempFile::Remove() noexcept {
  // A file removed by someone else meanwhile is gone as it should be.
  if (!m_path.empty()) ::unlink(m_path.c_str());
}
