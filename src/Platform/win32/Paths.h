// Folders and temporary files: the shell's folder lookup and path helpers,
// and the system's temporary folder. Paths use "/"; a Windows folder written
// "\Zembla\Logs" is "/Zembla/Logs" under the same parent. Safe from any thread.
#pragma once

#include <string>
#include <utility>

#include "win32/WinTypes.h"

constexpr int CSIDL_APPDATA = 0x001a;
constexpr int CSIDL_LOCAL_APPDATA = 0x001c;
constexpr DWORD SHGFP_TYPE_CURRENT = 0;

// Writes the per-user application-data folder ($XDG_DATA_HOME, else
// $HOME/.local/share) into `path` (MAX_PATH characters). Both CSIDL values
// give that folder; any other folder id, a folder that does not fit, or
// neither variable set gives E_FAIL (0x80004005) and an empty path. The
// window, token and flags are accepted for the callers' sake and ignored.
HRESULT SHGetFolderPathA(void* owner, int folder, HANDLE token, DWORD flags, char* path);

BOOL PathFileExistsA(const char* path);

// Appends "/" unless the path already ends in one; returns a pointer to the
// terminating zero, or null when the result would not fit in MAX_PATH.
char* PathAddBackslashA(char* path);

// Writes $TMPDIR (or /tmp) with a trailing "/" into `buffer`; returns the
// length written, the size needed when the buffer is too small, 0 on failure.
DWORD GetTempPathA(DWORD bufferLength, char* buffer);

// The user's own folder inside the temporary folder ("zembla-<uid>" under
// $TMPDIR or /tmp), made on first use with mode 0700, with a trailing "/".
// The system's folder is shared by every user: a file there could be
// watched or replaced by another, so temporary files go to a folder only
// this user can enter. An existing name is trusted only as a real folder
// (not a link) that this user owns and nobody else may enter. Empty, errno
// set, when there is no such folder.
std::string GetUserTempFolder();

// The step at which CreateTempFile failed.
enum class ETempFileFailure { None, Folder, File };

// Creates a new empty file with mode 0600 in the user's temporary folder,
// named with `prefix` and a unique tail, and returns its path; empty (errno
// set, and `failure`, when given, naming the step) on failure. The file is
// closed; the caller owns and removes it, best through CTempFile.
std::string CreateTempFile(const std::string& prefix, ETempFileFailure* failure = nullptr);

// The owner of a temporary file: the file is removed when its owner goes,
// however the scope ends, unless Release handed it on. An owner of an empty
// path owns nothing. Movable, not copyable.
class CTempFile {
 public:
  CTempFile() = default;
  explicit CTempFile(std::string path) : m_path(std::move(path)) {}
  CTempFile(CTempFile&& other) noexcept : m_path(other.Release()) {}
  CTempFile& operator=(CTempFile&& other) noexcept;
  CTempFile(const CTempFile&) = delete;
  CTempFile& operator=(const CTempFile&) = delete;
  ~CTempFile() { Remove(); }

  const std::string& Path() const { return m_path; }
  // The path, which the caller now owns; this owner is left empty.
  std::string Release() { return std::exchange(m_path, std::string()); }

 private:
  void Remove() noexcept;

  std::string m_path;
};

// The application-data folder as a string; empty when it cannot be found.
std::string GetAppDataFolder();
