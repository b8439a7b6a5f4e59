/*
 * Runs shared checks over a table of seven data item classes, using the record form to fill, alter
 * and compare items without naming their fields. SampleOf fills a new item's record and loads it;
 * the tests pass that item through records, clones, assignment and streams. Positions 0 to 4 of a
 * record hold the base fields and own fields start at 5, which is why Equals and ExpectSameBase
 * are used side by side. Other tests pick single classes to check refused input, growth of a
 * record and the exact text of Dump.
 */
#include "model/DataObject.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <vector>

#include "com/ComPtr.h"
#include "com/MemoryStream.h"
#include "com/SafeArray.h"
#include "com/TextConversion.h"
#include "com/VariantStream.h"
#include "model/CommentItem.h"
#include "model/ContactItem.h"
#include "model/FrameItem.h"
#include "model/LoopItem.h"
#include "model/RecordSamples.h"
#include "model/StringObject.h"
#include "model/Subscriber.h"
#include "model/UserProfile.h"

namespace {

using ItemPtr = std::unique_ptr<CDataObject, PersistentObjectDestroyer>;

// One row of the class table. fieldCount includes the five base fields, so CLoopItem with 17 own
// fields has 22.
struct ItemClass {
  const char* name;
  std::function<CDataObject*()> make;
  ULONG fieldCount;
  // Record positions whose default is not 0, false or empty, with the value.
  std::map<LONG, LONG> otherDefaults;
};

// Positions in otherDefaults count from the start of the record: in CLoopItem, MAX_FRAMES is 5 +
// 11 = 16 with default 200 and LOOP_TYPE is 5 + 14 = 19 with default 1; in CFrameItem, SAVEABLE is
// 5 + 9 = 14. CFrameItem must stay second, since the truncated stream test takes it by index 1.
const std::vector<ItemClass>& ItemClasses() {
  static const std::vector<ItemClass> classes = {
      {"CLoopItem", [] { return new CLoopItem(); }, 22, {{16, 200}, {19, 1}}},
      {"CFrameItem", [] { return new CFrameItem(); }, 22, {{14, VARIANT_TRUE}}},
      {"CCommentItem", [] { return new CCommentItem(); }, 12, {}},
      {"CSubscriber", [] { return new CSubscriber(); }, 10, {}},
      {"CContactItem", [] { return new CContactItem(); }, 8, {}},
      {"CUserProfile", [] { return new CUserProfile(); }, 14, {}},
      {"CStringObject", [] { return new CStringObject(); }, 6, {}},
  };
  return classes;
}

// Reads the SAFEARRAY's data block directly, so the record must already hold an array of VARIANT,
// and the pointer lasts only as long as that array.
const VARIANT* Elements(const VARIANT& record) { return static_cast<const VARIANT*>(record.parray->pvData); }
VARIANT* Elements(VARIANT& record) { return static_cast<VARIANT*>(record.parray->pvData); }
LONG ElementCount(const VARIANT& record) { return static_cast<LONG>(record.parray->rgsabound[0].cElements); }

// The record of `item` filled with sample values, loaded into a new item.
ItemPtr SampleOf(const ItemClass& cls, int seed, _variant_t* record = nullptr) {
  ItemPtr item(cls.make());
  _variant_t sample;
  // A new item's own record supplies the element count and types, so filling it needs no knowledge
  // of the class.
  item->ToVariant(&sample);
  FillSampleRecord(&sample, seed);
  item->FromVariant(sample);
  if (record != nullptr) *record = sample;
  return item;
}

void ExpectSameRecord(const VARIANT& actual, const VARIANT& expected) {
  ASSERT_EQ(actual.vt, VT_ARRAY | VT_VARIANT);
  ASSERT_EQ(ElementCount(actual), ElementCount(expected));
  for (LONG i = 0; i < ElementCount(expected); ++i) {
    SCOPED_TRACE(i);
    const VARIANT& a = Elements(actual)[i];
    const VARIANT& e = Elements(expected)[i];
    ASSERT_EQ(a.vt, e.vt);
    if (e.vt == VT_BSTR) {
      EXPECT_TRUE(BstrEquals(a.bstrVal, e.bstrVal));
    } else {
      // Compares all eight bytes of the value union, so stray bits beyond a BOOL or I2 value also
      // count as a difference.
      EXPECT_EQ(a.llVal, e.llVal);
    }
  }
}

// Needed next to Equals, which ignores these five fields.
void ExpectSameBase(const CDataObject& actual, const CDataObject& expected) {
  EXPECT_EQ(actual.BaseValue, expected.BaseValue);
  EXPECT_EQ(actual.BaseText1, expected.BaseText1);
  EXPECT_EQ(actual.BaseText2, expected.BaseText2);
  EXPECT_EQ(actual.BaseText3, expected.BaseText3);
  EXPECT_EQ(actual.BaseText4, expected.BaseText4);
  // Checked apart from the comparison above, so a null text that turned into an empty one is
  // caught however the operator treats the two.
  EXPECT_EQ(actual.BaseText2.IsNull(), expected.BaseText2.IsNull());
}

// A different value of the same type for one element.
void Alter(VARIANT& element) {
  switch (element.vt) {
    case VT_BOOL:
      element.boolVal = element.boolVal == VARIANT_TRUE ? VARIANT_FALSE : VARIANT_TRUE;
      break;
    case VT_BSTR:
      // VariantClear frees the old string and sets the type to VT_EMPTY, so the type has to be set
      // again before the new string goes in.
      VariantClear(&element);
      element.vt = VT_BSTR;
      element.bstrVal = SysAllocString(u"Altered");
      break;
    default:
      element.lVal += 1;
  }
}

TEST(DataItemTest, NewItemsHoldTheirDefaultsAndFieldCounts) {
  for (const ItemClass& cls : ItemClasses()) {
    SCOPED_TRACE(cls.name);
    ItemPtr item(cls.make());
    EXPECT_EQ(item->FieldCount(), cls.fieldCount);
    _variant_t record;
    item->ToVariant(&record);
    ASSERT_EQ(ElementCount(record), static_cast<LONG>(cls.fieldCount));
    for (LONG i = 0; i < ElementCount(record); ++i) {
      SCOPED_TRACE(i);
      const VARIANT& element = Elements(record)[i];
      if (element.vt == VT_BSTR) {
        ASSERT_NE(element.bstrVal, nullptr);  // empty, not null
        EXPECT_EQ(SysStringLen(element.bstrVal), 0u);
        continue;
      }
      const auto other = cls.otherDefaults.find(i);
      const LONG expected = other == cls.otherDefaults.end() ? 0 : other->second;
      // iVal shares its bits with boolVal, so a true BOOL reads as -1, the VARIANT_TRUE of the
      // table. Two-byte types are not read through lVal, because their value does not define its
      // upper half.
      EXPECT_EQ(element.vt == VT_I2 || element.vt == VT_BOOL ? element.iVal : element.lVal, expected);
    }
  }
}

// Loads a sample and compares the record it writes with the one it read, then clones, self-assigns
// and resets the same item. Reset comes last because it wipes the values the clone is compared
// with.
TEST(DataItemTest, RecordRoundTripKeepsEveryFieldAndCloneKeepsTheBaseTexts) {
  for (const ItemClass& cls : ItemClasses()) {
    SCOPED_TRACE(cls.name);
    _variant_t sample;
    ItemPtr item = SampleOf(cls, 1, &sample);
    ItemPtr fresh(cls.make());
    // Shows that the sample differs from the defaults; otherwise the Equals after Reset would
    // prove nothing.
    EXPECT_FALSE(item->Equals(*fresh));

    _variant_t written;
    item->ToVariant(&written);
    ExpectSameRecord(written, sample);

    ItemPtr clone(static_cast<CDataObject*>(item->Clone()));
    EXPECT_TRUE(clone->Equals(*item));
    ExpectSameBase(*clone, *item);
    // The last character lies outside the Basic Multilingual Plane and takes a surrogate pair in a
    // BSTR, so this also checks the conversion of pairs to four-byte UTF-8.
    EXPECT_EQ(clone->BaseText1.ToUtf8(), "T102 \xC3\xA9\xF0\x9F\x98\x80");

    item->Assign(*item);
    EXPECT_TRUE(clone->Equals(*item));
    ExpectSameBase(*clone, *item);

    item->Reset();
    EXPECT_TRUE(item->Equals(*fresh));
    ExpectSameBase(*item, *fresh);
  }
}

// Changes one record element at a time and loads the result into a second item. For i from 0 to 4
// the change falls in a base field and Equals must still hold; from 5 on it must fail.
TEST(DataItemTest, EqualsComparesEveryOwnFieldAndNoBaseField) {
  for (const ItemClass& cls : ItemClasses()) {
    SCOPED_TRACE(cls.name);
    _variant_t sample;
    ItemPtr item = SampleOf(cls, 2, &sample);
    for (LONG i = 0; i < ElementCount(sample); ++i) {
      SCOPED_TRACE(i);
      _variant_t altered(sample);
      Alter(Elements(altered)[i]);
      ItemPtr other(cls.make());
      other->FromVariant(altered);
      EXPECT_EQ(other->Equals(*item), i < 5);
    }
  }
  CDataObject bare;
  EXPECT_EQ(bare.FieldCount(), 5u);
  // A plain CDataObject is unequal even to itself.
  EXPECT_FALSE(bare.Equals(bare));
}

// Pairs each class with the next one in the table, the last with the first through the modulo, and
// also with a plain CDataObject. A refused Assign must throw E_INVALIDARG and leave own and base
// fields as the clone taken beforehand has them.
TEST(DataItemTest, AnItemOfAnotherClassIsNeitherAssignedNorEqual) {
  const std::vector<ItemClass>& classes = ItemClasses();
  for (size_t i = 0; i < classes.size(); ++i) {
    SCOPED_TRACE(classes[i].name);
    ItemPtr item = SampleOf(classes[i], 6);
    ItemPtr before(static_cast<CDataObject*>(item->Clone()));
    ItemPtr other = SampleOf(classes[(i + 1) % classes.size()], 6);
    const CDataObject bare;
    for (const CDataObject* source : {static_cast<const CDataObject*>(other.get()), &bare}) {
      EXPECT_FALSE(item->Equals(*source));
      try {
        item->Assign(*source);
        ADD_FAILURE() << "no error";
      } catch (const _com_error& e) {
        EXPECT_EQ(e.Error(), E_INVALIDARG);
      }
      EXPECT_TRUE(item->Equals(*before));
      ExpectSameBase(*item, *before);
    }
  }
}

TEST(DataItemTest, StreamRoundTripKeepsEveryFieldAndNullBaseTexts) {
  for (const ItemClass& cls : ItemClasses()) {
    SCOPED_TRACE(cls.name);
    ItemPtr item = SampleOf(cls, 3);
    // Null and empty are different states of a base text, and the stream has to keep them apart.
    item->BaseText2.Attach(nullptr);
    ComPtr<IStream> stream;
    ASSERT_EQ(CMemoryStream::Create(nullptr, 0, stream.ReleaseAndGetAddressOf()), S_OK);
    ASSERT_EQ(item->WriteToStream(stream.Get()), S_OK);
    // Writing leaves the position at the end, so the stream is rewound before reading.
    ASSERT_EQ(stream->Seek(LARGE_INTEGER{0}, STREAM_SEEK_SET, nullptr), S_OK);
    ItemPtr read(cls.make());
    ASSERT_EQ(read->ReadFromStream(stream.Get()), S_OK);
    EXPECT_TRUE(read->Equals(*item));
    ExpectSameBase(*read, *item);
    EXPECT_TRUE(read->BaseText2.IsNull());
  }
}

// Cuts the stream at every length from 0 to one byte short. The target starts with other values
// than the source (seed 5 against seed 4), so a field taken over from a failed read would show.
TEST(DataItemTest, TruncatedStreamFailsAndLeavesTheItemAsItWas) {
  const ItemClass& frame = ItemClasses()[1];
  ItemPtr source = SampleOf(frame, 4);
  ComPtr<IStream> stream;
  ASSERT_EQ(CMemoryStream::Create(nullptr, 0, stream.ReleaseAndGetAddressOf()), S_OK);
  ASSERT_EQ(source->WriteToStream(stream.Get()), S_OK);
  const std::vector<BYTE> whole = *MemoryStreamBytes(stream.Get());

  ItemPtr target = SampleOf(frame, 5);
  ItemPtr before(static_cast<CDataObject*>(target->Clone()));
  for (size_t cut = 0; cut < whole.size(); ++cut) {
    SCOPED_TRACE(cut);
    ComPtr<IStream> truncated;
    ASSERT_EQ(CMemoryStream::Create(whole.data(), static_cast<ULONG>(cut), truncated.ReleaseAndGetAddressOf()), S_OK);
    EXPECT_TRUE(FAILED(target->ReadFromStream(truncated.Get())));
    ASSERT_TRUE(target->Equals(*before));
    ExpectSameBase(*target, *before);
  }
}

// Writes the stream element by element so that a number can stand where the item has a text.
// source is also the item read into, so its text shows whether the failed read changed it.
TEST(DataItemTest, StreamWithANumberWhereATextBelongsFailsAndLeavesTheItem) {
  CStringObject source;
  source.Text = "kept";
  ComPtr<IStream> stream;
  ASSERT_EQ(CMemoryStream::Create(nullptr, 0, stream.ReleaseAndGetAddressOf()), S_OK);
  _variant_t record;
  source.ToVariant(&record);
  // Element 5 is Text, the first own field after the five base fields.
  VARIANT& text = Elements(record)[5];
  VariantClear(&text);
  text.vt = VT_I4;
  text.lVal = 7;
  for (LONG i = 0; i < ElementCount(record); ++i)
    ASSERT_EQ(WriteVariantToStream(stream.Get(), Elements(record)[i]), S_OK);
  ASSERT_EQ(stream->Seek(LARGE_INTEGER{0}, STREAM_SEEK_SET, nullptr), S_OK);

  EXPECT_EQ(source.ReadFromStream(stream.Get()), DISP_E_TYPEMISMATCH);
  EXPECT_EQ(source.Text, "kept");
}

// Records whose element `position` is replaced by `element`, read into a loop.
struct ElementCase {
  const char* name;
  LONG position;
  VARTYPE vt;
  LONG value;
  HRESULT expected;  // S_OK when the record loads
};

// Replaces one element of a filled loop record and loads it. Own fields sit at their index plus 5:
// 6 + 5 is PUBLIC, 3 + 5 is CAPTION and 16 is MAX_FRAMES, while 2 is BaseText2. Texts accept empty
// or null but no number or bool; the number field accepts a narrower integer type.
TEST(DataItemTest, LoopRecordElementsAreReadByTheirFieldType) {
  const ElementCase cases[] = {
      {"bool of 1 reads as false", 6 + 5, VT_BOOL, 1, S_OK},
      {"bool of -1 reads as true", 6 + 5, VT_BOOL, -1, S_OK},
      {"empty text reads as empty", 3 + 5, VT_EMPTY, 0, S_OK},
      {"null text reads as empty", 3 + 5, VT_NULL, 0, S_OK},
      {"number in a text is refused", 3 + 5, VT_I4, 5, DISP_E_TYPEMISMATCH},
      {"bool in a base text is refused", 2, VT_BOOL, -1, DISP_E_TYPEMISMATCH},
      {"null base text reads as null", 2, VT_NULL, 0, S_OK},
      {"number field takes the value bits", 16, VT_I2, 9, S_OK},
  };
  for (const ElementCase& c : cases) {
    SCOPED_TRACE(c.name);
    _variant_t record;
    CLoopItem().ToVariant(&record);
    FillSampleRecord(&record, 1);
    VARIANT& element = Elements(record)[c.position];
    VariantClear(&element);
    element.vt = c.vt;
    // Written through lVal whatever the type, so the BOOL case with 1 holds neither VARIANT_TRUE
    // (-1) nor VARIANT_FALSE (0) and has to read as false.
    element.lVal = c.value;

    CLoopItem loop;
    if (c.expected != S_OK) {
      try {
        loop.FromVariant(record);
        ADD_FAILURE() << "no error";
      } catch (const _com_error& e) {
        EXPECT_EQ(e.Error(), c.expected);
      }
      continue;
    }
    loop.FromVariant(record);
    _variant_t back;
    loop.ToVariant(&back);
    const VARIANT& read = Elements(back)[c.position];
    if (c.vt == VT_BOOL) {
      EXPECT_EQ(read.boolVal, c.value == -1 ? VARIANT_TRUE : VARIANT_FALSE);
    }
    if (c.position == 3 + 5) {
      EXPECT_EQ(SysStringLen(read.bstrVal), 0u);
    }
    if (c.position == 2) {
      EXPECT_TRUE(loop.BaseText2.IsNull());
    }
    if (c.position == 16) {
      EXPECT_EQ(loop.MAX_FRAMES, 9);
    }
  }
}

// The first three cases fail on type and must leave CAPTION alone. The short record has 21
// elements where a loop needs 22; for it only the error code is checked.
TEST(DataItemTest, RecordsOfTheWrongShapeAreRefusedBeforeTheItemChanges) {
  CVariantArray shortRecord;
  shortRecord.CreateOneDim(VT_VARIANT, 21);
  CVariantArray numbers;
  numbers.CreateOneDim(VT_I4, 22);
  VARIANT number;
  VariantInit(&number);
  number.vt = VT_I4;
  VARIANT noArray;
  VariantInit(&noArray);
  // The type tag claims an array while the pointer is null, so the tag alone must not be enough
  // for acceptance.
  noArray.vt = VT_ARRAY | VT_VARIANT;
  noArray.parray = nullptr;
  struct Case {
    const char* name;
    const VARIANT& record;
    HRESULT expected;
  } cases[] = {
      {"a number", number, DISP_E_TYPEMISMATCH},
      {"an array of numbers", numbers, DISP_E_TYPEMISMATCH},
      {"an array without a SAFEARRAY", noArray, DISP_E_TYPEMISMATCH},
      {"a record one element short", shortRecord, DISP_E_BADINDEX},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CLoopItem loop;
    loop.CAPTION = "kept";
    try {
      loop.FromVariant(c.record);
      ADD_FAILURE() << "no error";
    } catch (const _com_error& e) {
      EXPECT_EQ(e.Error(), c.expected);
    }
    if (c.expected == DISP_E_TYPEMISMATCH) {
      EXPECT_EQ(loop.CAPTION, "kept");
    }
  }

  CLoopItem loop;
  loop.CAPTION = "dropped";
  VARIANT empty;
  VariantInit(&empty);
  // An empty variant is no error: it puts the item back to its defaults.
  loop.FromVariant(empty);
  EXPECT_TRUE(loop.Equals(CLoopItem()));
}

// WriteToArray moves the position past what it wrote: from 1, the eight contact fields end at 9,
// and the array grows from one element to nine. EMAIL is the last field, so it lands at 1 + 7 = 8.
TEST(DataItemTest, WritingAtTheEndOfARecordGrowsItByTheFieldCount) {
  CVariantArray record;
  record.CreateOneDim(VT_VARIANT, 1);
  LONG position = 1;
  CContactItem contact;
  contact.EMAIL = "a@example.test";
  contact.WriteToArray(record, position);
  EXPECT_EQ(position, 9);
  ASSERT_EQ(record.GetCount(), 9);
  EXPECT_EQ(BstrToUtf8(record.ElementAt(8).bstrVal), "a@example.test");
}

TEST(DataItemTest, ToVariantFreesWhatTheCallersVariantHeld) {
  _variant_t out;
  out.vt = VT_BSTR;
  out.bstrVal = SysAllocString(u"previous");
  CContactItem().ToVariant(&out);
  EXPECT_EQ(out.vt, VT_ARRAY | VT_VARIANT);
}

// Fixes the exact text of each listing, uneven label spacing included. The subscriber's banner
// reads CSubscriberItem, and the contact listing ends without the blank line that closes the other
// two.
TEST(DataItemTest, DumpWritesTheLogListingOfEachItem) {
  CCommentItem comment;
  comment.LOCAL_ID = 4;
  comment.COMMENT_ID = 800;
  comment.LOOP_ID = 7;
  comment.FRAME_ID = 3;
  comment.AUTHOR_NAME = "Ann";
  comment.COMMENT_TEXT = "Nice";
  comment.CREATION_DATE = 1100000000;
  CSubscriber member;
  member.LOCAL_ID = 5;
  member.SUBSCRIBER_ID = 600;
  member.LOOP_ID = 7;
  member.SUBSCRIBER_NAME = "Bob";
  member.JOINING_DATE = 1100000100;
  CContactItem contact;
  contact.LOCAL_ID = 6;
  contact.NAME = "Cy";
  contact.EMAIL = "cy@example.test";
  struct Case {
    const char* name;
    std::function<void(std::ostream&)> dump;
    const char* expected;
  } cases[] = {
      {"CCommentItem", [&](std::ostream& out) { comment.Dump(out); },
       "************* CCommentItem *************\n"
       "Local ID: 4\n"
       "Comment ID: 800\n"
       "Loop ID:  7\n"
       "Frame ID: 3\n"
       "Author Name : Ann\n"
       "Comment Text : Nice\n"
       "Creation Date: 1100000000\n"
       "\n"},
      {"CSubscriber", [&](std::ostream& out) { member.Dump(out); },
       "************* CSubscriberItem *************\n"
       "Local ID: 5\n"
       "Subscriber ID:  600\n"
       "Loop ID:  7\n"
       "Subscriber Name: Bob\n"
       "Joining Date: 1100000100\n"
       "\n"},
      {"CContactItem", [&](std::ostream& out) { contact.Dump(out); },
       "*********** CContactItem ************\n"
       "Local ID: 6\n"
       "Name: Cy\n"
       "EMail: cy@example.test\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::ostringstream out;
    c.dump(out);
    EXPECT_EQ(out.str(), c.expected);
  }
}

}  // namespace
