/*
 * Checks that typed item arrays survive the record and stream forms, and that arrays of another
 * item class and malformed records are refused. A table of array classes drives the general tests;
 * SampleArray fills an array, ExpectSameItems compares two, and ErrorOf turns a raised _com_error
 * into an HRESULT that can be compared. The malformed cases build contact records element by
 * element with ContactRecord.
 */
#include "model/DataObjectArray.h"

#include <gtest/gtest.h>

#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "com/ComPtr.h"
#include "com/MemoryStream.h"
#include "com/SafeArray.h"
#include "model/CommentItemArray.h"
#include "model/ContactArray.h"
#include "model/FrameArray.h"
#include "model/LoopArray.h"
#include "model/RecordSamples.h"
#include "model/RecordStream.h"
#include "model/StringObjectArray.h"
#include "model/SubscriberArray.h"

namespace {

using ArrayPtr = std::unique_ptr<CDataObjectArray, PersistentObjectDestroyer>;

// One row of the class table; fieldCount is the number of record elements per item, base fields
// included.
struct ArrayClass {
  const char* name;
  std::function<CDataObjectArray*()> make;
  ULONG fieldCount;
};

// Each count is 5 base fields plus the item's own: a contact has 3, giving 8, and a comment has 7,
// giving 12. Order matters: one test takes the frame array by index 1, another pairs each row with
// the next.
const ArrayClass kArrayClasses[] = {
    {"CLoopArray", [] { return new CLoopArray(); }, 22},
    {"CFrameArray", [] { return new CFrameArray(); }, 22},
    {"CCommentItemArray", [] { return new CCommentItemArray(); }, 12},
    {"CSubscriberArray", [] { return new CSubscriberArray(); }, 10},
    {"CContactArray", [] { return new CContactArray(); }, 8},
    {"CStringObjectArray", [] { return new CStringObjectArray(); }, 6},
};

// An array of `count` distinct sample items, the first with a null base text.
ArrayPtr SampleArray(const ArrayClass& cls, int count) {
  ArrayPtr array(cls.make());
  for (int i = 0; i < count; ++i) {
    CDataObject* item = array->CreateElement();
    // The array owns the item from here on, so an exception while it is being filled does not leak
    // it.
    array->Add(item);
    // The item's own record supplies the right length for its class; the samples are filled in
    // there and loaded back.
    _variant_t record;
    item->ToVariant(&record);
    FillSampleRecord(&record, i + 1);
    item->FromVariant(record);
  }
  // A null text must come back null and not merely empty, which ExpectSameItems checks through
  // IsNull.
  if (count > 0) array->GetAt(0)->BaseText3.Attach(nullptr);
  return array;
}

// Equals on the items skips the base fields, so those are compared one by one. A count mismatch
// ends this helper before the loop can index past the shorter array, but the calling test goes on.
void ExpectSameItems(const CDataObjectArray& actual, const CDataObjectArray& expected) {
  ASSERT_EQ(actual.GetCount(), expected.GetCount());
  EXPECT_TRUE(actual.Equals(expected));
  for (int i = 0; i < expected.GetCount(); ++i) {
    EXPECT_EQ(actual.GetAt(i)->BaseValue, expected.GetAt(i)->BaseValue);
    EXPECT_EQ(actual.GetAt(i)->BaseText1, expected.GetAt(i)->BaseText1);
    EXPECT_EQ(actual.GetAt(i)->BaseText3, expected.GetAt(i)->BaseText3);
    EXPECT_EQ(actual.GetAt(i)->BaseText3.IsNull(), expected.GetAt(i)->BaseText3.IsNull());
  }
}

// S_OK means that no _com_error was raised; other exceptions pass through to the test.
HRESULT ErrorOf(const std::function<void()>& action) {
  try {
    action();
  } catch (const _com_error& e) {
    return e.Error();
  }
  return S_OK;
}

TEST(DataObjectArrayTest, RecordRoundTripKeepsEveryItemInOrder) {
  for (const ArrayClass& cls : kArrayClasses) {
    SCOPED_TRACE(cls.name);
    for (int count : {0, 1, 3}) {
      SCOPED_TRACE(count);
      ArrayPtr array = SampleArray(cls, count);
      _variant_t record;
      array->ToVariant(&record);
      ASSERT_EQ(record.vt, VT_ARRAY | VT_VARIANT);
      // Three contacts make 3 x 8 + 1 = 25 elements; an empty array still has its count element,
      // so 1.
      EXPECT_EQ(record.parray->rgsabound[0].cElements, count * cls.fieldCount + 1);
      const auto* elements = static_cast<const VARIANT*>(record.parray->pvData);
      EXPECT_EQ(elements[0].vt, VT_I4);
      EXPECT_EQ(elements[0].lVal, count);

      ArrayPtr read(cls.make());
      read->Add(read->CreateElement());  // dropped by the load
      read->FromVariant(record);
      ExpectSameItems(*read, *array);
    }
  }
}

TEST(DataObjectArrayTest, StreamRoundTripKeepsEveryItemInOrder) {
  for (const ArrayClass& cls : kArrayClasses) {
    SCOPED_TRACE(cls.name);
    ArrayPtr array = SampleArray(cls, 3);
    _variant_t record;
    array->ToVariant(&record);
    ComPtr<IStream> stream;
    ASSERT_EQ(CMemoryStream::Create(nullptr, 0, stream.ReleaseAndGetAddressOf()), S_OK);
    ASSERT_EQ(WriteRecordToStream(record, stream.Get()), S_OK);
    // Writing left the position at the end, so the stream is rewound before reading.
    ASSERT_EQ(stream->Seek(LARGE_INTEGER{0}, STREAM_SEEK_SET, nullptr), S_OK);
    _variant_t readRecord;
    ASSERT_EQ(ReadRecordFromStream(stream.Get(), &readRecord, 1000), S_OK);
    ArrayPtr read(cls.make());
    read->FromVariant(readRecord);
    ExpectSameItems(*read, *array);
  }
}

// Eleven frames need 11 x 22 + 1 = 243 elements. An unchanged redim counter shows that ToVariant
// made the array at full size instead of letting WriteToArray grow it item by item.
TEST(DataObjectArrayTest, ArrayRecordIsSizedOnceAndLoadsWithTheAppendCapacity) {
  ArrayPtr array = SampleArray(kArrayClasses[1], 11);
  const unsigned long before = SafeArrayRedimCountForTesting();
  _variant_t record;
  array->ToVariant(&record);
  EXPECT_EQ(SafeArrayRedimCountForTesting(), before);
  CFrameArray read;
  read.FromVariant(record);
  EXPECT_EQ(read.GetCapacity(), 15);
}

TEST(DataObjectArrayTest, AnArrayOfAnotherItemClassIsNeitherAssignedNorEqual) {
  const size_t classes = std::size(kArrayClasses);
  for (size_t i = 0; i < classes; ++i) {
    // Each class against the next one: the loop array gets a frame array.
    const ArrayClass& cls = kArrayClasses[i];
    // The remainder wraps round, so the last class is paired with the first.
    const ArrayClass& otherCls = kArrayClasses[(i + 1) % classes];
    SCOPED_TRACE(std::string(cls.name) + " from " + otherCls.name);
    // Count 0 shows that the array's class decides, not its contents: even two empty arrays of
    // different classes are unequal.
    for (int count : {0, 2}) {
      SCOPED_TRACE(count);
      ArrayPtr target = SampleArray(cls, 1);
      const ArrayPtr before(static_cast<CDataObjectArray*>(target->Clone()));
      const ArrayPtr other = SampleArray(otherCls, count);
      const CDataObjectArray bare;
      const CDataObjectArray* sources[] = {other.get(), &bare};
      for (const CDataObjectArray* source : sources) {
        ArrayPtr empty(cls.make());
        EXPECT_FALSE(empty->Equals(*source));
        EXPECT_FALSE(target->Equals(*source));
        EXPECT_EQ(ErrorOf([&] { target->Assign(*source); }), E_INVALIDARG);
        // A refused Assign must leave the target's items in place, so the class check has to come
        // before anything is cleared.
        ExpectSameItems(*target, *before);
      }
    }
  }
}

TEST(DataObjectArrayTest, ABareArrayTakesTypedItemsButNotItemsOfAnyClass) {
  // A bare data object array holds data objects of any class; a plain object
  // array may hold objects that are no data objects at all.
  CLoopArray loops;
  loops.Add(new CLoopItem());
  loops.GetAt(0)->CAPTION = "kept";
  CDataObjectArray bare;
  bare.Assign(loops);
  ASSERT_EQ(bare.GetCount(), 1);
  // The cast is valid only if Assign kept the item's class; the caption shows that the loop's own
  // fields came along too.
  EXPECT_EQ(static_cast<CLoopItem*>(bare.GetAt(0))->CAPTION, "kept");

  CObjectArray roots;
  roots.Add(new CPersistentObject());
  EXPECT_EQ(ErrorOf([&] { bare.Assign(roots); }), E_INVALIDARG);
  EXPECT_FALSE(bare.Equals(roots));
  EXPECT_EQ(bare.GetCount(), 1);
}

// A contact array record whose elements are given one by one: a count, then
// item elements (all VT_EMPTY unless set).
_variant_t ContactRecord(LONG count, ULONG elements, std::function<void(VARIANT*)> edit = nullptr) {
  CVariantArray record;
  record.CreateOneDim(VT_VARIANT, elements);
  VARIANT& first = record.ElementAt(0);
  first.vt = VT_I4;
  first.lVal = count;
  // Runs after the count is stored, so a case can also overwrite element 0.
  if (edit) edit(static_cast<VARIANT*>(record.Variant().parray->pvData));
  // Detach and Attach hand the SAFEARRAY over without a copy, leaving one owner to free it.
  VARIANT detached = record.Detach();
  _variant_t result;
  result.Attach(detached);
  return result;
}

// FromVariant checks in stages, and the remaining count shows how far it got: a wrong type is
// refused before the old items are cleared (2 left), a bad count after that (0 left), and a bad
// element while items are being added (1 left). The record with 16381 items is long enough, so
// only the limit can refuse it. One element short means 16 elements, with upper bound 15, where
// two contacts need index 16.
TEST(DataObjectArrayTest, MalformedRecordsFailWithoutAddingTheBadItems) {
  const ULONG kContactFields = 8;
  CVariantArray numbers;
  numbers.CreateOneDim(VT_I4, 9);
  _variant_t noArray;
  noArray.vt = VT_ARRAY | VT_VARIANT;
  struct Case {
    const char* name;
    _variant_t record;
    HRESULT expected;
    int countAfter;  // -1: the target is left as it was
  } cases[] = {
      {"an empty VARIANT", _variant_t(), DISP_E_TYPEMISMATCH, -1},
      {"an array of numbers", _variant_t(numbers.Variant()), DISP_E_TYPEMISMATCH, -1},
      {"an array without a SAFEARRAY", noArray, DISP_E_TYPEMISMATCH, -1},
      {"an empty count element reads as none", ContactRecord(0, 1, [](VARIANT* e) { VariantClear(e); }), S_OK, 0},
      {"a negative count", ContactRecord(-1, 1), E_INVALIDARG, 0},
      {"a count above the limit", ContactRecord(16381, 16381 * kContactFields + 1), E_INVALIDARG, 0},
      {"more items than elements", ContactRecord(2, kContactFields + 1), DISP_E_BADINDEX, 0},
      {"one element short", ContactRecord(2, 2 * kContactFields), DISP_E_BADINDEX, 0},
      {"a number where the second name belongs",
       ContactRecord(2, 2 * kContactFields + 1,
                     [&](VARIANT* e) {
                       // Element 0 is the count and 1 to 8 are the first contact, so the second
                       // starts at 9. Its five base fields and LOCAL_ID fill 9 to 14, which puts
                       // NAME at 8 + 7 = 15.
                       e[kContactFields + 7].vt = VT_I4;
                       e[kContactFields + 7].lVal = 1;
                     }),
       DISP_E_TYPEMISMATCH, 1},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    CContactArray target;
    // Two old items tell an untouched target from a cleared or partly loaded one.
    for (int i = 0; i < 2; ++i) target.Add(new CContactItem());
    target.GetAt(0)->NAME = "kept";
    EXPECT_EQ(ErrorOf([&] { target.FromVariant(c.record); }), c.expected);
    if (c.countAfter < 0) {
      ASSERT_EQ(target.GetCount(), 2);
      EXPECT_EQ(target.GetAt(0)->NAME, "kept");
    } else {
      EXPECT_EQ(target.GetCount(), c.countAfter);
    }
  }
}

// The type is right here, so the failure comes from reading the missing count element.
TEST(DataObjectArrayTest, ARecordWithoutElementsIsRefused) {
  CVariantArray empty;
  empty.CreateOneDim(VT_VARIANT, 0);
  CLoopArray target;
  EXPECT_EQ(ErrorOf([&] { target.FromVariant(empty); }), DISP_E_BADINDEX);
  EXPECT_EQ(target.GetCount(), 0);
}

}  // namespace
