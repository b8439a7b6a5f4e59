// CMemoryStream: an IStream over a growable block of memory, the stand-in for
// a stream on global memory. Reference-counted; created with one reference
// that the caller owns. Used by one thread at a time.
#pragma once

#include <atomic>
#include <vector>

#include "com/Stream.h"

class CMemoryStream final : public IStream {
 public:
  // A new stream holding a copy of `size` bytes of `data` (none when null),
  // positioned at the start. `*stream` receives the caller's reference.
  static HRESULT Create(const void* data, ULONG size, IStream** stream);

  CMemoryStream(const CMemoryStream&) = delete;
  CMemoryStream& operator=(const CMemoryStream&) = delete;

  // IUnknown
  HRESULT QueryInterface(REFIID riid, void** object) override;
  ULONG AddRef() override;
  ULONG Release() override;

  // ISequentialStream
  HRESULT Read(void* buffer, ULONG count, ULONG* read) override;
  HRESULT Write(const void* buffer, ULONG count, ULONG* written) override;

  // IStream
  HRESULT Seek(LARGE_INTEGER move, DWORD origin, ULARGE_INTEGER* newPosition) override;
  HRESULT SetSize(ULARGE_INTEGER size) override;
  HRESULT Stat(STATSTG* stat, DWORD flags) override;

  // The bytes written so far.
  const std::vector<BYTE>& Bytes() const { return m_bytes; }

 private:
  CMemoryStream() = default;
  ~CMemoryStream() = default;

  std::atomic<ULONG> m_refs{1};
  std::vector<BYTE> m_bytes;
  // May lie past the end after a Seek; a Write there fills the gap with zeros.
  size_t m_position = 0;
};

// The bytes held by a stream made by CMemoryStream::Create; nullptr for any
// other stream.
const std::vector<BYTE>* MemoryStreamBytes(IStream* stream);
