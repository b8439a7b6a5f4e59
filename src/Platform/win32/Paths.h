// Folders and temporary files: the shell's folder lookup and path helpers,
// and the system's temporary folder. Paths use "/"; a Windows folder written
// "\Zembla\Logs" is "/Zembla/Logs" under the same parent. Safe from any thread.
#pragma once

#include <string>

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

// Creates a new empty file with mode 0600 in the temporary folder, named with
// `prefix` and a unique tail, and returns its path; empty (errno set) on
// failure. The file is closed; the caller owns and removes it.
std::string CreateTempFile(const std::string& prefix);

// The application-data folder as a string; empty when it cannot be found.
std::string GetAppDataFolder();
