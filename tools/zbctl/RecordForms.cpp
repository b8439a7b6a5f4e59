/*
 * Describes the known record kinds, each as a list of field names beside a default record, and
 * uses them to recognise, build and convert records held in VARIANT arrays. A name and an element
 * belong together by position, and the default record's element types say what a field holds.
 * GetRecordForms makes the list on its first use. On the way out, the matchers pick a form and
 * RecordToJson names the fields; on the way in, BuildRecord and RecordFromJson start from a copy
 * of the defaults and overwrite the given fields.
 */
#include "RecordForms.h"

#include <strings.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <regex>

#include "VariantJson.h"
#include "com/SafeArray.h"
#include "com/TextConversion.h"
#include "model/CommentItem.h"
#include "model/ContactItem.h"
#include "model/FrameItem.h"
#include "model/LoopItem.h"
#include "model/Subscriber.h"
#include "model/UserProfile.h"

namespace {

// The fields every data item's record starts with.
const char* const kBaseFields[] = {"BaseValue", "BaseText1", "BaseText2", "BaseText3", "BaseText4"};

// The names must stand in the order in which the item's ToVariant writes its elements, since
// fields[i] names element i of the defaults. The default-made item supplies both the starting
// values and the element types that HasElementTypes compares with.
template <typename Item>
SRecordForm MakeForm(const char* name, std::initializer_list<const char*> ownFields) {
  SRecordForm form;
  form.name = name;
  form.fields.assign(std::begin(kBaseFields), std::end(kBaseFields));
  form.fields.insert(form.fields.end(), ownFields.begin(), ownFields.end());
  Item().ToVariant(&form.defaults);
  return form;
}

const char* const kRecordMethodPrefixes[] = {"Create", "Update", "Set"};

}  // namespace

// Built once and not changed afterwards, so pointers to a form stay valid for callers that keep
// them. The order matters: Loop and Frame both have 5 + 17 = 22 fields, and the matchers return
// the first form that fits.
const std::vector<SRecordForm>& GetRecordForms() {
  static const std::vector<SRecordForm> forms = [] {
    std::vector<SRecordForm> made;
    made.push_back(
        MakeForm<CLoopItem>("Loop", {"LOCAL_ID", "LOOP_ID", "OWNER_NAME", "CAPTION", "DESCRIPTION", "KEYWORDS",
                                     "PUBLIC", "COLLABORATIVE", "SHAREABLE", "COMMENTABLE", "TYPE", "MAX_FRAMES",
                                     "CREATION_DATE", "MODIFIED_DATE", "LOOP_TYPE", "NOW_PLAYING", "USER_CATEGORY"}));
    made.push_back(MakeForm<CFrameItem>(
        "Frame", {"LOCAL_ID", "FRAME_ID", "LOOP_ID", "CAPTION", "ORDER_NUM", "ROTATION", "URL", "CREATION_DATE",
                  "EXPIRATION_DATE", "SAVEABLE", "MY_FRAME", "AUTHOR_NAME", "THUMB_IMAGE_URL", "ZOOM_IMAGE_URL",
                  "ZOOM_AD_URL", "THUMB_IMAGE_WIDTH", "ThumbImagePath"}));
    made.push_back(MakeForm<CCommentItem>(
        "Comment", {"LOCAL_ID", "COMMENT_ID", "LOOP_ID", "FRAME_ID", "AUTHOR_NAME", "COMMENT_TEXT", "CREATION_DATE"}));
    made.push_back(MakeForm<CSubscriber>("Subscriber",
                                         {"LOCAL_ID", "SUBSCRIBER_ID", "LOOP_ID", "SUBSCRIBER_NAME", "JOINING_DATE"}));
    made.push_back(MakeForm<CContactItem>("Contact", {"LOCAL_ID", "NAME", "EMAIL"}));
    made.push_back(MakeForm<CUserProfile>("UserProfile", {"FirstName", "LastName", "Email", "Country", "ZipCode", "Age",
                                                          "Gender", "ExtraText", "Income"}));
    return made;
  }();
  return forms;
}

const SRecordForm* FindRecordFormForMethod(const std::string& method) {
  for (const char* prefix : kRecordMethodPrefixes) {
    if (method.rfind(prefix, 0) != 0) continue;
    // What follows the prefix must be a form's whole name: "UpdateLoop" leaves "Loop" and matches,
    // while a longer rest such as "LoopCaption" does not.
    const std::string rest = method.substr(std::char_traits<char>::length(prefix));
    for (const SRecordForm& form : GetRecordForms()) {
      if (form.name == rest) return &form;
    }
  }
  return nullptr;
}

// `array` is written once a form's name is found, even if the result is then null; on the earlier
// returns it keeps its old value.
const SRecordForm* FindOutputRecordForm(const std::string& method, bool* array) {
  if (method.rfind("Get", 0) != 0) return nullptr;
  // The first form the name mentions is what comes back: GetAllFramesForLoop
  // gives frames. A plural is an item array; "By" or "For" after a singular
  // (or nothing) is one record; anything else (GetLoopCategories) is neither.
  const SRecordForm* found = nullptr;
  size_t at = std::string::npos;
  for (const SRecordForm& form : GetRecordForms()) {
    // The search starts at 3, behind "Get". In GetAllFramesForLoop, Loop is found at 15 and Frame
    // at 6, so Frame wins; a name that is not found gives npos, which is not below `at`.
    const size_t position = method.find(form.name, 3);
    if (position < at) {
      at = position;
      found = &form;
    }
  }
  if (!found) return nullptr;
  const std::string rest = method.substr(at + found->name.size());
  *array = !rest.empty() && rest[0] == 's';
  // For GetAllFramesForLoop the rest is "sForLoop": the "s" marks an array, and "ForLoop" passes
  // the test below. GetLoopCategories leaves "Categories", which does not.
  const std::string after = *array ? rest.substr(1) : rest;
  if (after.empty() || after.rfind("By", 0) == 0 || after.rfind("For", 0) == 0) return found;
  return nullptr;
}

namespace {

// Whether the `form.fields.size()` elements from `elements` on have the
// form's element types (an element may also be empty or null).
bool HasElementTypes(const VARIANT* elements, const SRecordForm& form) {
  const auto* expected = static_cast<const VARIANT*>(form.defaults.parray->pvData);
  for (size_t i = 0; i < form.fields.size(); ++i) {
    const VARTYPE vt = elements[i].vt;
    if (vt != expected[i].vt && vt != VT_EMPTY && vt != VT_NULL) return false;
  }
  return true;
}

}  // namespace

const SRecordForm* MatchRecordForm(const VARIANT& record) {
  if (record.vt != (VT_ARRAY | VT_VARIANT) || !record.parray) return nullptr;
  const ULONG count = record.parray->rgsabound[0].cElements;
  const auto* elements = static_cast<const VARIANT*>(record.parray->pvData);
  for (const SRecordForm& form : GetRecordForms()) {
    // The count is compared first, so HasElementTypes reads no element beyond the array. 22
    // elements fit both Loop and Frame, which the types must tell apart.
    if (form.fields.size() == count && HasElementTypes(elements, form)) return &form;
  }
  return nullptr;
}

const SRecordForm* MatchRecordArray(const VARIANT& array, LONG* count) {
  if (array.vt != (VT_ARRAY | VT_VARIANT) || !array.parray) return nullptr;
  const ULONG elementCount = array.parray->rgsabound[0].cElements;
  const auto* elements = static_cast<const VARIANT*>(array.parray->pvData);
  // Element 0 must be a LONG count of at least 1, so an array of no items matches no form.
  if (elementCount < 2 || elements[0].vt != VT_I4 || elements[0].lVal < 1) return nullptr;
  const auto items = static_cast<ULONG>(elements[0].lVal);
  for (const SRecordForm& form : GetRecordForms()) {
    // For two Contact records, with 5 + 3 = 8 fields each, the array must have 1 + 2 * 8 = 17
    // elements.
    if (elementCount != 1 + items * form.fields.size()) continue;
    bool same = true;
    for (ULONG item = 0; item < items && same; ++item) {
      same = HasElementTypes(elements + 1 + item * form.fields.size(), form);
    }
    if (!same) continue;
    *count = elements[0].lVal;
    return &form;
  }
  return nullptr;
}

int FindRecordField(const SRecordForm& form, const std::string& key) {
  // Names go first, case ignored; a key of digits is then taken as an index from 0, so "5" is
  // LOCAL_ID in a Loop, behind the five base fields.
  for (size_t i = 0; i < form.fields.size(); ++i) {
    if (strcasecmp(form.fields[i].c_str(), key.c_str()) == 0) return static_cast<int>(i);
  }
  // At most four digits are accepted, which keeps atoi within an int; an index past the last field
  // gives -1.
  if (key.empty() || key.find_first_not_of("0123456789") != std::string::npos || key.size() > 4) return -1;
  const int index = std::atoi(key.c_str());
  return index < static_cast<int>(form.fields.size()) ? index : -1;
}

namespace {

// Letters to add, drop or change to turn one name into the other, case
// ignored.
size_t EditDistance(const std::string& a, const std::string& b) {
  // One row of the edit distance table is enough: after round i, row[j] is the cost of turning the
  // first i letters of `a` into the first j of `b`.
  std::vector<size_t> row(b.size() + 1);
  for (size_t j = 0; j <= b.size(); ++j) row[j] = j;
  for (size_t i = 1; i <= a.size(); ++i) {
    size_t diagonal = row[0];
    row[0] = i;
    for (size_t j = 1; j <= b.size(); ++j) {
      // This is still the value of the round before, saved because the next j needs it as its
      // diagonal.
      const size_t above = row[j];
      const bool same =
          std::toupper(static_cast<unsigned char>(a[i - 1])) == std::toupper(static_cast<unsigned char>(b[j - 1]));
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (same ? 0 : 1)});
      diagonal = above;
    }
  }
  return row[b.size()];
}

}  // namespace

std::string NearestName(const std::string& key, const std::vector<std::string>& names) {
  size_t best = std::string::npos;
  const std::string* nearest = nullptr;
  for (const std::string& name : names) {
    const size_t distance = EditDistance(key, name);
    if (distance < best) {
      best = distance;
      nearest = &name;
    }
  }
  // One change for every three letters of the longer name is allowed: CAPTON for CAPTION has
  // distance 1, and 3 <= 7. Distance 0, a name that differs in case at most, gives no suggestion.
  if (nearest && best > 0 && best * 3 <= std::max(key.size(), nearest->size())) return *nearest;
  return std::string();
}

const SRecordForm* FindRecordForm(const std::string& name) {
  for (const SRecordForm& form : GetRecordForms()) {
    if (strcasecmp(form.name.c_str(), name.c_str()) == 0) return &form;
  }
  return nullptr;
}

std::string UnknownFieldProblem(const SRecordForm& form, const std::string& key) {
  std::string problem = "a " + form.name + " record has no field \"" + key + "\"";
  const std::string nearest = NearestName(key, form.fields);
  problem += nearest.empty() ? "." : "; did you mean " + nearest + "?";
  problem += " Its fields:";
  for (const std::string& field : form.fields) problem += " " + field;
  return problem;
}

bool ScalarFromText(VARTYPE vt, const std::string& text, VARIANT* value, std::string* problem) {
  // Text is taken as it stands, so an empty word gives an empty string. The type is set once the
  // string exists, so a failed allocation does not leave a BSTR type behind.
  if (vt == VT_BSTR) {
    value->bstrVal = Utf8ToBstr(text);
    if (!value->bstrVal) {
      *problem = "out of memory";
      return false;
    }
    value->vt = VT_BSTR;
    return true;
  }
  // regex_match must cover the whole text, so nothing with quotes, commas or braces can reach the
  // JSON text put together below.
  static const std::regex kNumber("-?[0-9]+(\\.[0-9]+)?([eE][-+]?[0-9]+)?");
  const bool isNumber = std::regex_match(text, kNumber);
  if (!isNumber && !(vt == VT_BOOL && (text == "true" || text == "false"))) {
    *problem = "\"" + text + "\" is not " + (vt == VT_BOOL ? "a boolean" : "a number");
    return false;
  }
  // The text is a plain JSON literal now, so the tagged form reads it with
  // its type's range checks.
  return VariantFromJsonText("{\"" + VarTypeName(vt) + "\":" + text + "}", value, problem);
}

bool BuildRecord(const SRecordForm& form, const std::vector<std::string>& assignments, VARIANT* record,
                 std::string* problem) {
  // A deep copy, so the form's shared defaults stay as they are; on an early return its destructor
  // frees what was built, and `record` is not touched.
  _variant_t built(form.defaults);
  auto* elements = static_cast<VARIANT*>(built.parray->pvData);
  for (const std::string& assignment : assignments) {
    // The first = divides the word, so CAPTION=a=b sets the text a=b. Without any = the whole word
    // becomes the key in the message.
    const size_t equals = assignment.find('=');
    const std::string key = assignment.substr(0, equals);
    const int field = equals == std::string::npos ? -1 : FindRecordField(form, key);
    if (field < 0) {
      *problem = "\"" + assignment + "\": " + UnknownFieldProblem(form, key);
      return false;
    }
    VARIANT value;
    VariantInit(&value);
    // The type comes from the element being replaced, so the words need no type tag.
    if (!ScalarFromText(elements[field].vt, assignment.substr(equals + 1), &value, problem)) {
      *problem = form.fields[field] + ": " + *problem;
      return false;
    }
    // The old value is freed before the plain struct copy hands over `value`, which must not be
    // cleared afterwards because the element now owns its string.
    VariantClear(&elements[field]);
    elements[field] = value;
  }
  *record = built.Detach();
  return true;
}

namespace {

// The fields from `elements` on as one object, each under its name in its
// tagged form.
bool FieldsToJson(const VARIANT* elements, const SRecordForm& form, JsonValuePtr* json, std::string* problem) {
  JsonValuePtr fields(json_object_new_object());
  for (size_t i = 0; i < form.fields.size(); ++i) {
    JsonValuePtr field;
    if (!VariantToJson(elements[i], &field, problem)) {
      *problem = form.fields[i] + ": " + *problem;
      return false;
    }
    json_object_object_add(fields.get(), form.fields[i].c_str(), field.release());
  }
  *json = std::move(fields);
  return true;
}

// Writes the named fields of `json` (an object) over the `form.fields.size()`
// elements from `elements` on, which hold a new record.
bool FieldsFromJson(json_object* json, const SRecordForm& form, VARIANT* elements, std::string* problem) {
  if (!json_object_is_type(json, json_type_object)) {
    *problem = "a " + form.name + " record is an object of its fields";
    return false;
  }
  json_object_object_foreach(json, key, member) {
    const int field = FindRecordField(form, key);
    // FindRecordField would take digits as an index, but JSON keys must be names, so a key that
    // starts with a digit is refused.
    if (field < 0 || std::isdigit(static_cast<unsigned char>(key[0]))) {
      *problem = UnknownFieldProblem(form, key);
      return false;
    }
    VARIANT value;
    VariantInit(&value);
    // Fields that are not named keep what the elements already hold. On failure some fields may be
    // overwritten already; RecordFromJson then drops the whole array.
    if (!VariantFromJson(member, &value, problem)) {
      *problem = form.fields[field] + ": " + *problem;
      return false;
    }
    VariantClear(&elements[field]);
    elements[field] = value;
  }
  return true;
}

}  // namespace

bool RecordToJson(const VARIANT& value, JsonValuePtr* json, std::string* problem) {
  // The named forms have no place for a lower bound, so an array that starts elsewhere falls
  // through to the plain tagged form.
  if (value.vt == (VT_ARRAY | VT_VARIANT) && value.parray && value.parray->rgsabound[0].lLbound == 0) {
    const auto* elements = static_cast<const VARIANT*>(value.parray->pvData);
    LONG items = 0;
    if (const SRecordForm* form = MatchRecordForm(value)) {
      JsonValuePtr fields;
      if (!FieldsToJson(elements, *form, &fields, problem)) return false;
      json->reset(json_object_new_object());
      json_object_object_add(json->get(), form->name.c_str(), fields.release());
      return true;
    }
    if (const SRecordForm* form = MatchRecordArray(value, &items)) {
      JsonValuePtr records(json_object_new_array());
      for (LONG item = 0; item < items; ++item) {
        JsonValuePtr fields;
        if (!FieldsToJson(elements + 1 + item * form->fields.size(), *form, &fields, problem)) return false;
        json_object_array_add(records.get(), fields.release());
      }
      json->reset(json_object_new_object());
      json_object_object_add(json->get(), (form->name + "[]").c_str(), records.release());
      return true;
    }
  }
  return VariantToJson(value, json, problem);
}

bool RecordFromJson(json_object* json, VARIANT* value, std::string* problem, const SRecordForm* expected) {
  // A named record has exactly one member, such as {"Loop": {...}}; a tagged value like {"ui4": 7}
  // has that shape too, matches no form and goes on to VariantFromJson.
  if (json_object_is_type(json, json_type_object) && json_object_object_length(json) == 1) {
    json_object_object_foreach(json, key, member) {
      const std::string name = key;
      for (const SRecordForm& form : GetRecordForms()) {
        if (name == form.name) {
          _variant_t built(form.defaults);
          if (!FieldsFromJson(member, form, static_cast<VARIANT*>(built.parray->pvData), problem)) return false;
          *value = built.Detach();
          return true;
        }
        if (name == form.name + "[]") {
          if (!json_object_is_type(member, json_type_array) || json_object_array_length(member) == 0) {
            *problem = name + " is a non-empty array of " + form.name + " records";
            return false;
          }
          const size_t items = json_object_array_length(member);
          const size_t width = form.fields.size();
          _variant_t built;
          built.parray = SafeArrayCreateVector(VT_VARIANT, 0, static_cast<ULONG>(1 + items * width));
          if (!built.parray) {
            *problem = "out of memory";
            return false;
          }
          // Set once the array exists, so that from here on the destructor of `built` frees it on
          // an early return.
          built.vt = VT_ARRAY | VT_VARIANT;
          auto* elements = static_cast<VARIANT*>(built.parray->pvData);
          elements[0].vt = VT_I4;
          elements[0].lVal = static_cast<LONG>(items);
          const auto* defaults = static_cast<const VARIANT*>(form.defaults.parray->pvData);
          for (size_t item = 0; item < items; ++item) {
            VARIANT* record = elements + 1 + item * width;
            // VariantCopy gives each record its own strings, which FieldsFromJson may then clear
            // and replace without touching the shared defaults.
            for (size_t i = 0; i < width; ++i) VariantCopy(&record[i], &defaults[i]);
            if (!FieldsFromJson(json_object_array_get_idx(member, item), form, record, problem)) {
              *problem = form.name + " " + std::to_string(item + 1) + ": " + *problem;
              return false;
            }
          }
          *value = built.Detach();
          return true;
        }
      }
    }
  }
  if (VariantFromJson(json, value, problem)) return true;
  // An object of a record's fields without the record's kind around it:
  // the kind says which record the fields fill.
  if (json_object_is_type(json, json_type_object)) {
    // `expected` goes first because forms share field names, such as CAPTION in Loop and Frame,
    // and the first fitting form is named in the message. It may be null.
    std::vector<const SRecordForm*> candidates{expected};
    for (const SRecordForm& form : GetRecordForms()) candidates.push_back(&form);
    for (const SRecordForm* candidate : candidates) {
      if (!candidate) continue;
      const SRecordForm& form = *candidate;
      bool fields = json_object_object_length(json) > 0;
      json_object_object_foreach(json, key, member) {
        (void)member;
        fields = fields && !std::isdigit(static_cast<unsigned char>(key[0])) && FindRecordField(form, key) >= 0;
      }
      if (fields) {
        *problem = "these are fields of a " + form.name + " record without its kind: a record goes as {\"" + form.name +
                   "\": {...}}, its fields inside";
        return false;
      }
    }
  }
  return false;
}

bool RecordFromJsonText(const std::string& text, VARIANT* value, std::string* problem, const SRecordForm* expected) {
  JsonValuePtr json = ParseJsonText(text, problem);
  return json && RecordFromJson(json.get(), value, problem, expected);
}
