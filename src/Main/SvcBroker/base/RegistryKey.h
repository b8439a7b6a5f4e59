// CRegistryKey: one open registry key, and the program's only way to its
// configuration. It opens or creates a key, reads a 32-bit value or a text
// with a default, writes a text or a 32-bit value, and closes. Failures show
// only in the results (false, or the default) and in m_lLastResult; nothing
// is thrown.
//
// A local object of one function on one thread; the registry underneath is
// safe from any thread.
#pragma once

#include <string>

#include "win32/Registry.h"
#include "win32/WinTypes.h"

class CRegistryKey {
 public:
  // Texts are read into a buffer of this many bytes, terminating zero
  // included: a stored text of 258 characters reads back, a longer one fails.
  static constexpr DWORD kMaxStringBytes = 259;

  CRegistryKey();
  CRegistryKey(const CRegistryKey&) = delete;
  CRegistryKey& operator=(const CRegistryKey&) = delete;
  virtual ~CRegistryKey();

  // Closes any open key, then opens `subKey` under `root`; when that fails and
  // `create` is set, creates it. `disposition` receives REG_OPENED_EXISTING_KEY
  // for a key that opened, else what the creation reports. Returns whether
  // the key is open; m_lLastResult holds the result of the last call made.
  bool Open(HKEY root, LPCSTR subKey, REGSAM access, bool create, DWORD options = REG_OPTION_NON_VOLATILE,
            void* security = nullptr, LPDWORD disposition = nullptr);

  // The value as a 32-bit number; `defaultValue` unless the value reads as
  // exactly four bytes (a closed key, a missing value, another size).
  DWORD ReadDWORD(LPCSTR name, DWORD defaultValue);

  // Reads the value as text, up to its first zero, into `text`. Fails on a
  // closed key (m_lLastResult untouched), a missing value, or a value longer
  // than kMaxStringBytes (ERROR_MORE_DATA); `text` is then left alone.
  bool QueryString(LPCSTR name, std::string& text);

  // The text QueryString reads, or `defaultValue` when it fails.
  std::string ReadString(LPCSTR name, const std::string& defaultValue);

  // The text up to its first zero, read at whatever size it was stored
  // with, or `defaultValue` when the key is closed or the value missing.
  // For texts the user typed, which may be longer than kMaxStringBytes and
  // must read back as they were written.
  std::string ReadWholeString(LPCSTR name, const std::string& defaultValue);

  // Stores a REG_SZ of the text and its terminating zero. False at once on a
  // closed key; otherwise records the result in m_lLastResult.
  bool WriteString(LPCSTR name, const std::string& text);

  // Stores a REG_DWORD and flushes the key. False on a closed key or a failed
  // write; m_lLastResult is not changed.
  bool WriteDWORD(LPCSTR name, DWORD value);

  // Closes the key when it is open.
  void Close();

  HKEY m_hKey;  // null when closed
  bool m_bOpen;
  LONG m_lLastResult;  // of the last open, create, text query or text write; 0 is success
};
