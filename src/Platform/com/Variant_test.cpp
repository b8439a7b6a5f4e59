#include "com/Variant.h"

#include <gtest/gtest.h>

#include "com/SafeArray.h"

namespace {

TEST(VariantTest, CopyIsDeepForTextsAndArrays) {
  _variant_t source;
  source.vt = VT_ARRAY | VT_VARIANT;
  source.parray = SafeArrayCreateVector(VT_VARIANT, 0, 1);
  auto* element = static_cast<VARIANT*>(source.parray->pvData);
  element->vt = VT_BSTR;
  element->bstrVal = SysAllocString(u"inner");

  _variant_t copy(source);
  ASSERT_EQ(copy.vt, VT_ARRAY | VT_VARIANT);
  EXPECT_NE(copy.parray, source.parray);
  const auto* copied = static_cast<const VARIANT*>(copy.parray->pvData);
  EXPECT_NE(copied->bstrVal, element->bstrVal);
  EXPECT_TRUE(BstrEquals(copied->bstrVal, element->bstrVal));

  source.Clear();
  EXPECT_EQ(source.vt, VT_EMPTY);
  EXPECT_EQ(std::u16string(copied->bstrVal), u"inner");

  // Copying over a value frees the value it replaces, and onto itself is a no-op.
  _variant_t text;
  text.vt = VT_BSTR;
  text.bstrVal = SysAllocString(u"old");
  EXPECT_EQ(VariantCopy(&text, &copy), S_OK);
  EXPECT_EQ(VariantCopy(&text, &text), S_OK);
  EXPECT_EQ(text.vt, VT_ARRAY | VT_VARIANT);
}

TEST(VariantTest, NullTextStaysNullThroughACopy) {
  VARIANT source;
  VariantInit(&source);
  source.vt = VT_BSTR;
  source.bstrVal = nullptr;
  _variant_t copy(source);
  EXPECT_EQ(copy.vt, VT_BSTR);
  EXPECT_EQ(copy.bstrVal, nullptr);
}

TEST(VariantTest, UnknownTypesAreRefused) {
  VARIANT bad;
  VariantInit(&bad);
  bad.vt = 0x0FFF;
  VARIANT dest;
  VariantInit(&dest);
  EXPECT_EQ(VariantCopy(&dest, &bad), DISP_E_BADVARTYPE);
  EXPECT_EQ(dest.vt, VT_EMPTY);
  EXPECT_EQ(VariantClear(&bad), DISP_E_BADVARTYPE);
  EXPECT_THROW(_variant_t{bad}, _com_error);
}

}  // namespace
