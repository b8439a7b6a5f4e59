// The registry: keys holding named, typed values, reached through Win32-shaped
// calls and kept in small text files, one per hive, in the REGEDIT4 form so a
// user can read and edit them (RegistryText.h shows it).
//
// Hives:
// - HKEY_CURRENT_USER: $XDG_CONFIG_HOME/Zembla/user.reg (else ~/.config/...),
//   mode 0600. HKEY_CLASSES_ROOT is its key "Software\Classes" (a per-user
//   class registration).
// - HKEY_LOCAL_MACHINE: the file named by $ZB_MACHINE_REGISTRY, else
//   /etc/Zembla/machine.reg. A hive file that cannot be written still opens
//   with any access mask, for reading; writes to it fail with
//   ERROR_ACCESS_DENIED.
// A missing file is an empty hive. Every call re-reads a hive that changed on
// disk, and every change replaces the file atomically under an flock on
// "<file>.lock", so several processes (the player and the broker) share a hive
// without losing each other's writes. When a write returns, its file is whole
// for every reader and survives the process being killed; the registry's
// sync thread takes it to the disk within about a second (and at exit), so
// no writer waits for the disk and RegFlushKey has nothing left to do.
//
// A hive file that exists but cannot be read whole (no read permission, a
// read error, a folder or a pipe in its place, too little memory) reads as
// empty, and every write to that hive fails with ERROR_ACCESS_DENIED until it
// can be read: the file is never replaced by what little was read of it.
//
// Key and value names compare without regard to ASCII case, as on Windows; a
// key keeps the spelling it was created with. Names holding control
// characters cannot be written in the text form and are refused with
// ERROR_INVALID_PARAMETER. So is a key path beyond the bounds of
// RegistryNames.h (255 characters a name, 512 levels, 32767 characters in
// all); a hive file's key beyond them is dropped, with a warning, when the
// file is read, and is gone from the file at its next write.
//
// Results are the Win32 error codes of WinTypes.h (0 success, 2 not found,
// 5 access denied, 6 bad handle, 234 more data, 259 no more items...);
// running out of memory over a hive is ERROR_NOT_ENOUGH_MEMORY, never a throw.
// Safe from any thread; one lock per hive.
#pragma once

#include <string>

#include "win32/WinTypes.h"

struct HKEY__;  // opaque: defined by the implementation
using HKEY = HKEY__*;
using PHKEY = HKEY*;
using REGSAM = DWORD;

// The predefined roots. They need no opening and closing them does nothing.
extern HKEY const HKEY_CLASSES_ROOT;
extern HKEY const HKEY_CURRENT_USER;
extern HKEY const HKEY_LOCAL_MACHINE;

// Access rights of a handle. Values are those callers pass on Windows.
constexpr REGSAM KEY_QUERY_VALUE = 0x0001;
constexpr REGSAM KEY_SET_VALUE = 0x0002;
constexpr REGSAM KEY_CREATE_SUB_KEY = 0x0004;
constexpr REGSAM KEY_ENUMERATE_SUB_KEYS = 0x0008;
constexpr REGSAM KEY_NOTIFY = 0x0010;
constexpr REGSAM KEY_CREATE_LINK = 0x0020;
constexpr REGSAM KEY_READ = 0x00020019;
constexpr REGSAM KEY_WRITE = 0x00020006;
constexpr REGSAM KEY_EXECUTE = KEY_READ;
constexpr REGSAM KEY_ALL_ACCESS = 0x000F003F;

// Value types. They are written into hive files (as "hex(N):" for the ones
// without a text form of their own), so their numbers never change.
constexpr DWORD REG_NONE = 0;
constexpr DWORD REG_SZ = 1;
constexpr DWORD REG_EXPAND_SZ = 2;
constexpr DWORD REG_BINARY = 3;
constexpr DWORD REG_DWORD = 4;
constexpr DWORD REG_MULTI_SZ = 7;
constexpr DWORD REG_QWORD = 11;

// Key options. Every key is kept in the hive file; a volatile key is accepted
// and stored like any other.
constexpr DWORD REG_OPTION_NON_VOLATILE = 0;
constexpr DWORD REG_OPTION_VOLATILE = 1;

// Dispositions reported by RegCreateKeyExA.
constexpr DWORD REG_CREATED_NEW_KEY = 1;
constexpr DWORD REG_OPENED_EXISTING_KEY = 2;

// Opens `subKey` (a "\"-separated path; null or empty opens `key` itself)
// into a new handle that the caller closes with RegCloseKey. `*result` is
// null on failure. ERROR_FILE_NOT_FOUND when the key does not exist.
LONG RegOpenKeyExA(HKEY key, LPCSTR subKey, DWORD options, REGSAM desired, PHKEY result);

// Opens `subKey`, creating it and any missing parent keys. `disposition`
// (optional) receives REG_CREATED_NEW_KEY or REG_OPENED_EXISTING_KEY. The
// class and security arguments are accepted and ignored. A top-level name
// that the file form would misread (one starting with "-", or a root name
// such as "HKEY_LOCAL_MACHINE") is refused with ERROR_INVALID_PARAMETER.
// Creating a key needs
// a writable hive (else ERROR_ACCESS_DENIED) and, through an opened handle,
// KEY_CREATE_SUB_KEY; opening an existing one needs neither.
LONG RegCreateKeyExA(HKEY key, LPCSTR subKey, DWORD reserved, LPSTR keyClass, DWORD options, REGSAM desired,
                     void* security, PHKEY result, LPDWORD disposition);

// Reads the value `name` (null or "" is the default value). `type` and `data`
// are optional. With `data` null, `*size` receives the value's size. With a
// buffer smaller than the value, ERROR_MORE_DATA and `*size` holds the size
// needed; the buffer is left alone. ERROR_FILE_NOT_FOUND for a missing value.
// Needs KEY_QUERY_VALUE.
LONG RegQueryValueExA(HKEY key, LPCSTR name, LPDWORD reserved, LPDWORD type, LPBYTE data, LPDWORD size);

// Stores `size` bytes of `data` as the value `name` with `type`, replacing a
// value of that name. A REG_SZ's size includes its terminating zero. Needs
// KEY_SET_VALUE and a writable hive.
LONG RegSetValueExA(HKEY key, LPCSTR name, DWORD reserved, DWORD type, const BYTE* data, DWORD size);

// ERROR_FILE_NOT_FOUND when the value does not exist. Needs KEY_SET_VALUE.
LONG RegDeleteValueA(HKEY key, LPCSTR name);

// Deletes the subkey `subKey` of `key` with its values. A key that still has
// subkeys is not deleted (ERROR_ACCESS_DENIED), nor is a predefined root.
LONG RegDeleteKeyA(HKEY key, LPCSTR subKey);

// Deletes `subKey` and everything below it; with `subKey` null, deletes the
// values and subkeys of `key` and keeps `key` itself.
LONG RegDeleteTreeA(HKEY key, LPCSTR subKey);

// The name of the `index`th subkey (in case-insensitive name order) into
// `name`, whose capacity `*nameLength` counts the terminating zero; on success
// `*nameLength` is the name's length without it. ERROR_MORE_DATA when the
// name does not fit, ERROR_NO_MORE_ITEMS past the last subkey. The class and
// write-time arguments are accepted and left alone. Needs
// KEY_ENUMERATE_SUB_KEYS.
LONG RegEnumKeyExA(HKEY key, DWORD index, LPSTR name, LPDWORD nameLength, LPDWORD reserved, LPSTR keyClass,
                   LPDWORD classLength, void* lastWriteTime);

// The `index`th value (in the order the values were first set): name as for
// RegEnumKeyExA, then type and data as for RegQueryValueExA. Needs
// KEY_QUERY_VALUE.
LONG RegEnumValueA(HKEY key, DWORD index, LPSTR name, LPDWORD nameLength, LPDWORD reserved, LPDWORD type, LPBYTE data,
                   LPDWORD size);

// Every write is already in its file and on its way to the disk (see
// above), so this only checks the handle.
LONG RegFlushKey(HKEY key);

// Frees a handle from RegOpenKeyExA or RegCreateKeyExA. ERROR_INVALID_HANDLE
// for anything else; nothing for a predefined root.
LONG RegCloseKey(HKEY key);

// Sends the registry's warnings (a hive file it cannot read, keys it dropped
// from one) to `callback`, one line each without a line break; null sends
// them to standard error, as before any call. The callback runs on the thread
// whose call found the problem, with no registry lock held.
using RegWarningCallback = void (*)(const char* message);
void RegSetWarningCallback(RegWarningCallback callback);

// The file that holds `root`'s hive (HKEY_CLASSES_ROOT: the user's), for
// telling a person where to look; empty when it cannot be named.
std::string RegGetHiveFilePath(HKEY root);

// Forgets what this process read from the hive files, so that the next call
// parses them again (a test's way of reading its writes back through the
// file). Open handles stay valid.
void RegDropCachedHivesForTesting();

// How many handles are open and not yet closed (to find leaks).
size_t RegOpenHandleCountForTesting();
