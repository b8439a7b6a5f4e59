// The tagged JSON form and the FIELD=value words: what zbctl prints reads
// back to the same type codes and bits, and what a person writes wrong is
// refused with a reason rather than sent.
#include "VariantJson.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

#include "CallArguments.h"
#include "RecordForms.h"
#include "broker/ServiceInterfaceTables.h"
#include "com/SafeArray.h"
#include "com/TextConversion.h"
#include "ipc/IpcTestFixtures_test.h"
#include "model/LoopArray.h"
#include "model/LoopItem.h"

namespace {

// Sets the whole 8-byte union, so a smaller type's unused high bytes are whatever `bits` holds
// there. It is meant for types that own no memory.
VARIANT Scalar(VARTYPE vt, uint64_t bits) {
  VARIANT value;
  VariantInit(&value);
  value.vt = vt;
  value.ullVal = bits;
  return value;
}

// Puts the number's own bytes into the low end of a zeroed word, without sign extension: the
// int8_t -128 gives 0x80. T may have at most 8 bytes.
template <typename T>
uint64_t BitsOf(T number) {
  uint64_t bits = 0;
  std::memcpy(&bits, &number, sizeof(number));
  return bits;
}

// Returns void because ASSERT_EQ leaves the function with a plain return. `index` counts from the
// array's lower bound, and SafeArrayPutElement stores a copy, so the caller still owns `value`.
void PutElement(SAFEARRAY* array, LONG index, const VARIANT& value) {
  ASSERT_EQ(SafeArrayPutElement(array, &index, &value), S_OK);
}

// A record that holds every type code with values at the edges of their
// ranges, texts JSON cannot carry as strings, and arrays of each element
// kind with a lower bound other than 0.
_variant_t EveryKindOfValue() {
  // A plain VARIANT frees nothing by itself, so whatever is added here must be cleared after it
  // has been copied into the record. VT_BOOL appears as both -1 and 1, and -0.0 is there for its
  // sign bit.
  std::vector<VARIANT> values = {
      Scalar(VT_EMPTY, 0),
      Scalar(VT_NULL, 0),
      Scalar(VT_I1, BitsOf<int8_t>(-128)),
      Scalar(VT_UI1, 255),
      Scalar(VT_I2, BitsOf<int16_t>(-32768)),
      Scalar(VT_UI2, 65535),
      Scalar(VT_I4, BitsOf<int32_t>(std::numeric_limits<int32_t>::min())),
      Scalar(VT_UI4, 0xFFFFFFFFu),
      Scalar(VT_INT, BitsOf<int32_t>(-7)),
      Scalar(VT_UINT, 0x80000000u),
      Scalar(VT_I8, BitsOf<int64_t>(std::numeric_limits<int64_t>::min())),
      Scalar(VT_UI8, std::numeric_limits<uint64_t>::max()),
      Scalar(VT_R4, BitsOf<float>(0.1f)),
      Scalar(VT_R8, BitsOf<double>(0.1)),
      Scalar(VT_R8, BitsOf<double>(-0.0)),
      Scalar(VT_DATE, BitsOf<double>(45000.75)),
      Scalar(VT_BOOL, BitsOf<int16_t>(-1)),
      Scalar(VT_BOOL, 1),
      Scalar(VT_ERROR, BitsOf<int32_t>(static_cast<int32_t>(0x80004005u))),
  };
  // 0xD83D is the first half of a surrogate pair with no second half, so this text must print as
  // numbers: 97, 55357, 98.
  const char16_t unpaired[] = {u'a', 0xD83D, u'b'};
  // The NUL in the middle is why these texts are made with SysAllocStringLen; SysAllocString would
  // stop at it.
  const char16_t withNul[] = {u'x', 0, u'y'};
  for (BSTR text : {static_cast<BSTR>(nullptr), SysAllocString(u""), Utf8ToBstr("Fjord \xC3\xA9\xF0\x9F\x98\x80"),
                    SysAllocStringLen(unpaired, 3), SysAllocStringLen(withNul, 3)}) {
    VARIANT value;
    VariantInit(&value);
    value.vt = VT_BSTR;
    // The VARIANT takes over the BSTR, which is freed when the VARIANT is cleared below.
    value.bstrVal = text;
    values.push_back(value);
  }
  VARIANT bytes;
  VariantInit(&bytes);
  bytes.vt = VT_ARRAY | VT_UI1;
  // Two elements with indexes 3 and 4. The line below writes through pvData, where counting starts
  // at 0, so element 4 becomes 200 and element 3 stays 0.
  bytes.parray = SafeArrayCreateVector(VT_UI1, 3, 2);
  static_cast<uint8_t*>(bytes.parray->pvData)[1] = 200;
  values.push_back(bytes);
  VARIANT texts;
  VariantInit(&texts);
  texts.vt = VT_ARRAY | VT_BSTR;
  // The first element is left null, so an array with a null text beside a real one is covered.
  texts.parray = SafeArrayCreateVector(VT_BSTR, 0, 2);
  static_cast<BSTR*>(texts.parray->pvData)[1] = Utf8ToBstr("b");
  values.push_back(texts);
  VARIANT nullArray;
  VariantInit(&nullArray);
  nullArray.vt = VT_ARRAY | VT_VARIANT;
  values.push_back(nullArray);
  _variant_t loop;
  CLoopItem().ToVariant(&loop);
  // Detach hands the record over to `values`, so `loop` no longer frees it. As an array of
  // VARIANTs inside another, it takes both directions through their recursion.
  values.push_back(loop.Detach());

  _variant_t record;
  record.vt = VT_ARRAY | VT_VARIANT;
  // The lower bound is -2, so values[0] goes to index -2 and values[i] to i - 2.
  record.parray = SafeArrayCreateVector(VT_VARIANT, -2, static_cast<ULONG>(values.size()));
  for (size_t i = 0; i < values.size(); ++i) {
    PutElement(record.parray, static_cast<LONG>(i) - 2, values[i]);
    // The record holds its own copy by now, so the original is released here.
    VariantClear(&values[i]);
  }
  return record;
}

// Goes from VARIANT to text and back, then compares the two values and finally the two texts. A
// type code or bit pattern lost on the way shows up as a difference.
TEST(VariantJsonTest, EveryTypeCodeAndItsBitsSurviveTheTextAndBack) {
  const _variant_t original = EveryKindOfValue();
  JsonValuePtr json;
  std::string problem;
  // ASSERT rather than EXPECT, because the next line uses `json`, which is set only on success.
  ASSERT_TRUE(VariantToJson(original, &json, &problem)) << problem;
  const std::string text = JsonText(json.get());
  _variant_t read;
  ASSERT_TRUE(VariantFromJsonText(text, &read, &problem)) << problem << "\n" << text;
  // An empty description means that no difference was found; the text is printed to show what was
  // read.
  EXPECT_EQ(zbtest::DescribeVariantDifference(original, read), "") << text;
  // Printing what was read gives the same text again.
  ASSERT_TRUE(VariantToJson(read, &json, &problem));
  EXPECT_EQ(JsonText(json.get()), text);
  // A few spellings a person relies on.
  EXPECT_NE(text.find(R"({"bool":-1},{"bool":1})"), std::string::npos) << text;
  EXPECT_NE(text.find(R"({"bstr":null})"), std::string::npos) << text;
  EXPECT_NE(text.find(R"({"bstr":[97,55357,98]})"), std::string::npos) << text;
  EXPECT_NE(text.find(R"({"ui1[]":[0,200],"lbound":3})"), std::string::npos) << text;
}

// Each text breaks one rule, and `reason` is a part of the message expected for it. The numbers
// sit just outside their ranges: 4294967296 is one above the top of ui4, and 9223372036854775808
// one above the top of i8.
TEST(VariantJsonTest, MalformedTaggedValuesAreRefusedWithTheirReason) {
  const struct {
    const char* text;
    const char* reason;
  } cases[] = {
      {R"({"ui4": 4294967296})", "ui4 is a whole number from 0 to 4294967295"},
      {R"({"ui4": -1})", "ui4 is a whole number"},
      {R"({"i8": 9223372036854775808})", "i8 is a whole number"},
      {R"({"i2": 1.5})", "i2 is a whole number"},
      {R"({"bool": "yes"})", "bool is a whole number"},
      {R"({"bstr": 7})", "a text is a string"},
      {R"({"bstr": [65536]})", "code unit"},
      {R"({"ui4": 1, "i4": 2})", "a value has one type"},
      {R"({"vt": 3})", "unknown type \"vt\""},
      {R"({"variant": 3})", "unknown type"},
      {R"({"null[]": []})", "unknown type"},
      {R"({"empty": 0})", "empty has the value null"},
      {R"({"i4": 1, "lbound": 2})", "only an array has a lower bound"},
      {R"({"variant[]": [{"ui4": 1}, {"ui4": "x"}]})", "element 1: ui4 is a whole number"},
      {R"({"variant[]": 5})", "a JSON array or null"},
      {R"([{"ui4": 1}])", "a value is an object"},
      {R"({"ui4": 1} trailing)", "text after the value"},
      {R"({"ui4": )", "not JSON"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    _variant_t read;
    std::string problem;
    EXPECT_FALSE(VariantFromJsonText(c.text, &read, &problem));
    EXPECT_NE(problem.find(c.reason), std::string::npos) << problem;
    // A refused text must leave the target empty, also when it fails at a later array element,
    // after an earlier one was read.
    EXPECT_EQ(read.vt, VT_EMPTY);
  }
}

// MatchRecordForm goes by the shape of a record, so each form's defaults must lead back to that
// same form. Adding a form with the element count and types of an existing one makes this fail,
// since one shape would then stand for two forms.
TEST(RecordFormsTest, EachFormNamesEveryFieldAndNoTwoFormsLookAlike) {
  for (const SRecordForm& form : GetRecordForms()) {
    SCOPED_TRACE(form.name);
    // Stops here when the defaults are no array, since the next line reads parray.
    ASSERT_EQ(form.defaults.vt, VT_ARRAY | VT_VARIANT);
    EXPECT_EQ(form.fields.size(), form.defaults.parray->rgsabound[0].cElements);
    EXPECT_EQ(MatchRecordForm(form.defaults), &form);
  }
  _variant_t notARecord;
  notARecord.vt = VT_I4;
  EXPECT_EQ(MatchRecordForm(notARecord), nullptr);

  // An item array: its count, then its items' records back to back.
  CLoopArray loops;
  loops.Add(new CLoopItem());
  loops.Add(new CLoopItem());
  _variant_t array;
  loops.ToVariant(&array);
  LONG count = 0;
  // The forms are compared by address: the array match and the lookup by method must give the same
  // object, not merely an equal one.
  EXPECT_EQ(MatchRecordArray(array, &count), FindRecordFormForMethod("CreateLoop"));
  EXPECT_EQ(count, 2);
  // Forms[0].defaults is a single record, which is an array of VARIANTs as well, so the type code
  // alone cannot tell the two apart.
  EXPECT_EQ(MatchRecordArray(GetRecordForms()[0].defaults, &count), nullptr) << "a record is no array";
  CLoopArray().ToVariant(&array);
  EXPECT_EQ(MatchRecordArray(array, &count), nullptr) << "an empty array has no form";
}

// Checks the words a person types against the record they build, first those that are accepted,
// then those that are refused.
TEST(RecordFormsTest, FieldWordsFillANewItemInTheElementTypesOfItsRecord) {
  const SRecordForm* form = FindRecordFormForMethod("CreateLoop");
  ASSERT_NE(form, nullptr);
  EXPECT_EQ(FindRecordFormForMethod("UpdateLoop"), form);
  // Only Create, Update and Set methods take a record, so a Get method finds no form here.
  EXPECT_EQ(FindRecordFormForMethod("GetLoopById"), nullptr);
  _variant_t record;
  std::string problem;
  // The field name matches in any case, and the word splits at its first equals sign, so
  // "caption=Fjord = blue" sets CAPTION to "Fjord = blue".
  ASSERT_TRUE(BuildRecord(*form, {"caption=Fjord = blue", "NOW_PLAYING=true", "MAX_FRAMES=-3", "LOOP_TYPE=2"}, &record,
                          &problem))
      << problem;
  CLoopItem loop;
  loop.FromVariant(record);
  EXPECT_EQ(loop.CAPTION, "Fjord = blue");
  EXPECT_TRUE(loop.NOW_PLAYING);
  EXPECT_EQ(loop.MAX_FRAMES, -3);
  EXPECT_EQ(loop.LOOP_TYPE, 2);
  // Looks at the element itself, since CLoopItem alone would not show that "true" was stored as a
  // boolean and not as a text.
  EXPECT_EQ(static_cast<VARIANT*>(record.parray->pvData)[FindRecordField(*form, "NOW_PLAYING")].vt, VT_BOOL);

  // A word without an equals sign names no field. 40000 is above 32767, the top of i2. The
  // LOCAL_ID word that goes on after its number checks that the whole value must be a number, so
  // nothing more can ride along.
  const struct {
    const char* word;
    const char* reason;
  } wrong[] = {
      {"COLOUR=red", "has no field \"COLOUR\""},          {"CAPTION", "has no field"},
      {"LOCAL_ID=-1", "LOCAL_ID: ui4 is a whole number"}, {"LOCAL_ID=seven", "\"seven\" is not a number"},
      {"PUBLIC=maybe", "\"maybe\" is not a boolean"},     {"LOOP_TYPE=40000", "LOOP_TYPE: i2 is a whole number"},
      {"LOCAL_ID=1,\"i4\":2", "is not a number"},
  };
  for (const auto& c : wrong) {
    SCOPED_TRACE(c.word);
    EXPECT_FALSE(BuildRecord(*form, {c.word}, &record, &problem));
    EXPECT_NE(problem.find(c.reason), std::string::npos) << problem;
  }
}

// The record kind after a VARIANT argument comes from the method's name: GetAllFramesForLoop gives
// Frame records, while GetLoopCategories names no form and gets no label.
TEST(CallArgumentsTest, MethodsNameTheirArgumentsAndTheRecordKindsTheyHold) {
  const struct {
    const SIpcInterface& table;
    const char* method;
    const char* described;
  } cases[] = {
      {kLoopManagerTable, "GetLoopsByType",
       "GetLoopsByType(in SHORT nLoopType, out VARIANT pvarLoopArray: Loop records)"},
      {kLoopManagerTable, "GetAllLoops", "GetAllLoops(out VARIANT pvarLoopArray: Loop records)"},
      {kLoopManagerTable, "GetLoopCategories", "GetLoopCategories(out VARIANT pvarCatArray)"},
      {kFrameManagerTable, "GetAllFramesForLoop",
       "GetAllFramesForLoop(in ULONG nLoopId, out VARIANT pvarFrameArray: Frame records)"},
      {kLoopManagerTable, "GetLoopCount", "GetLoopCount(out ULONG pCount)"},
      {kLoopManagerTable, "PlayAllLoops", "PlayAllLoops()"},
      {kCommentLogTable, "CreateComment", "CreateComment(in-out VARIANT pvarComment: Comment record)"},
      {kServiceBrokerTable, "GetCachedAdImage",
       "GetCachedAdImage(in BSTR bszType, out BSTR pbszCaption, out BSTR pbszClickUrl, out BSTR pbszFilePath)"},
      {kServiceBrokerTable, "Disconnect", "Disconnect(in ULONG nSessionKey, in LONG bExit)"},
      // A row without names still says each argument's direction and kind.
      {zbtest::kTestRecordsTable, "Add", "Add(in LONG, in SHORT, out LONG)"},
  };
  for (const auto& c : cases) {
    const SIpcMethod* method = FindIpcMethodByName(c.table, c.method);
    // Stops at a name the table does not have, since the description below dereferences the
    // pointer.
    ASSERT_NE(method, nullptr) << c.method;
    EXPECT_EQ(DescribeIpcMethod(*method), c.described);
  }
}

// Shows how a list of words is dealt out to a method's arguments, and what is said when the words
// do not fit.
TEST(CallArgumentsTest, WordsBecomeTheMethodsInputsOrAClearProblem) {
  const SIpcMethod* createFrame = FindIpcMethodByName(kFrameManagerTable, "CreateFrame");
  ASSERT_NE(createFrame, nullptr);
  EXPECT_EQ(DescribeIpcMethod(*createFrame),
            "CreateFrame(in-out VARIANT pvarFrame: Frame record, in BSTR pszThumbnailFilePath, in BSTR "
            "pszImageFilePath)");
  CIpcFrame frame(createFrame->argCount);
  std::string problem;
  // Four words fill three arguments: the two FIELD=value words both go into the Frame record, and
  // the first word that is not one starts the next argument.
  ASSERT_TRUE(ReadCallInputs(*createFrame, {"LOOP_ID=4", "CAPTION=x", "/tmp/t.bmp", "/tmp/i.bmp"}, frame, &problem))
      << problem;
  EXPECT_EQ(BstrToUtf8(frame[1].text), "/tmp/t.bmp");
  EXPECT_EQ(BstrToUtf8(frame[2].text), "/tmp/i.bmp");
  EXPECT_EQ(MatchRecordForm(frame[0].variant), FindRecordFormForMethod("CreateFrame"));

  const SIpcMethod* getFrame = FindIpcMethodByName(kFrameManagerTable, "GetFrameById");
  CIpcFrame numbers(getFrame->argCount);
  // The third argument of GetFrameById is output only, so two words are enough. 4294967295 is the
  // largest ULONG and must not come out clamped or negative.
  ASSERT_TRUE(ReadCallInputs(*getFrame, {"4294967295", "0"}, numbers, &problem)) << problem;
  EXPECT_EQ(numbers[0].ulongVal, 0xFFFFFFFFu);

  // Argument 6 of SendInvitation has no record form behind it, so "x=y" cannot be read as a field
  // and the message asks for tagged JSON. The unfinished JSON object must be reported with the
  // number of its argument.
  const SIpcMethod* invite = FindIpcMethodByName(kLoopManagerTable, "SendInvitation");
  const struct {
    const SIpcMethod* method;
    std::vector<std::string> words;
    const char* reason;
  } wrong[] = {
      {getFrame,
       {"1"},
       "argument 2 of GetFrameById(in ULONG nLoopId, in ULONG nFrameId, out VARIANT pvarFrame: Frame record) is "
       "missing"},
      {getFrame, {"1", "2", "3"}, "\"3\" is more than GetFrameById"},
      {getFrame,
       {"one", "2"},
       "argument 1 of GetFrameById(in ULONG nLoopId, in ULONG nFrameId, out VARIANT pvarFrame: Frame record): \"one\" "
       "is not a number"},
      {createFrame, {"LOOP_ID=4"}, "argument 2 of CreateFrame"},
      {createFrame, {"/tmp/t.bmp"}, "neither a tagged JSON value nor FIELD=value of a Frame record"},
      {invite, {"1", "a", "b", "c", "d", "x=y"}, "give it in its tagged JSON form"},
      {invite, {"1", "a", "b", "c", "d", "{\"ui4\":"}, "argument 6 of SendInvitation"},
  };
  for (const auto& c : wrong) {
    SCOPED_TRACE(c.reason);
    // Each case gets its own frame, so no input read for one case is left over for the next.
    CIpcFrame made(c.method->argCount);
    EXPECT_FALSE(ReadCallInputs(*c.method, c.words, made, &problem));
    EXPECT_NE(problem.find(c.reason), std::string::npos) << problem;
  }
}

}  // namespace
