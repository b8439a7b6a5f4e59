/*
 * Implements a stream over a byte vector and one position shared by Read, Write and Seek. The
 * position may lie past the end: a Read there yields nothing, and a Write first grows the vector
 * up to it. Allocation failures are caught and returned as HRESULTs. The object deletes itself
 * when its last reference is released.
 */
#include "com/MemoryStream.h"

#include <cstring>
#include <limits>
#include <new>

namespace {

// Memory streams hold what a 32-bit size can say.
constexpr size_t kMaxStreamSize = 0x7FFFFF00u;

}  // namespace

// The new object starts with a count of one, and that reference goes to the caller, so there is no
// AddRef here. With null data the stream is empty whatever `size` says.
HRESULT CMemoryStream::Create(const void* data, ULONG size, IStream** stream) {
  if (stream == nullptr) return E_POINTER;
  *stream = nullptr;
  if (size > kMaxStreamSize) return E_OUTOFMEMORY;
  auto* created = new (std::nothrow) CMemoryStream();
  if (created == nullptr) return E_OUTOFMEMORY;
  try {
    if (data != nullptr) {
      const auto* bytes = static_cast<const BYTE*>(data);
      created->m_bytes.assign(bytes, bytes + size);
    }
  } catch (const std::bad_alloc&) {
    delete created;
    return E_OUTOFMEMORY;
  }
  *stream = created;
  return S_OK;
}

HRESULT CMemoryStream::QueryInterface(REFIID riid, void** object) {
  if (object == nullptr) return E_POINTER;
  if (riid == uuidof<IUnknown>() || riid == uuidof<ISequentialStream>() || riid == uuidof<IStream>()) {
    *object = static_cast<IStream*>(this);
    // The pointer handed out carries its own reference, which the caller must release.
    AddRef();
    return S_OK;
  }
  *object = nullptr;
  return E_NOINTERFACE;
}

ULONG CMemoryStream::AddRef() { return ++m_refs; }

ULONG CMemoryStream::Release() {
  // The count is kept in a local because the object may be gone by the return.
  const ULONG refs = --m_refs;
  if (refs == 0) delete this;
  return refs;
}

HRESULT CMemoryStream::Read(void* buffer, ULONG count, ULONG* read) {
  if (read != nullptr) *read = 0;
  if (buffer == nullptr && count > 0) return STG_E_INVALIDPOINTER;
  // Tested before subtracting, since a position past the end would wrap the unsigned difference to
  // a huge count.
  size_t available = m_position < m_bytes.size() ? m_bytes.size() - m_position : 0;
  const size_t n = count < available ? count : available;
  if (n > 0) std::memcpy(buffer, m_bytes.data() + m_position, n);
  m_position += n;
  if (read != nullptr) *read = static_cast<ULONG>(n);
  return S_OK;
}

HRESULT CMemoryStream::Write(const void* buffer, ULONG count, ULONG* written) {
  if (written != nullptr) *written = 0;
  if (buffer == nullptr && count > 0) return STG_E_INVALIDPOINTER;
  // The first test keeps the subtraction in the second from wrapping; the sum below then stays
  // within the limit.
  if (m_position > kMaxStreamSize || count > kMaxStreamSize - m_position) return STG_E_MEDIUMFULL;
  const size_t end = m_position + count;
  try {
    // Growing zero-fills, which covers any gap before the position. Overwriting inside the stream
    // never shortens it.
    if (end > m_bytes.size()) m_bytes.resize(end);
  } catch (const std::bad_alloc&) {
    return STG_E_MEDIUMFULL;
  }
  if (count > 0) std::memcpy(m_bytes.data() + m_position, buffer, count);
  m_position = end;
  if (written != nullptr) *written = count;
  return S_OK;
}

HRESULT CMemoryStream::Seek(LARGE_INTEGER move, DWORD origin, ULARGE_INTEGER* newPosition) {
  long long base = 0;
  switch (origin) {
    case STREAM_SEEK_SET:
      base = 0;
      break;
    case STREAM_SEEK_CUR:
      base = static_cast<long long>(m_position);
      break;
    case STREAM_SEEK_END:
      base = static_cast<long long>(m_bytes.size());
      break;
    default:
      return STG_E_INVALIDFUNCTION;
  }
  // Both tests run before m_position changes, so a refused seek leaves it alone. The first avoids
  // signed overflow in the sum.
  if ((move.QuadPart > 0 && base > std::numeric_limits<long long>::max() - move.QuadPart) || base + move.QuadPart < 0) {
    return STG_E_INVALIDFUNCTION;
  }
  m_position = static_cast<size_t>(base + move.QuadPart);
  if (newPosition != nullptr) newPosition->QuadPart = m_position;
  return S_OK;
}

// Leaves the position where it is, so after shrinking it may lie past the end. Added bytes are
// zero.
HRESULT CMemoryStream::SetSize(ULARGE_INTEGER size) {
  if (size.QuadPart > kMaxStreamSize) return STG_E_MEDIUMFULL;
  try {
    m_bytes.resize(static_cast<size_t>(size.QuadPart));
  } catch (const std::bad_alloc&) {
    return STG_E_MEDIUMFULL;
  }
  return S_OK;
}

HRESULT CMemoryStream::Stat(STATSTG* stat, DWORD /*flags*/) {
  if (stat == nullptr) return STG_E_INVALIDPOINTER;
  // A memory stream has no name whatever the flags ask.
  stat->pwcsName = nullptr;
  stat->type = STGTY_STREAM;
  stat->cbSize.QuadPart = m_bytes.size();
  return S_OK;
}

const std::vector<BYTE>* MemoryStreamBytes(IStream* stream) {
  auto* memory = dynamic_cast<CMemoryStream*>(stream);
  return memory == nullptr ? nullptr : &memory->Bytes();
}
