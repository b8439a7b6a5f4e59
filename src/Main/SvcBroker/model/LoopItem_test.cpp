/*
 * Pins down two outward forms of a loop: the element types of its record and the text of its
 * listing. A change to the order or type of a field in CLoopItem shows up here.
 */
#include "model/LoopItem.h"

#include <gtest/gtest.h>

#include <sstream>

namespace {

TEST(LoopItemTest, RecordElementsHaveTheTypesClientsExpect) {
  // The first five types belong to the base fields, the rest follow the own fields: ULONG gives
  // VT_UI4, LONG VT_I4, SHORT VT_I2, bool VT_BOOL and a string VT_BSTR.
  const VARTYPE expected[22] = {VT_I4,   VT_BSTR, VT_BSTR, VT_BSTR, VT_BSTR, VT_UI4,  VT_UI4,  VT_BSTR,
                                VT_BSTR, VT_BSTR, VT_BSTR, VT_BOOL, VT_BOOL, VT_BOOL, VT_BOOL, VT_BSTR,
                                VT_I4,   VT_I4,   VT_I4,   VT_I2,   VT_BOOL, VT_BSTR};
  _variant_t record;
  CLoopItem().ToVariant(&record);
  ASSERT_EQ(record.vt, VT_ARRAY | VT_VARIANT);
  // Must hold before the loop below, which indexes 22 elements without a check.
  ASSERT_EQ(record.parray->rgsabound[0].cElements, 22u);
  EXPECT_EQ(record.parray->rgsabound[0].lLbound, 0);
  const auto* elements = static_cast<const VARIANT*>(record.parray->pvData);
  for (int i = 0; i < 22; ++i) EXPECT_EQ(elements[i].vt, expected[i]) << "element " << i;
  EXPECT_EQ(elements[16].lVal, 200);
  EXPECT_EQ(elements[19].iVal, 1);
}

// Dumps a clone, so the listing also proves that the listed fields were copied; the category,
// which Dump omits, is checked on its own.
TEST(LoopItemTest, DumpListsTheFieldsButNotTheUserCategory) {
  CLoopItem loop;
  loop.LOCAL_ID = 7;
  loop.LOOP_ID = 1234;
  loop.OWNER_NAME = "Ann";
  loop.CAPTION = "Summer";
  loop.DESCRIPTION = "At the lake";
  loop.KEYWORDS = "lake sun";
  loop.PUBLIC = true;
  loop.SHAREABLE = true;
  loop.TYPE = "standard";
  loop.CREATION_DATE = 1100000000;
  loop.MODIFIED_DATE = 1100000500;
  loop.LOOP_TYPE = 2;
  loop.NOW_PLAYING = true;
  loop.USER_CATEGORY = "Family";

  std::unique_ptr<CLoopItem> clone(static_cast<CLoopItem*>(loop.Clone()));
  EXPECT_EQ(clone->USER_CATEGORY, "Family");

  std::ostringstream out;
  clone->Dump(out);
  EXPECT_EQ(out.str(),
            "************* CLoopItem *************\n"
            "Local ID: 7\n"
            "Loop ID:  1234\n"
            "Owner Name: Ann\n"
            "Caption: Summer\n"
            "Description: At the lake\n"
            "Keywords: lake sun\n"
            "Public: 1\n"
            "Collaborative: 0\n"
            "Shareable: 1\n"
            "Commentable: 0\n"
            "Type: standard\n"
            "Max Frames: 200\n"
            "Creation Date: 1100000000\n"
            "Modified Date: 1100000500\n"
            "Loop Type: 2\n"
            "Now Playing: 1\n"
            "\n");
}

}  // namespace
