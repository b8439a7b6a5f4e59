/*
 * Checks the capacity arithmetic, the refusal at the limit, deep copying and ordered comparison of
 * item arrays. The tests run on the string array, because the base class creates no elements of
 * its own. Each test builds its own arrays, so they share no state and can run in any order.
 */
#include "model/ObjectArray.h"

#include <gtest/gtest.h>

#include <memory>

#include "model/StringObject.h"
#include "model/StringObjectArray.h"

namespace {

TEST(ObjectArrayTest, CapacityGrowsByFiveFromTen) {
  CStringObjectArray array;
  EXPECT_EQ(array.GetCapacity(), 10);
  struct Step {
    int adds;
    int capacity;
  } steps[] = {{10, 10}, {11, 15}, {15, 15}, {16, 20}};
  // The array is kept from step to step, so `adds` is a running total: the 11th item lifts the
  // capacity from 10 to 15 and the 16th lifts it to 20.
  for (const Step& step : steps) {
    while (array.GetCount() < step.adds) array.Add(new CStringObject());
    EXPECT_EQ(array.GetCapacity(), step.capacity) << step.adds << " items";
  }
}

TEST(ObjectArrayTest, SetCapacityStaysBetweenTheCountAndTheLimit) {
  CStringObjectArray array;
  for (int i = 0; i < 3; ++i) array.Add(new CStringObject());
  array.SetCapacity(100000);
  EXPECT_EQ(array.GetCapacity(), 16380);
  array.SetCapacity(0);
  EXPECT_EQ(array.GetCapacity(), 3);
  EXPECT_EQ(array.GetCount(), 3);
  array.Clear();
  // With no items left the lower clamp is 0 and the block goes entirely. The next Add then grows
  // from 0 by one step, to 5, not back to the initial 10.
  array.SetCapacity(0);
  EXPECT_EQ(array.GetCapacity(), 0);
  EXPECT_EQ(array.Add(new CStringObject()), 0);
  EXPECT_EQ(array.GetCapacity(), 5);
}

TEST(ObjectArrayTest, AddToAFullArrayStoresNothingAndFreesTheItem) {
  CStringObjectArray array;
  for (int i = 0; i < CObjectArray::kMaxCapacity; ++i) ASSERT_EQ(array.Add(new CStringObject()), i);
  EXPECT_EQ(array.GetCapacity(), 16380);
  // The refused item is destroyed by the array; the sanitizer build shows no leak.
  EXPECT_EQ(array.Add(new CStringObject()), -1);
  EXPECT_EQ(array.GetCount(), 16380);
}

TEST(ObjectArrayTest, AssignClonesTheItemsAndIgnoresItself) {
  auto* source = new CStringObjectArray();
  for (const char* text : {"a", "b", "c"}) {
    auto* item = new CStringObject();
    item->Text = text;
    source->Add(item);
  }
  // Three adds alone leave a capacity of 10, so finding 40 in the target proves that Assign took
  // it from the source.
  source->SetCapacity(40);
  CStringObjectArray target;
  target.Add(new CStringObject());
  target.Assign(*source);
  EXPECT_EQ(target.GetCapacity(), 40);
  ASSERT_EQ(target.GetCount(), 3);
  EXPECT_TRUE(target.Equals(*source));
  EXPECT_NE(target.GetAt(0), source->GetAt(0));
  // Destroying the source before reading the target shows that the target holds clones, not shared
  // pointers.
  source->Destroy();
  EXPECT_EQ(target.GetAt(2)->Text, "c");

  target.Assign(target);
  ASSERT_EQ(target.GetCount(), 3);
  EXPECT_EQ(target.GetAt(0)->Text, "a");
}

TEST(ObjectArrayTest, EqualsNeedsTheSameItemsInTheSameOrder) {
  auto make = [](std::initializer_list<const char*> texts) {
    auto* array = new CStringObjectArray();
    for (const char* text : texts) {
      auto* item = new CStringObject();
      item->Text = text;
      array->Add(item);
    }
    return std::unique_ptr<CStringObjectArray>(array);
  };
  const auto ab = make({"a", "b"});
  EXPECT_TRUE(ab->Equals(*make({"a", "b"})));
  EXPECT_FALSE(ab->Equals(*make({"b", "a"})));
  EXPECT_FALSE(ab->Equals(*make({"a"})));
  EXPECT_FALSE(ab->Equals(*make({"a", "B"})));

  ab->Reset();
  EXPECT_TRUE(ab->Equals(*make({"", ""})));
}

}  // namespace
