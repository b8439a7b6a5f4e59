#include "com/Variant.h"

#include <gtest/gtest.h>

#include "com/ComPtr.h"
#include "com/MemoryStream.h"
#include "com/SafeArray.h"
#include "com/VariantStream.h"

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

// Arrays and persisted streams size values alike, but differ on the types
// only one of them holds: a SAFEARRAY has no VT_EMPTY or VT_NULL elements but
// holds texts and VARIANTs; a stream keeps VT_EMPTY and VT_NULL as their type
// alone and has no form for a VARIANT inside a VARIANT.
TEST(VariantTest, ValueSizesAgreeBetweenArraysAndStreams) {
  struct Row {
    const char* name;
    VARTYPE vt;
    ULONG valueSize;
    ULONG elementSize;  // 0: no array of this type is made
    size_t persisted;   // bytes written for a zero value; 0: refused
  };
  const Row rows[] = {
      {"EMPTY", VT_EMPTY, 0, 0, 2},
      {"NULL", VT_NULL, 0, 0, 2},
      {"I1", VT_I1, 1, 1, 3},
      {"UI1", VT_UI1, 1, 1, 3},
      {"I2", VT_I2, 2, 2, 4},
      {"UI2", VT_UI2, 2, 2, 4},
      {"BOOL", VT_BOOL, 2, 2, 4},
      {"I4", VT_I4, 4, 4, 6},
      {"UI4", VT_UI4, 4, 4, 6},
      {"INT", VT_INT, 4, 4, 6},
      {"UINT", VT_UINT, 4, 4, 6},
      {"R4", VT_R4, 4, 4, 6},
      {"ERROR", VT_ERROR, 4, 4, 6},
      {"R8", VT_R8, 8, 8, 10},
      {"DATE", VT_DATE, 8, 8, 10},
      {"I8", VT_I8, 8, 8, 10},
      {"UI8", VT_UI8, 8, 8, 10},
      {"BSTR", VT_BSTR, 0, sizeof(BSTR), 6},
      {"VARIANT", VT_VARIANT, 0, sizeof(VARIANT), 0},
      {"UNKNOWN", VT_UNKNOWN, 0, 0, 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(VarTypeValueSize(row.vt), row.valueSize);

    SAFEARRAY* array = SafeArrayCreateVector(row.vt, 0, 1);
    EXPECT_EQ(SafeArrayGetElemsize(array), row.elementSize);
    EXPECT_EQ(SafeArrayDestroy(array), S_OK);

    ComPtr<IStream> stream;
    ASSERT_EQ(CMemoryStream::Create(nullptr, 0, stream.ReleaseAndGetAddressOf()), S_OK);
    VARIANT value;
    VariantInit(&value);
    value.vt = row.vt;
    const HRESULT hr = WriteVariantToStream(stream.Get(), value);
    EXPECT_EQ(hr, row.persisted == 0 ? DISP_E_BADVARTYPE : S_OK);
    EXPECT_EQ(MemoryStreamBytes(stream.Get())->size(), row.persisted);
  }
}

}  // namespace
