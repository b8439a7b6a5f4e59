// Feeds bytes through the stream form into every array class and every item
// class. Whatever the bytes, loading either fails with _com_error or an
// HRESULT, or gives an object whose record form reads back equal to it.
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <memory>

#include "com/ComPtr.h"
#include "com/MemoryStream.h"
#include "model/CommentItemArray.h"
#include "model/ContactArray.h"
#include "model/FrameArray.h"
#include "model/LoopArray.h"
#include "model/RecordStream.h"
#include "model/StringObjectArray.h"
#include "model/SubscriberArray.h"
#include "model/UserProfile.h"

namespace {

// The largest record a full array of the widest items needs.
constexpr ULONG kMaxElements = CObjectArray::kMaxCapacity * 22 + 1;

using ArrayPtr = std::unique_ptr<CDataObjectArray, PersistentObjectDestroyer>;
using ItemPtr = std::unique_ptr<CDataObject, PersistentObjectDestroyer>;

// Also called with no data and size 0, to get an empty stream to write into.
ComPtr<IStream> StreamOf(const uint8_t* data, size_t size) {
  ComPtr<IStream> stream;
  if (FAILED(CMemoryStream::Create(data, static_cast<ULONG>(size), stream.ReleaseAndGetAddressOf()))) std::abort();
  return stream;
}

// Loads the record, writes it out again, loads that into a second array and compares the two. Only
// the first load may be refused with _com_error. The calls after it stand outside the try block,
// so an exception there escapes and stops the run.
void LoadArray(const VARIANT& record, const std::function<CDataObjectArray*()>& make) {
  ArrayPtr array(make());
  try {
    array->FromVariant(record);
  } catch (const _com_error&) {
    return;
  }
  _variant_t again;
  array->ToVariant(&again);
  ArrayPtr copy(make());
  copy->FromVariant(again);
  if (!copy->Equals(*array)) std::abort();
}

// The same round trip for one item, through streams. A failed first read is an accepted outcome;
// once the item has loaded, any later failure aborts.
void LoadItem(const uint8_t* data, size_t size, const std::function<CDataObject*()>& make) {
  ItemPtr item(make());
  ComPtr<IStream> stream = StreamOf(data, size);
  if (FAILED(item->ReadFromStream(stream.Get()))) return;
  ComPtr<IStream> written = StreamOf(nullptr, 0);
  if (FAILED(item->WriteToStream(written.Get()))) std::abort();
  // Writing leaves the position at the end of the stream, so without going back to the start the
  // second read would find no elements.
  if (FAILED(written->Seek(LARGE_INTEGER{0}, STREAM_SEEK_SET, nullptr))) std::abort();
  ItemPtr copy(make());
  if (FAILED(copy->ReadFromStream(written.Get())) || !copy->Equals(*item) || copy->BaseText1 != item->BaseText1) {
    std::abort();
  }
}

}  // namespace

// Tries the same bytes in two ways: parsed once as a record that each array class then loads, and
// as a fresh stream for each item class.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Keeps the size within ULONG, so the cast in StreamOf loses nothing.
  if (size > 0x7FFFFF00u) return 0;
  ComPtr<IStream> stream = StreamOf(data, size);
  _variant_t record;
  if (SUCCEEDED(ReadRecordFromStream(stream.Get(), &record, kMaxElements))) {
    LoadArray(record, [] { return new CLoopArray(); });
    LoadArray(record, [] { return new CFrameArray(); });
    LoadArray(record, [] { return new CCommentItemArray(); });
    LoadArray(record, [] { return new CSubscriberArray(); });
    LoadArray(record, [] { return new CContactArray(); });
    LoadArray(record, [] { return new CStringObjectArray(); });
  }
  LoadItem(data, size, [] { return new CLoopItem(); });
  LoadItem(data, size, [] { return new CFrameItem(); });
  LoadItem(data, size, [] { return new CUserProfile(); });
  LoadItem(data, size, [] { return new CStringObject(); });
  return 0;
}
