// BSTR: a length-prefixed UTF-16 text, the one text type that crosses the COM
// boundary. The length (in bytes) sits in the 32 bits before the first
// character and a NUL follows the last one, so a BSTR can be read as a plain
// C string too. A null BSTR and an empty one are different values: records
// keep them apart. The functions are free of shared state; any thread.
#pragma once

#include <string>
#include <string_view>

#include "com/ComError.h"
#include "win32/WinTypes.h"

using OLECHAR = char16_t;
using BSTR = OLECHAR*;
using LPOLESTR = OLECHAR*;
using LPCOLESTR = const OLECHAR*;

// A copy of the NUL-terminated `text`; nullptr for a null `text` or when
// memory runs out.
BSTR SysAllocString(LPCOLESTR text);
// `length` characters copied from `text` (zeros when `text` is null) plus a
// NUL; nullptr when memory runs out or the length is beyond the limit.
BSTR SysAllocStringLen(LPCOLESTR text, UINT length);
// `byteLength` bytes copied from `bytes` (zeros when null) plus a NUL
// character; the result may hold an odd number of bytes.
BSTR SysAllocStringByteLen(const char* bytes, UINT byteLength);
// Frees a BSTR; a null one, and the shared empty one, are ignored.
void SysFreeString(BSTR text);
// Characters and bytes held, without the NUL; 0 for a null BSTR.
UINT SysStringLen(const OLECHAR* text);
UINT SysStringByteLen(const OLECHAR* text);

// True when both hold the same characters; a null BSTR equals only a null one.
bool BstrEquals(const OLECHAR* a, const OLECHAR* b);

// A BSTR owned by one object: copied deeply, moved cheaply, freed on
// destruction. Default-constructed it holds a null BSTR; null stays null
// through copies. Allocation failures raise _com_error(E_OUTOFMEMORY).
class _bstr_t {
 public:
  _bstr_t() noexcept = default;
  // A copy of the NUL-terminated `text` (null stays null).
  explicit _bstr_t(const OLECHAR* text);
  // The UTF-8 `text` converted (never null).
  explicit _bstr_t(std::string_view text);
  _bstr_t(const _bstr_t& other);
  _bstr_t(_bstr_t&& other) noexcept : m_str(other.m_str) { other.m_str = nullptr; }
  _bstr_t& operator=(const _bstr_t& other);
  _bstr_t& operator=(_bstr_t&& other) noexcept;
  ~_bstr_t() { SysFreeString(m_str); }

  // An empty (not null) BSTR. All of them share one block, which costs no
  // allocation; copies of it are ordinary new BSTRs.
  static _bstr_t Empty();
  // A copy of the BSTR `text` by its length, embedded NULs included (null
  // stays null).
  static _bstr_t FromBstr(const OLECHAR* text);

  BSTR GetBSTR() const noexcept { return m_str; }
  bool IsNull() const noexcept { return m_str == nullptr; }
  UINT length() const noexcept { return SysStringLen(m_str); }
  std::u16string_view View() const noexcept { return {m_str ? m_str : u"", length()}; }
  // The text as UTF-8; empty for a null BSTR.
  std::string ToUtf8() const;

  // A new BSTR the caller frees; nullptr for a null one; raises on failure.
  BSTR Copy() const;
  // Takes ownership of `text`, freeing what was held.
  void Attach(BSTR text) noexcept;
  // Gives up ownership; the wrapper is then null.
  BSTR Detach() noexcept;

  friend bool operator==(const _bstr_t& a, const _bstr_t& b) { return BstrEquals(a.m_str, b.m_str); }
  friend bool operator!=(const _bstr_t& a, const _bstr_t& b) { return !(a == b); }

 private:
  BSTR m_str = nullptr;
};
