#include "win32/Paths.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace {

constexpr HRESULT kFail = static_cast<HRESULT>(0x80004005);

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
  struct stat st{};
  return (path != nullptr && ::stat(path, &st) == 0) ? TRUE : FALSE;
}

char* PathAddBackslashA(char* path) {
  if (path == nullptr) return nullptr;
  size_t length = std::strlen(path);
  if (length > 0 && path[length - 1] == '/') return path + length;
  if (length + 1 >= static_cast<size_t>(MAX_PATH)) return nullptr;
  path[length] = '/';
  path[length + 1] = '\0';
  return path + length + 1;
}

DWORD GetTempPathA(DWORD bufferLength, char* buffer) {
  std::string dir = TempRoot();
  if (dir.back() != '/') dir += '/';
  if (buffer == nullptr || bufferLength <= dir.size()) return static_cast<DWORD>(dir.size() + 1);
  std::memcpy(buffer, dir.c_str(), dir.size() + 1);
  return static_cast<DWORD>(dir.size());
}

std::string CreateTempFile(const std::string& prefix) {
  std::string pattern = std::string(TempRoot()) + "/" + prefix + "XXXXXX";
  const int fd = ::mkstemp(pattern.data());  // mkstemp creates with mode 0600
  if (fd < 0) return std::string();
  ::close(fd);
  return pattern;
}
