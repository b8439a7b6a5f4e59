// Sample records for tests, benchmarks and the fuzz corpus: fills a record in
// place with values that differ from every default and from one seed to the
// next, led by each element's type (the element types of a fresh item's
// record). Header-only; the service itself never uses it.
#pragma once

#include <string>

#include "com/SafeArray.h"
#include "com/TextConversion.h"

// `record` is a VT_ARRAY|VT_VARIANT whose elements already have their types
// and default values (a fresh item's record).
// Texts carry a non-ASCII and a non-BMP character so conversions are covered.
inline void FillSampleRecord(VARIANT* record, int seed) {
  SAFEARRAY* array = record->parray;
  auto* elements = static_cast<VARIANT*>(array->pvData);
  for (ULONG i = 0; i < array->rgsabound[0].cElements; ++i) {
    VARIANT& element = elements[i];
    const int value = seed * 100 + static_cast<int>(i) + 1;
    switch (element.vt) {
      case VT_UI4:
        element.ulVal = 0x80000000u + static_cast<ULONG>(value);
        break;
      case VT_I4:
        element.lVal = -value;
        break;
      case VT_I2:
        element.iVal = static_cast<SHORT>(value + 7);
        break;
      case VT_BOOL:
        // The opposite of the default.
        element.boolVal = element.boolVal == VARIANT_TRUE ? VARIANT_FALSE : VARIANT_TRUE;
        break;
      case VT_BSTR: {
        const std::string text = "T" + std::to_string(value) + " \xC3\xA9\xF0\x9F\x98\x80";
        VariantClear(&element);
        element.vt = VT_BSTR;
        element.bstrVal = Utf8ToBstr(text);
        break;
      }
      default:
        break;
    }
  }
}
