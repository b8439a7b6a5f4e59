/*
 * Turns a VARIANT into bytes on an IStream and back. Both directions start with the type code,
 * which decides the path: a text goes through its own length-prefixed branch, and the other
 * accepted types pass through a 64-bit integer whose low bytes are the value. Writer and reader
 * share ValueSizeOf, so they accept the same types. Nothing rewinds the stream after a failure
 * part-way.
 */
#include "com/VariantStream.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace {

// Texts arrive in slices of this size, so a hostile length costs no more
// memory than the bytes the stream really holds.
constexpr ULONG kTextSlice = 64 * 1024;

// Bytes of the persisted value of `vt`, or static_cast<size_t>(-1) for a type
// without a persisted form. VT_EMPTY and VT_NULL persist as their type alone;
// a text is written and read apart.
size_t ValueSizeOf(VARTYPE vt) {
  if (vt == VT_EMPTY || vt == VT_NULL) return 0;
  const ULONG size = VarTypeValueSize(vt);
  // A size of 0 already means "valid, but no value follows", so a type without a fixed size
  // becomes -1 instead. VT_BSTR gets -1 too, which is why callers test for it separately.
  return size != 0 ? size : static_cast<size_t>(-1);
}

HRESULT WriteAll(IStream* stream, const void* bytes, ULONG count) {
  ULONG written = 0;
  const HRESULT hr = stream->Write(bytes, count, &written);
  if (FAILED(hr)) return hr;
  // A stream may report success for fewer bytes than asked, so the count is checked as well as the
  // HRESULT.
  return written == count ? S_OK : STG_E_MEDIUMFULL;
}

HRESULT ReadAll(IStream* stream, void* bytes, ULONG count) {
  ULONG read = 0;
  const HRESULT hr = stream->Read(bytes, count, &read);
  if (FAILED(hr)) return hr;
  return read == count ? S_OK : STG_E_READFAULT;
}

void PutLittleEndian(unsigned char* out, unsigned long long value, size_t size) {
  // Shifting makes the order independent of the host: 0x0102 with size 2 gives 02, 01. `size` must
  // not exceed 8.
  for (size_t i = 0; i < size; ++i) out[i] = static_cast<unsigned char>(value >> (8 * i));
}

unsigned long long GetLittleEndian(const unsigned char* in, size_t size) {
  unsigned long long value = 0;
  // The cast comes before the shift because a byte would otherwise be promoted to int, too narrow
  // for shifts up to 56.
  for (size_t i = 0; i < size; ++i) value |= static_cast<unsigned long long>(in[i]) << (8 * i);
  return value;
}

HRESULT ReadText(IStream* stream, BSTR* text) {
  *text = nullptr;
  unsigned char prefix[4];
  HRESULT hr = ReadAll(stream, prefix, sizeof(prefix));
  if (FAILED(hr)) return hr;
  const ULONG byteCount = static_cast<ULONG>(GetLittleEndian(prefix, sizeof(prefix)));
  if (byteCount == 0) return S_OK;
  // With zero and odd counts gone, at least one 2-byte unit is left, so taking off the terminator
  // below cannot wrap.
  if (byteCount % sizeof(OLECHAR) != 0) return STG_E_DOCFILECORRUPT;
  std::vector<unsigned char> bytes;
  while (bytes.size() < byteCount) {
    // A count of 150000 is read as 65536, 65536 and 18928 bytes.
    const ULONG slice = static_cast<ULONG>(std::min<size_t>(kTextSlice, byteCount - bytes.size()));
    const size_t offset = bytes.size();
    bytes.resize(offset + slice);
    hr = ReadAll(stream, bytes.data() + offset, slice);
    if (FAILED(hr)) return hr;
  }
  // The last character is the terminator, whatever its value.
  std::vector<OLECHAR> characters(byteCount / sizeof(OLECHAR) - 1);
  // A count of 8 yields three characters; a count of 2 yields none and so an allocated empty text,
  // not a null one.
  for (size_t i = 0; i < characters.size(); ++i) {
    characters[i] = static_cast<OLECHAR>(GetLittleEndian(&bytes[i * 2], 2));
  }
  *text = SysAllocStringLen(characters.data(), static_cast<UINT>(characters.size()));
  return *text == nullptr ? E_OUTOFMEMORY : S_OK;
}

}  // namespace

HRESULT WriteVariantToStream(IStream* stream, const VARIANT& value) {
  if (stream == nullptr) return E_POINTER;
  const size_t size = ValueSizeOf(value.vt);
  // Refused before the first write, so an unsupported type leaves the stream untouched.
  if (size == static_cast<size_t>(-1) && value.vt != VT_BSTR) return DISP_E_BADVARTYPE;
  unsigned char type[2];
  PutLittleEndian(type, value.vt, sizeof(type));
  HRESULT hr = WriteAll(stream, type, sizeof(type));
  if (FAILED(hr)) return hr;
  if (value.vt == VT_BSTR) {
    const UINT length = SysStringLen(value.bstrVal);
    // "abc" counts (3 + 1) * 2 = 8 bytes.
    const ULONG byteCount = value.bstrVal == nullptr ? 0 : (length + 1) * sizeof(OLECHAR);
    unsigned char prefix[4];
    PutLittleEndian(prefix, byteCount, sizeof(prefix));
    hr = WriteAll(stream, prefix, sizeof(prefix));
    if (FAILED(hr) || byteCount == 0) return hr;
    std::vector<unsigned char> bytes(byteCount);
    // The round with i == length writes the terminator as a literal 0.
    for (UINT i = 0; i <= length; ++i) PutLittleEndian(&bytes[i * 2], i < length ? value.bstrVal[i] : 0, 2);
    return WriteAll(stream, bytes.data(), byteCount);
  }
  if (size == 0) return S_OK;
  unsigned long long bits = 0;
  std::memcpy(&bits, &value.llVal, size);
  unsigned char bytes[8];
  PutLittleEndian(bytes, bits, size);
  return WriteAll(stream, bytes, static_cast<ULONG>(size));
}

HRESULT ReadVariantFromStream(IStream* stream, VARIANT* value) {
  if (stream == nullptr || value == nullptr) return E_POINTER;
  // Clearing first means that the later error returns need no cleanup of `value`. If clearing
  // fails, nothing is read from the stream.
  HRESULT hr = VariantClear(value);
  if (FAILED(hr)) return hr;
  unsigned char type[2];
  hr = ReadAll(stream, type, sizeof(type));
  if (FAILED(hr)) return hr;
  const auto vt = static_cast<VARTYPE>(GetLittleEndian(type, sizeof(type)));
  if (vt == VT_BSTR) {
    BSTR text = nullptr;
    hr = ReadText(stream, &text);
    if (FAILED(hr)) return hr;
    // Set only once the whole text has been read; from here `value` owns the BSTR.
    value->vt = VT_BSTR;
    value->bstrVal = text;
    return S_OK;
  }
  const size_t size = ValueSizeOf(vt);
  if (size == static_cast<size_t>(-1)) return DISP_E_BADVARTYPE;
  unsigned char bytes[8] = {};
  if (size > 0) {
    hr = ReadAll(stream, bytes, static_cast<ULONG>(size));
    if (FAILED(hr)) return hr;
  }
  const unsigned long long bits = GetLittleEndian(bytes, size);
  // For a size of 0 this copies nothing. For narrow types the rest of the union keeps the zero
  // that VariantClear left.
  std::memcpy(&value->llVal, &bits, size);
  value->vt = vt;
  return S_OK;
}
