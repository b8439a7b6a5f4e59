#include "RecordForms.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

TEST(RecordFormsTest, NearestNameTakesASlipAndLeavesAStrangerAlone) {
  const std::vector<std::string> names = {"LoopManager", "FrameManager", "CommentLog", "ServiceBroker"};
  const struct {
    const char* word;
    const char* nearest;
  } cases[] = {
      {"LopManager", "LoopManager"},    // a letter dropped
      {"loopmanager", ""},              // the same name, case aside: no slip to name
      {"FrameManagr", "FrameManager"},  // a letter dropped at the end
      {"CommnetLog", "CommentLog"},     // two letters swapped
      {"Broker", ""},                   // too far: half the name is missing
      {"", ""},                         // nothing to match
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.word);
    EXPECT_EQ(NearestName(c.word, names), c.nearest);
  }
  EXPECT_EQ(NearestName("anything", {}), "");
}

TEST(RecordFormsTest, FieldsWithoutTheirRecordsKindAreRefusedWithTheFormTheyTake) {
  const SRecordForm* loop = FindRecordForm("loop");
  const SRecordForm* frame = FindRecordForm("Frame");
  ASSERT_NE(loop, nullptr);
  ASSERT_NE(frame, nullptr);
  const struct {
    const char* name;
    const char* text;
    const SRecordForm* expected;
    const char* said;
  } cases[] = {
      {"the method's form first", R"({"CAPTION": {"bstr": "x"}})", frame, "a record goes as {\"Frame\": {...}}"},
      {"without a method's form", R"({"CAPTION": {"bstr": "x"}})", nullptr, "a record goes as {\"Loop\": {...}}"},
      {"a field only another form has", R"({"ORDER_NUM": {"i4": 1}})", loop, "a record goes as {\"Frame\": {...}}"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    VARIANT value;
    VariantInit(&value);
    std::string problem;
    EXPECT_FALSE(RecordFromJsonText(c.text, &value, &problem, c.expected));
    EXPECT_NE(problem.find(c.said), std::string::npos) << problem;
    EXPECT_EQ(value.vt, VT_EMPTY);
  }
  // An object that is no record's fields keeps the tagged form's own reason.
  VARIANT value;
  VariantInit(&value);
  std::string problem;
  EXPECT_FALSE(RecordFromJsonText(R"({"colour": {"bstr": "red"}})", &value, &problem, loop));
  EXPECT_EQ(problem.find("a record goes as"), std::string::npos) << problem;
  EXPECT_FALSE(problem.empty());
}

}  // namespace
