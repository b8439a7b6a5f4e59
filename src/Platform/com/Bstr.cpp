/*
 * Stores each BSTR in one malloc block: a 32-bit byte length, the characters and a two-byte
 * terminator, with the returned pointer aimed at the characters. AllocateBytes steps forward over
 * the prefix and BlockOf steps back to it. On top of the Sys functions _bstr_t adds ownership, and
 * raises an error where they return nullptr. The shared empty block has the same layout, so
 * reading its length needs no special case; freeing does.
 */
#include "com/Bstr.h"

#include <cstdlib>
#include <cstring>

#include "com/TextConversion.h"

namespace {

// Byte lengths stay well inside a signed 32-bit size, so that the prefix, the
// characters and the terminator never overflow.
constexpr UINT kMaxByteLength = 0x7FFFFF00u;

BSTR AllocateBytes(const void* source, UINT byteLength) {
  if (byteLength > kMaxByteLength) return nullptr;
  // Two characters, for example, take 4 + 4 + 2 = 10 bytes, and the prefix holds 4.
  auto* block = static_cast<unsigned char*>(std::malloc(sizeof(uint32_t) + byteLength + sizeof(OLECHAR)));
  if (block == nullptr) return nullptr;
  const uint32_t prefix = byteLength;
  std::memcpy(block, &prefix, sizeof(prefix));
  unsigned char* data = block + sizeof(uint32_t);
  if (source != nullptr) {
    std::memcpy(data, source, byteLength);
  } else {
    std::memset(data, 0, byteLength);
  }
  // The terminator is written byte by byte because an odd byteLength leaves it unaligned for an
  // OLECHAR.
  data[byteLength] = 0;
  data[byteLength + 1] = 0;
  return reinterpret_cast<BSTR>(data);
}

const unsigned char* BlockOf(const OLECHAR* text) {
  return reinterpret_cast<const unsigned char*>(text) - sizeof(uint32_t);
}

// The block of the empty BSTR that _bstr_t::Empty hands out: a zero length
// and the terminator. Every data item starts with four empty texts, and a
// list of thousands of items would otherwise spend an allocation on each.
// It holds no characters, so nothing writes into it, and freeing it does
// nothing.
alignas(uint32_t) unsigned char g_emptyBlock[sizeof(uint32_t) + sizeof(OLECHAR)] = {};

BSTR SharedEmpty() { return reinterpret_cast<BSTR>(g_emptyBlock + sizeof(uint32_t)); }

}  // namespace

BSTR SysAllocString(LPCOLESTR text) {
  if (text == nullptr) return nullptr;
  size_t length = 0;
  while (text[length] != 0) ++length;
  if (length > kMaxByteLength / sizeof(OLECHAR)) return nullptr;
  return AllocateBytes(text, static_cast<UINT>(length * sizeof(OLECHAR)));
}

BSTR SysAllocStringLen(LPCOLESTR text, UINT length) {
  // Checked before multiplying: 0x80000001 characters would otherwise wrap to 2 bytes and give a
  // tiny block.
  if (length > kMaxByteLength / sizeof(OLECHAR)) return nullptr;
  return AllocateBytes(text, length * static_cast<UINT>(sizeof(OLECHAR)));
}

BSTR SysAllocStringByteLen(const char* bytes, UINT byteLength) { return AllocateBytes(bytes, byteLength); }

void SysFreeString(BSTR text) {
  if (text == nullptr || text == SharedEmpty()) return;
  std::free(const_cast<unsigned char*>(BlockOf(text)));
}

UINT SysStringByteLen(const OLECHAR* text) {
  if (text == nullptr) return 0;
  uint32_t prefix = 0;
  std::memcpy(&prefix, BlockOf(text), sizeof(prefix));
  return prefix;
}

// The division drops an odd last byte, so 3 bytes count as 1 character.
UINT SysStringLen(const OLECHAR* text) { return SysStringByteLen(text) / sizeof(OLECHAR); }

bool BstrEquals(const OLECHAR* a, const OLECHAR* b) {
  if (a == nullptr || b == nullptr) return a == b;
  const UINT length = SysStringByteLen(a);
  return length == SysStringByteLen(b) && std::memcmp(a, b, length) == 0;
}

_bstr_t::_bstr_t(const OLECHAR* text) {
  if (text == nullptr) return;
  m_str = SysAllocString(text);
  if (m_str == nullptr) _com_issue_error(E_OUTOFMEMORY);
}

_bstr_t::_bstr_t(std::string_view text) {
  m_str = Utf8ToBstr(text);
  if (m_str == nullptr) _com_issue_error(E_OUTOFMEMORY);
}

_bstr_t::_bstr_t(const _bstr_t& other) : m_str(other.Copy()) {}

_bstr_t& _bstr_t::operator=(const _bstr_t& other) {
  // The copy is made before the old text is freed, so a failed allocation leaves this object
  // unchanged.
  if (this != &other) Attach(other.Copy());
  return *this;
}

_bstr_t& _bstr_t::operator=(_bstr_t&& other) noexcept {
  if (this != &other) Attach(other.Detach());
  return *this;
}

_bstr_t _bstr_t::Empty() {
  _bstr_t empty;
  empty.m_str = SharedEmpty();
  return empty;
}

_bstr_t _bstr_t::FromBstr(const OLECHAR* text) {
  _bstr_t copy;
  if (text == nullptr) return copy;
  // Copying by bytes rather than up to a NUL keeps embedded NULs and an odd last byte.
  copy.m_str = SysAllocStringByteLen(reinterpret_cast<const char*>(text), SysStringByteLen(text));
  if (copy.m_str == nullptr) _com_issue_error(E_OUTOFMEMORY);
  return copy;
}

std::string _bstr_t::ToUtf8() const { return BstrToUtf8(m_str); }

BSTR _bstr_t::Copy() const {
  if (m_str == nullptr) return nullptr;
  BSTR copy = SysAllocStringByteLen(reinterpret_cast<const char*>(m_str), SysStringByteLen(m_str));
  if (copy == nullptr) _com_issue_error(E_OUTOFMEMORY);
  return copy;
}

void _bstr_t::Attach(BSTR text) noexcept {
  // Without this check, attaching the pointer already held would free it and then keep it.
  if (text == m_str) return;
  SysFreeString(m_str);
  m_str = text;
}

BSTR _bstr_t::Detach() noexcept {
  BSTR text = m_str;
  m_str = nullptr;
  return text;
}
