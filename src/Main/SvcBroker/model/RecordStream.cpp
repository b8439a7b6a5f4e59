/*
 * Converts between a record and a plain run of persisted VARIANTs. No element count is written, so
 * the reader learns the length only by reaching the end of the stream. Exceptions raised while the
 * record is built are turned into HRESULTs.
 */
#include "model/RecordStream.h"

#include <new>
#include <vector>

#include "com/SafeArray.h"
#include "com/VariantStream.h"
#include "model/VariantArray.h"

HRESULT WriteRecordToStream(const VARIANT& record, IStream* stream) {
  if (stream == nullptr) return E_POINTER;
  if (record.vt != (VT_ARRAY | VT_VARIANT) || record.parray == nullptr ||
      (record.parray->fFeatures & FADF_VARIANT) == 0) {
    return DISP_E_TYPEMISMATCH;
  }
  const auto* elements = static_cast<const VARIANT*>(record.parray->pvData);
  HRESULT hr = S_OK;
  for (ULONG i = 0; i < record.parray->rgsabound[0].cElements; ++i) {
    hr = WriteVariantToStream(stream, elements[i]);
    if (FAILED(hr)) return hr;
  }
  return hr;
}

HRESULT ReadRecordFromStream(IStream* stream, VARIANT* record, ULONG maxElements) {
  if (stream == nullptr || record == nullptr) return E_POINTER;
  HRESULT hr = VariantClear(record);
  if (FAILED(hr)) return hr;
  try {
    // Holds the elements until their number is known, and frees them on an early return.
    std::vector<_variant_t> elements;
    for (;;) {
      // A one-byte probe tells the clean end of the stream from a cut element.
      BYTE probe = 0;
      ULONG read = 0;
      hr = stream->Read(&probe, 1, &read);
      if (FAILED(hr)) return hr;
      if (read == 0) break;
      const LARGE_INTEGER back = {-1};
      hr = stream->Seek(back, STREAM_SEEK_CUR, nullptr);
      if (FAILED(hr)) return hr;
      // Checked after the probe, so with a limit of 3 a stream of exactly three elements succeeds
      // and only a fourth is refused.
      if (elements.size() >= maxElements) return E_INVALIDARG;
      elements.emplace_back();
      hr = ReadVariantFromStream(stream, elements.back().GetAddress());
      if (FAILED(hr)) return hr;
    }
    CVariantArray built;
    built.CreateOneDim(VT_VARIANT, static_cast<ULONG>(elements.size()));
    for (size_t i = 0; i < elements.size(); ++i) {
      VARIANT& slot = built.ElementAt(static_cast<LONG>(i));
      // Detach moves ownership into the new, still empty slot, so each value has one owner.
      slot = elements[i].Detach();
    }
    *record = built.Detach();
    return S_OK;
  } catch (const _com_error& error) {
    return error.Error();
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
}
