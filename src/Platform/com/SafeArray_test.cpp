/*
 * Exercises the array functions on small arrays: bounds checks, resizing, deep copying, and what
 * is refused for unsupported shapes or while an array is locked. Each test builds its own array
 * and destroys it at the end, so the tests share no array. The redim counter belongs to the whole
 * process and is therefore compared as a difference. Some checks read pvData directly to see the
 * stored elements without the copy that SafeArrayGetElement makes.
 */
#include "com/SafeArray.h"

#include <gtest/gtest.h>

namespace {

TEST(SafeArrayTest, ElementAccessOutsideTheBoundsIsRefused) {
  SAFEARRAY* array = SafeArrayCreateVector(VT_VARIANT, 5, 3);
  ASSERT_NE(array, nullptr);
  EXPECT_EQ(SafeArrayGetDim(array), 1u);
  EXPECT_EQ(SafeArrayGetElemsize(array), sizeof(VARIANT));
  LONG lower = 0, upper = 0;
  EXPECT_EQ(SafeArrayGetLBound(array, 1, &lower), S_OK);
  EXPECT_EQ(SafeArrayGetUBound(array, 1, &upper), S_OK);
  EXPECT_EQ(lower, 5);
  EXPECT_EQ(upper, 7);
  EXPECT_EQ(SafeArrayGetLBound(array, 2, &lower), DISP_E_BADINDEX);

  VARIANT value;
  VariantInit(&value);
  value.vt = VT_I4;
  value.lVal = 42;
  // Three elements from lower bound 5 occupy indices 5 to 7, so 4 and 8 are the nearest misses on
  // either side.
  for (LONG index : {4, 8, -1, 0x7FFFFFFF}) {
    SCOPED_TRACE(index);
    EXPECT_EQ(SafeArrayPutElement(array, &index, &value), DISP_E_BADINDEX);
    EXPECT_EQ(SafeArrayGetElement(array, &index, &value), DISP_E_BADINDEX);
  }
  const LONG last = 7;
  EXPECT_EQ(SafeArrayPutElement(array, &last, &value), S_OK);
  VARIANT out;
  VariantInit(&out);
  EXPECT_EQ(SafeArrayGetElement(array, &last, &out), S_OK);
  EXPECT_EQ(out.vt, VT_I4);
  EXPECT_EQ(out.lVal, 42);
  EXPECT_EQ(SafeArrayDestroy(array), S_OK);
}

TEST(SafeArrayTest, RedimFreesDroppedElementsAndZeroesNewOnes) {
  SAFEARRAY* array = SafeArrayCreateVector(VT_VARIANT, 0, 2);
  VARIANT text;
  VariantInit(&text);
  text.vt = VT_BSTR;
  text.bstrVal = SysAllocString(u"dropped");
  for (LONG i = 0; i < 2; ++i) ASSERT_EQ(SafeArrayPutElement(array, &i, &text), S_OK);
  // Both puts stored their own copies of the string, so the test still owns this one and must free
  // it.
  VariantClear(&text);

  const SAFEARRAYBOUND shrink = {1, 0};
  const unsigned long before = SafeArrayRedimCountForTesting();
  EXPECT_EQ(SafeArrayRedim(array, &shrink), S_OK);
  const SAFEARRAYBOUND grow = {4, 0};
  EXPECT_EQ(SafeArrayRedim(array, &grow), S_OK);
  EXPECT_EQ(SafeArrayRedimCountForTesting() - before, 2u);
  const auto* elements = static_cast<const VARIANT*>(array->pvData);
  EXPECT_EQ(elements[0].vt, VT_BSTR);
  // Index 1 held a string before the shrink to one element; it must come back as VT_EMPTY after
  // the growth to four.
  for (int i = 1; i < 4; ++i) EXPECT_EQ(elements[i].vt, VT_EMPTY);
  EXPECT_EQ(SafeArrayDestroy(array), S_OK);
}

TEST(SafeArrayTest, CopyIsDeep) {
  SAFEARRAY* array = SafeArrayCreateVector(VT_BSTR, 0, 1);
  const LONG first = 0;
  BSTR text = SysAllocString(u"abc");
  ASSERT_EQ(SafeArrayPutElement(array, &first, text), S_OK);
  SAFEARRAY* copy = nullptr;
  ASSERT_EQ(SafeArrayCopy(array, &copy), S_OK);
  BSTR original = static_cast<BSTR*>(array->pvData)[0];
  BSTR copied = static_cast<BSTR*>(copy->pvData)[0];
  EXPECT_NE(original, copied);
  EXPECT_TRUE(BstrEquals(original, copied));
  EXPECT_EQ(SafeArrayDestroy(array), S_OK);
  // The copy's string must outlive the source array; `original` dangles from here on and is not
  // read again.
  EXPECT_TRUE(BstrEquals(copied, text));
  SysFreeString(text);
  EXPECT_EQ(SafeArrayDestroy(copy), S_OK);
}

TEST(SafeArrayTest, UnsupportedShapesAreNotCreatedAndLockedArraysStay) {
  const SAFEARRAYBOUND bounds[2] = {{2, 0}, {2, 0}};
  EXPECT_EQ(SafeArrayCreate(VT_VARIANT, 2, bounds), nullptr);
  EXPECT_EQ(SafeArrayCreate(VT_UNKNOWN, 1, bounds), nullptr);
  EXPECT_EQ(SafeArrayCreateVector(VT_VARIANT, 0, 0x7FFFFFFF), nullptr);

  SAFEARRAY* array = SafeArrayCreateVector(VT_I4, 0, 2);
  EXPECT_EQ(SafeArrayGetElemsize(array), 4u);
  void* data = nullptr;
  ASSERT_EQ(SafeArrayAccessData(array, &data), S_OK);
  // A refused destroy must leave the array intact, since the calls below still use it.
  EXPECT_EQ(SafeArrayDestroy(array), DISP_E_ARRAYISLOCKED);
  const SAFEARRAYBOUND bound = {1, 0};
  EXPECT_EQ(SafeArrayRedim(array, &bound), DISP_E_ARRAYISLOCKED);
  EXPECT_EQ(SafeArrayUnaccessData(array), S_OK);
  EXPECT_EQ(SafeArrayDestroy(array), S_OK);
}

}  // namespace
