/*
 * Exercises the wrapper through its public calls: copying, position checks, resizing, clearing and
 * borrowing. ErrorOf turns a thrown _com_error into its HRESULT, so that failures can be compared
 * like values.
 */
#include "model/VariantArray.h"

#include <gtest/gtest.h>

#include <functional>

namespace {

HRESULT ErrorOf(const std::function<void()>& action) {
  try {
    action();
  } catch (const _com_error& e) {
    return e.Error();
  }
  return S_OK;
}

TEST(VariantArrayTest, CopiesRecordTheShapeAndCheckEveryPosition) {
  CVariantArray source;
  const LONG initial[2] = {11, 22};
  // A lower bound of 3 puts the elements at indexes 3 and 4, so the count of 2 expected below
  // depends on both bounds.
  source.CreateOneDim(VT_I4, 2, initial, 3);
  const CVariantArray copy(source.Variant());
  EXPECT_EQ(copy.GetDim(), 1u);
  EXPECT_EQ(copy.GetElemSize(), 4u);
  EXPECT_EQ(copy.GetCount(), 2);
  // Different array pointers show that the copy does not share the source's elements.
  EXPECT_NE(copy.Variant().parray, source.Variant().parray);
  EXPECT_EQ(ErrorOf([&] { copy.ElementAt(3); }), DISP_E_TYPEMISMATCH);  // not VARIANT elements

  CVariantArray record;
  record.CreateOneDim(VT_VARIANT, 2);
  VARIANT value;
  VariantInit(&value);
  value.vt = VT_I2;
  value.iVal = 5;
  // These are the nearest positions on either side of the valid range 0 to 1.
  for (LONG position : {-1, 2}) {
    SCOPED_TRACE(position);
    EXPECT_EQ(ErrorOf([&] { record.PutElement(position, value); }), DISP_E_BADINDEX);
    EXPECT_EQ(ErrorOf([&] { record.ElementAt(position); }), DISP_E_BADINDEX);
  }
  record.PutElement(1, value);
  // Growing from 2 to 3 elements must keep the value stored at index 1, which is read back below.
  record.Redim(3);
  EXPECT_EQ(record.GetCount(), 3);
  _variant_t out;
  record.GetElement(1, &out);
  EXPECT_EQ(out.iVal, 5);
  record.Clear();
  EXPECT_EQ(record.GetCount(), 0);
  EXPECT_EQ(record.Variant().vt, VT_EMPTY);
}

TEST(VariantArrayTest, ABorrowedRecordIsReadOnlyAndLeftToItsOwner) {
  CVariantArray owner;
  owner.CreateOneDim(VT_VARIANT, 1);
  {
    // The inner scope destroys the view before the owner is checked again. The view is not const,
    // so ElementAt picks the overload that calls RequireOwned.
    CVariantArray view(owner.Variant(), CVariantArray::kBorrow);
    EXPECT_TRUE(view.HoldsVariantArray());
    EXPECT_EQ(view.GetCount(), 1);
    EXPECT_EQ(ErrorOf([&] { view.ElementAt(0); }), E_UNEXPECTED);
    EXPECT_EQ(ErrorOf([&] { view.Redim(4); }), E_UNEXPECTED);
  }
  EXPECT_EQ(owner.GetCount(), 1);  // still there after the view is gone
}

}  // namespace
