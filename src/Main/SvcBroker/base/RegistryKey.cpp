/*
 * Wraps one registry handle so that a key is opened, used and closed through a single object. Open
 * sets m_bOpen, and the reads and writes test it before they touch the registry, so a key that
 * failed to open yields defaults and refusals. Close may run at any time and leaves m_lLastResult
 * alone, so the last failure can still be read afterwards.
 */
#include "base/RegistryKey.h"

#include <algorithm>

CRegistryKey::CRegistryKey() : m_hKey(nullptr), m_bOpen(false), m_lLastResult(ERROR_SUCCESS) {}

CRegistryKey::~CRegistryKey() { Close(); }

bool CRegistryKey::Open(HKEY root, LPCSTR subKey, REGSAM access, bool create, DWORD options, void* security,
                        LPDWORD disposition) {
  // The old handle must go first: the call below overwrites m_hKey, and the earlier key could then
  // no longer be closed.
  Close();
  m_lLastResult = RegOpenKeyExA(root, subKey, 0, access, &m_hKey);
  // Any failure to open leads to the creation when `create` is set, not just a missing key.
  if (m_lLastResult == ERROR_SUCCESS) {
    if (disposition != nullptr) *disposition = REG_OPENED_EXISTING_KEY;
  } else if (create) {
    m_lLastResult = RegCreateKeyExA(root, subKey, 0, nullptr, options, access, security, &m_hKey, disposition);
  }
  m_bOpen = m_lLastResult == ERROR_SUCCESS;
  if (!m_bOpen) m_hKey = nullptr;
  return m_bOpen;
}

DWORD CRegistryKey::ReadDWORD(LPCSTR name, DWORD defaultValue) {
  if (!m_bOpen) return defaultValue;
  DWORD value = 0;
  DWORD size = sizeof value;
  const LONG result = RegQueryValueExA(m_hKey, name, nullptr, nullptr, reinterpret_cast<LPBYTE>(&value), &size);
  // The stored type is not looked at. Two stored bytes succeed with size 2 and still give the
  // default.
  return (result == ERROR_SUCCESS && size == sizeof value) ? value : defaultValue;
}

bool CRegistryKey::QueryString(LPCSTR name, std::string& text) {
  if (!m_bOpen) return false;
  // One byte more than may be read, so the text always ends inside the buffer.
  char buffer[kMaxStringBytes + 1] = {};
  DWORD size = kMaxStringBytes;
  m_lLastResult = RegQueryValueExA(m_hKey, name, nullptr, nullptr, reinterpret_cast<LPBYTE>(buffer), &size);
  if (m_lLastResult != ERROR_SUCCESS) return false;
  text = buffer;
  return true;
}

std::string CRegistryKey::ReadString(LPCSTR name, const std::string& defaultValue) {
  std::string text;
  return QueryString(name, text) ? text : defaultValue;
}

std::string CRegistryKey::ReadWholeString(LPCSTR name, const std::string& defaultValue) {
  if (!m_bOpen) return defaultValue;
  // The value may change between the two queries (another process writes
  // the hive): a value that grew is asked for again at its new size.
  for (;;) {
    DWORD size = 0;
    m_lLastResult = RegQueryValueExA(m_hKey, name, nullptr, nullptr, nullptr, &size);
    if (m_lLastResult != ERROR_SUCCESS) return defaultValue;
    // The spare byte gives even an empty value a buffer to point into. "abc" stored with its zero
    // has size 4: the buffer gets 5 bytes, is cut to 4, and the text ends at the zero in position
    // 3. A value stored without a zero is returned whole.
    std::string buffer(static_cast<size_t>(size) + 1, '\0');
    m_lLastResult = RegQueryValueExA(m_hKey, name, nullptr, nullptr, reinterpret_cast<LPBYTE>(&buffer[0]), &size);
    if (m_lLastResult == ERROR_MORE_DATA) continue;
    if (m_lLastResult != ERROR_SUCCESS) return defaultValue;
    buffer.resize(std::min<size_t>(size, buffer.size()));
    return buffer.substr(0, buffer.find('\0'));
  }
}

bool CRegistryKey::WriteString(LPCSTR name, const std::string& text) {
  if (!m_bOpen) return false;
  m_lLastResult = RegSetValueExA(m_hKey, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                                 static_cast<DWORD>(text.size() + 1));
  return m_lLastResult == ERROR_SUCCESS;
}

bool CRegistryKey::WriteDWORD(LPCSTR name, DWORD value) {
  if (!m_bOpen) return false;
  const LONG result = RegSetValueExA(m_hKey, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value);
  RegFlushKey(m_hKey);
  return result == ERROR_SUCCESS;
}

void CRegistryKey::Close() {
  if (m_bOpen) RegCloseKey(m_hKey);
  m_hKey = nullptr;
  m_bOpen = false;
}
