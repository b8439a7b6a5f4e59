/*
 * Converts VARIANTs to and from JSON objects whose type-named member carries the value. Printing
 * runs from VariantToJson through TaggedScalarToJson or ArrayToJson down to ScalarToJson; reading
 * runs from VariantFromJsonText through ParseJsonText and VariantFromJson to the reader for the
 * type. Arrays of VARIANTs recurse in both directions. Both directions look names up in
 * kTypeNames, so a scalar type added there also needs a case in ScalarToJson and in
 * NumberFromJson. A failure travels up as false or a null pointer, and callers may put the
 * position in front of the reason in `problem`.
 */
#include "VariantJson.h"

#include <cstdint>
#include <cstring>
#include <limits>
#include <string_view>

#include "com/SafeArray.h"
#include "com/TextConversion.h"

namespace {

struct STypeName {
  VARTYPE vt;
  const char* name;
};

// VT_VARIANT names only an array's elements.
const STypeName kTypeNames[] = {
    {VT_EMPTY, "empty"}, {VT_NULL, "null"},   {VT_I1, "i1"},     {VT_UI1, "ui1"},         {VT_I2, "i2"},
    {VT_UI2, "ui2"},     {VT_I4, "i4"},       {VT_UI4, "ui4"},   {VT_INT, "int"},         {VT_UINT, "uint"},
    {VT_I8, "i8"},       {VT_UI8, "ui8"},     {VT_R4, "r4"},     {VT_R8, "r8"},           {VT_DATE, "date"},
    {VT_BOOL, "bool"},   {VT_ERROR, "error"}, {VT_BSTR, "bstr"}, {VT_VARIANT, "variant"},
};

// VariantFromJson strips this suffix as two characters, so its length is fixed there as well.
constexpr char kArraySuffix[] = "[]";
// Shares the object with the type-named member, so no type in kTypeNames may take this name.
constexpr char kLowerBound[] = "lbound";

// Compares the whole code, so one that still carries a flag such as VT_BYREF matches no entry and
// gives null.
const char* BaseTypeName(VARTYPE vt) {
  for (const STypeName& type : kTypeNames) {
    if (type.vt == vt) return type.name;
  }
  return nullptr;
}

// The match is exact, case included; `*vt` keeps its value when no name fits.
bool BaseTypeOf(std::string_view name, VARTYPE* vt) {
  for (const STypeName& type : kTypeNames) {
    if (name == type.name) {
      *vt = type.vt;
      return true;
    }
  }
  return false;
}

// Copies the bytes out rather than casting the pointer, so it depends on neither the alignment nor
// the declared type of the storage.
template <typename T>
T Load(const void* value) {
  T read;
  std::memcpy(&read, value, sizeof(read));
  return read;
}

JsonValuePtr TextToJson(const OLECHAR* text) {
  // A null pointer is how json-c holds JSON null, which keeps a null text apart from an empty one.
  if (!text) return nullptr;
  // The length comes from the BSTR's own prefix, so a NUL inside the text does not end it.
  const std::u16string_view units(text, SysStringLen(text));
  const std::string utf8 = Utf16ToUtf8(units);
  // Converting back shows whether UTF-8 carried the text whole. A lone 0xD83D does not come back
  // the same, so that text goes out as its code units, 55357 for this one.
  if (Utf8ToUtf16(utf8) == units) return JsonValuePtr(json_object_new_string_len(utf8.data(), utf8.size()));
  JsonValuePtr array(json_object_new_array());
  for (char16_t unit : units) json_object_array_add(array.get(), json_object_new_int(unit));
  return array;
}

// Returns false so that a caller can report and leave in one statement, or use it as the right
// side of an ||.
bool Fail(std::string* problem, std::string text) {
  *problem = std::move(text);
  return false;
}

// Accepts the three shapes TextToJson prints: null, a string and an array of code units. The BSTR
// made here belongs to the caller.
bool TextFromJson(json_object* json, BSTR* text, std::string* problem) {
  std::u16string units;
  if (json == nullptr) {
    *text = nullptr;
    return true;
  }
  if (json_object_is_type(json, json_type_string)) {
    // Passing the length keeps a NUL that was written as an escape inside the string.
    units = Utf8ToUtf16(std::string_view(json_object_get_string(json), json_object_get_string_len(json)));
  } else if (json_object_is_type(json, json_type_array)) {
    for (size_t i = 0; i < json_object_array_length(json); ++i) {
      json_object* unit = json_object_array_get_idx(json, i);
      const int64_t value = json_object_get_int64(unit);
      // The type is tested as well as the range, because json-c would also convert the string "97"
      // to the number 97.
      if (!json_object_is_type(unit, json_type_int) || value < 0 || value > 0xFFFF) {
        return Fail(problem, "a text's code unit is a number from 0 to 65535");
      }
      units.push_back(static_cast<char16_t>(value));
    }
  } else {
    return Fail(problem, "a text is a string, null or an array of UTF-16 code units");
  }
  *text = SysAllocStringLen(units.data(), static_cast<UINT>(units.size()));
  // An empty `units` still allocates, giving an empty text rather than a null one; a null result
  // therefore means that memory ran out.
  return *text != nullptr || Fail(problem, "out of memory");
}

// Checks the number against `low` and `high`, then stores it in the size of `vt` at `value`.
// `high` is unsigned so that the top of ui8 fits.
bool IntegerFromJson(json_object* json, int64_t low, uint64_t high, VARTYPE vt, void* value, std::string* problem) {
  const std::string range = " is a whole number from " + std::to_string(low) + " to " + std::to_string(high);
  if (!json_object_is_type(json, json_type_int)) return Fail(problem, VarTypeName(vt) + range);
  // The number is read both ways because neither covers the whole span: the signed read clamps
  // above int64, and the unsigned read gives 0 for a negative number. For 9223372036854775808 as
  // i8, signedValue is 9223372036854775807, but unsignedValue keeps the number and exceeds `high`.
  const int64_t signedValue = json_object_get_int64(json);
  const uint64_t unsignedValue = json_object_get_uint64(json);
  // json-c keeps a number above the int64 range as uint64, and clamps it
  // when read signed.
  const bool aboveSigned = signedValue == std::numeric_limits<int64_t>::max() &&
                           unsignedValue > static_cast<uint64_t>(std::numeric_limits<int64_t>::max());
  if (signedValue < low || (signedValue >= 0 && unsignedValue > high) || (aboveSigned && low < 0)) {
    return Fail(problem, VarTypeName(vt) + range);
  }
  // For -3 as i2 the bits are 0xFFFFFFFFFFFFFFFD, and the two low bytes FD FF are the 16-bit -3.
  const uint64_t bits = signedValue < 0 ? static_cast<uint64_t>(signedValue) : unsignedValue;
  // Little-endian: the low bytes are the value in the type's own size.
  std::memcpy(value, &bits, VarTypeValueSize(vt));
  return true;
}

// Writes only as many bytes as the type has, so `value` may be an array element or the start of a
// VARIANT's union. Texts and VARIANT elements have their own readers and must not come here.
bool NumberFromJson(json_object* json, VARTYPE vt, void* value, std::string* problem) {
  switch (vt) {
    case VT_I1:
      return IntegerFromJson(json, INT8_MIN, INT8_MAX, vt, value, problem);
    case VT_UI1:
      return IntegerFromJson(json, 0, UINT8_MAX, vt, value, problem);
    case VT_I2:
      return IntegerFromJson(json, INT16_MIN, INT16_MAX, vt, value, problem);
    case VT_UI2:
      return IntegerFromJson(json, 0, UINT16_MAX, vt, value, problem);
    // VT_ERROR takes the signed range because ScalarToJson prints it signed: 0x80004005 is
    // -2147467259 in both directions.
    case VT_I4:
    case VT_INT:
    case VT_ERROR:
      return IntegerFromJson(json, INT32_MIN, INT32_MAX, vt, value, problem);
    case VT_UI4:
    case VT_UINT:
      return IntegerFromJson(json, 0, UINT32_MAX, vt, value, problem);
    case VT_I8:
      return IntegerFromJson(json, INT64_MIN, INT64_MAX, vt, value, problem);
    case VT_UI8:
      return IntegerFromJson(json, 0, UINT64_MAX, vt, value, problem);
    case VT_BOOL:
      if (json_object_is_type(json, json_type_boolean)) {
        const VARIANT_BOOL flag = json_object_get_boolean(json) ? VARIANT_TRUE : VARIANT_FALSE;
        std::memcpy(value, &flag, sizeof(flag));
        return true;
      }
      // Any other 16 bits stay as they are: 1 is not -1.
      return IntegerFromJson(json, INT16_MIN, INT16_MAX, vt, value, problem);
    case VT_R4:
    case VT_R8:
    case VT_DATE: {
      // A whole number is accepted too, so {"r8": 1} needs no decimal point.
      if (!json_object_is_type(json, json_type_double) && !json_object_is_type(json, json_type_int)) {
        return Fail(problem, VarTypeName(vt) + " is a number");
      }
      const double number = json_object_get_double(json);
      if (vt == VT_R4) {
        // ScalarToJson widens a float to double without loss, so narrowing the same double here
        // gives back the same float: 0.1f travels as 0.10000000149011612.
        const float single = static_cast<float>(number);
        std::memcpy(value, &single, sizeof(single));
      } else {
        std::memcpy(value, &number, sizeof(number));
      }
      return true;
    }
    default:
      return Fail(problem, "no such number type");
  }
}

// Lists the elements only; VariantToJson adds the type name and the lower bound around them.
bool ArrayToJson(const VARIANT& value, JsonValuePtr* json, std::string* problem) {
  const VARTYPE element = value.vt & VT_TYPEMASK;
  const SAFEARRAY* array = value.parray;
  // A null array becomes JSON null, which ArrayFromJson tells apart from an empty list.
  if (!array) {
    json->reset();
    return true;
  }
  if (array->cDims != 1) return Fail(problem, "an array of more than one dimension has no tagged form");
  JsonValuePtr elements(json_object_new_array());
  const auto* data = static_cast<const uint8_t*>(array->pvData);
  for (ULONG i = 0; i < array->rgsabound[0].cElements; ++i) {
    // Elements lie back to back in pvData, cbElements bytes apart, and are counted from 0 whatever
    // the lower bound is.
    const void* at = data + static_cast<size_t>(i) * array->cbElements;
    JsonValuePtr made;
    if (element == VT_VARIANT) {
      // A VARIANT element carries its own type, so it goes in as a whole tagged object; the other
      // elements go in bare because the array's name gives their type.
      if (!VariantToJson(*static_cast<const VARIANT*>(at), &made, problem)) return false;
    } else {
      made = ScalarToJson(element, at);
    }
    // The JSON array takes over the reference, hence release(). A null text is added as JSON null
    // and keeps its place.
    json_object_array_add(elements.get(), made.release());
  }
  *json = std::move(elements);
  return true;
}

// Fills `value` only on success, so after a failure the caller holds no half-read array.
bool ArrayFromJson(json_object* json, VARTYPE element, LONG lowerBound, VARIANT* value, std::string* problem) {
  if (json == nullptr) {
    value->vt = VT_ARRAY | element;
    value->parray = nullptr;
    return true;
  }
  if (!json_object_is_type(json, json_type_array)) return Fail(problem, "an array's value is a JSON array or null");
  const size_t count = json_object_array_length(json);
  // A new vector's elements are zeroed, so VARIANT elements start as VT_EMPTY, as VariantFromJson
  // requires of its target, and an early exit leaves the unread ones with nothing to free.
  SAFEARRAY* array = SafeArrayCreateVector(element, lowerBound, static_cast<ULONG>(count));
  if (!array) return Fail(problem, "out of memory");
  auto* data = static_cast<uint8_t*>(array->pvData);
  for (size_t i = 0; i < count; ++i) {
    json_object* item = json_object_array_get_idx(json, i);
    void* at = data + i * array->cbElements;
    bool read = false;
    if (element == VT_VARIANT) {
      read = VariantFromJson(item, static_cast<VARIANT*>(at), problem);
    } else if (element == VT_BSTR) {
      read = TextFromJson(item, static_cast<BSTR*>(at), problem);
    } else {
      read = NumberFromJson(item, element, at, problem);
    }
    if (!read) {
      // Destroying the array also frees the texts and VARIANTs already stored in it. Nested arrays
      // each add their index in front, as in "element 2: element 0: ...".
      SafeArrayDestroy(array);
      *problem = "element " + std::to_string(i) + ": " + *problem;
      return false;
    }
  }
  value->vt = VT_ARRAY | element;
  value->parray = array;
  return true;
}

}  // namespace

std::string VarTypeName(VARTYPE vt) {
  if (vt & VT_ARRAY) {
    const VARTYPE element = vt & VT_TYPEMASK;
    // Flags besides VT_ARRAY, such as VT_BYREF, leave the code without a name, and VariantToJson
    // refuses a nameless type.
    if ((vt & ~(VT_ARRAY | VT_TYPEMASK)) != 0 || element == VT_EMPTY || element == VT_NULL) return std::string();
    const char* name = BaseTypeName(element);
    return name ? std::string(name) + kArraySuffix : std::string();
  }
  const char* name = vt == VT_VARIANT ? nullptr : BaseTypeName(vt);
  return name ? name : std::string();
}

// Null stands both for a null text and for a type without a case, so a caller that must tell them
// apart checks the type first, as VariantToJson does through VarTypeName.
JsonValuePtr ScalarToJson(VARTYPE vt, const void* value) {
  switch (vt) {
    case VT_I1:
      return JsonValuePtr(json_object_new_int(Load<int8_t>(value)));
    case VT_UI1:
      return JsonValuePtr(json_object_new_int(Load<uint8_t>(value)));
    case VT_I2:
    // A boolean is printed as its 16-bit number; true or false would merge 1 with -1.
    case VT_BOOL:
      return JsonValuePtr(json_object_new_int(Load<int16_t>(value)));
    case VT_UI2:
      return JsonValuePtr(json_object_new_int(Load<uint16_t>(value)));
    case VT_I4:
    case VT_INT:
    case VT_ERROR:
      return JsonValuePtr(json_object_new_int(Load<int32_t>(value)));
    // json_object_new_int holds 32 signed bits, in which 4294967295 would turn into -1, so the
    // 64-bit form is used.
    case VT_UI4:
    case VT_UINT:
      return JsonValuePtr(json_object_new_int64(Load<uint32_t>(value)));
    case VT_I8:
      return JsonValuePtr(json_object_new_int64(Load<int64_t>(value)));
    case VT_UI8:
      return JsonValuePtr(json_object_new_uint64(Load<uint64_t>(value)));
    case VT_R4:
      return JsonValuePtr(json_object_new_double(Load<float>(value)));
    case VT_R8:
    case VT_DATE:
      return JsonValuePtr(json_object_new_double(Load<double>(value)));
    case VT_BSTR:
      return TextToJson(Load<BSTR>(value));
    default:
      return nullptr;
  }
}

JsonValuePtr TaggedScalarToJson(VARTYPE vt, const void* value) {
  JsonValuePtr tagged(json_object_new_object());
  // ScalarToJson has no case for these two types; their member is JSON null.
  JsonValuePtr made = vt == VT_EMPTY || vt == VT_NULL ? nullptr : ScalarToJson(vt, value);
  json_object_object_add(tagged.get(), VarTypeName(vt).c_str(), made.release());
  return tagged;
}

// `*json` is assigned only on success.
bool VariantToJson(const VARIANT& value, JsonValuePtr* json, std::string* problem) {
  const std::string name = VarTypeName(value.vt);
  if (name.empty()) return Fail(problem, "type code " + std::to_string(value.vt) + " has no tagged form");
  // The members of the VARIANT's union share one address, so &value.llVal serves for each scalar
  // type.
  if (!(value.vt & VT_ARRAY)) {
    *json = TaggedScalarToJson(value.vt, &value.llVal);
    return true;
  }
  JsonValuePtr elements;
  if (!ArrayToJson(value, &elements, problem)) return false;
  JsonValuePtr tagged(json_object_new_object());
  json_object_object_add(tagged.get(), name.c_str(), elements.release());
  // Zero is left out because VariantFromJson assumes it; a null array has no bound to read.
  if (value.parray && value.parray->rgsabound[0].lLbound != 0) {
    json_object_object_add(tagged.get(), kLowerBound, json_object_new_int(value.parray->rgsabound[0].lLbound));
  }
  *json = std::move(tagged);
  return true;
}

// Builds the value in `read` and copies it over `*value` at the end, without clearing what was
// there.
bool VariantFromJson(json_object* json, VARIANT* value, std::string* problem) {
  if (!json_object_is_type(json, json_type_object)) {
    return Fail(problem, "a value is an object named after its type, such as {\"ui4\": 7}");
  }
  const char* typeName = nullptr;
  json_object* typed = nullptr;
  json_object* lowerBound = nullptr;
  // The lower bound may stand before or after the type's member, so both are collected before
  // either is judged.
  json_object_object_foreach(json, key, member) {
    if (std::strcmp(key, kLowerBound) == 0) {
      lowerBound = member;
    } else if (typeName) {
      return Fail(problem, "a value has one type, not \"" + std::string(typeName) + "\" and \"" + key + "\"");
    } else {
      typeName = key;
      typed = member;
    }
  }
  // Reached by {} and by an object that holds only a lower bound.
  if (!typeName) return Fail(problem, "a value names its type, such as {\"ui4\": 7}");
  std::string_view name(typeName);
  // The size test comes first because on a one-letter name size() - 2 would wrap round and substr
  // would throw. "ui1[]" passes and is cut to "ui1"; a bare "[]" stays as it is and is refused as
  // unknown.
  const bool isArray = name.size() > 2 && name.substr(name.size() - 2) == kArraySuffix;
  if (isArray) name.remove_suffix(2);
  VARTYPE vt = VT_EMPTY;
  // "variant" names only an array's elements, and an array holds values.
  if (!BaseTypeOf(name, &vt) || (isArray ? vt == VT_EMPTY || vt == VT_NULL : vt == VT_VARIANT)) {
    return Fail(problem, "unknown type \"" + std::string(typeName) + "\"");
  }
  if (lowerBound && !isArray) return Fail(problem, "only an array has a lower bound");
  VARIANT read;
  VariantInit(&read);
  bool done = false;
  if (isArray) {
    int32_t bound = 0;
    if (lowerBound && !IntegerFromJson(lowerBound, INT32_MIN, INT32_MAX, VT_I4, &bound, problem)) {
      *problem = "lower bound: " + *problem;
      return false;
    }
    done = ArrayFromJson(typed, vt, bound, &read, problem);
  } else if (vt == VT_EMPTY || vt == VT_NULL) {
    done = typed == nullptr || Fail(problem, std::string(typeName) + " has the value null");
    read.vt = vt;
  } else if (vt == VT_BSTR) {
    done = TextFromJson(typed, &read.bstrVal, problem);
    read.vt = VT_BSTR;
  } else {
    done = NumberFromJson(typed, vt, &read.llVal, problem);
    read.vt = vt;
  }
  if (!done) {
    VariantClear(&read);
    return false;
  }
  *value = read;
  return true;
}

JsonValuePtr ParseJsonText(const std::string& text, std::string* problem) {
  json_tokener* tokener = json_tokener_new();
  if (!tokener) {
    *problem = "out of memory";
    return nullptr;
  }
  // The terminating NUL goes in too, so the tokener knows the text ended.
  JsonValuePtr json(json_tokener_parse_ex(tokener, text.c_str(), static_cast<int>(text.size()) + 1));
  // The error and the end position must be read before the tokener is freed; the parsed value has
  // its own reference and outlives it.
  const json_tokener_error error = json_tokener_get_error(tokener);
  const size_t used = json_tokener_get_parse_end(tokener);
  json_tokener_free(tokener);
  if (error != json_tokener_success) {
    *problem = std::string("not JSON: ") + json_tokener_error_desc(error);
    return nullptr;
  }
  // The tokener stops after the first complete value, so the rest is searched here. In {"ui4": 1}
  // trailing the search finds the t; blanks alone pass.
  if (text.find_first_not_of(" \t\r\n", used) != std::string::npos) {
    *problem = "not JSON: text after the value";
    return nullptr;
  }
  return json;
}

bool VariantFromJsonText(const std::string& text, VARIANT* value, std::string* problem) {
  JsonValuePtr json = ParseJsonText(text, problem);
  if (!json) return false;
  return VariantFromJson(json.get(), value, problem);
}

// json-c owns the returned characters and frees them with the object, so they are copied into the
// string. Slashes stay unescaped, so a file path reads as it was typed.
std::string JsonText(json_object* json) {
  return json_object_to_json_string_ext(json, JSON_C_TO_STRING_PLAIN | JSON_C_TO_STRING_NOSLASHESCAPE);
}
