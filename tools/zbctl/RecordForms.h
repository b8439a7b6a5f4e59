// The record forms a person can write by field name: the items that the
// coclasses' Create, Update and Set methods take, each with its field names
// in record order and a new item's record, whose element types every field
// keeps. zbctl reads "CAPTION=Holiday" against them and labels the records
// the service answers with their fields.
//
// Built once, then read only; any thread.
#pragma once

#include <string>
#include <vector>

#include "VariantJson.h"
#include "com/Variant.h"

struct SRecordForm {
  std::string name;                 // "Loop"
  std::vector<std::string> fields;  // "BaseValue", ..., "LOCAL_ID", ...
  _variant_t defaults;              // a new item's record
};

// Every form.
const std::vector<SRecordForm>& GetRecordForms();

// The form whose name ends the method's name after Create, Update or Set
// ("CreateLoop", "SetUserProfile"); null for any other method.
const SRecordForm* FindRecordFormForMethod(const std::string& method);

// The form of the record a Get method's output holds, by its name
// ("GetLoopById": Loop; "GetAllLoops": Loop, with `array` set for an item
// array of them); null when the name says none.
const SRecordForm* FindOutputRecordForm(const std::string& method, bool* array);

// The form whose record has the count and the element types of `record` (an
// element may also be empty or null); null when none has.
const SRecordForm* MatchRecordForm(const VARIANT& record);

// The form of every record of an item array's record form (the item count
// as VT_I4, then the items' records back to back), with the count in
// `count`; null when the array holds no item or records of no one form.
const SRecordForm* MatchRecordArray(const VARIANT& array, LONG* count);

// The element of `form` named `key` (case ignored) or numbered by it; -1
// when there is none.
int FindRecordField(const SRecordForm& form, const std::string& key);

// Why `key` names no field of `form`: the nearest field when it is near
// enough to be a slip, and every field.
std::string UnknownFieldProblem(const SRecordForm& form, const std::string& key);

// The one of `names` nearest to `key` (case ignored) when it is near enough
// to be a slip: at most a third of the longer name changed. Empty otherwise.
std::string NearestName(const std::string& key, const std::vector<std::string>& names);

// The form named `name` (case ignored); null when there is none.
const SRecordForm* FindRecordForm(const std::string& name);

// `form`'s new record with each "KEY=value" of `assignments` written over
// it: the value is read as the type of the field's element (a text as it
// stands, a number in decimal, a boolean as true, false or its number).
// False, with `problem` saying which assignment was wrong, otherwise.
bool BuildRecord(const SRecordForm& form, const std::vector<std::string>& assignments, VARIANT* record,
                 std::string* problem);

// The named JSON form of a record: {"Loop": {"BaseValue": {"i4": 0}, ...,
// "CAPTION": {"bstr": "Fjord"}, ...}}, each field under its name in its
// tagged form; an item array of one form's records as {"Loop[]": [{...},
// ...]}. Any other value in its tagged form (VariantJson.h). False, with
// `problem`, for a value that has no tagged form.
bool RecordToJson(const VARIANT& value, JsonValuePtr* json, std::string* problem);

// Reads either form back: a named record starts from a new item's record,
// so fields left out keep their defaults and a record printed whole comes
// back exactly; a tagged form is read as VariantFromJson reads it. An
// object of a record's fields without its kind is refused with the form it
// should take, `expected`'s when its fields fit (the record the method
// takes), else the first form they fit.
bool RecordFromJson(json_object* json, VARIANT* value, std::string* problem, const SRecordForm* expected = nullptr);
bool RecordFromJsonText(const std::string& text, VARIANT* value, std::string* problem,
                        const SRecordForm* expected = nullptr);

// Reads `text` as a value of the scalar type `vt` (a number, a boolean or a
// text) into `value`, which must hold nothing. False, with `problem` set,
// when it is not one.
bool ScalarFromText(VARTYPE vt, const std::string& text, VARIANT* value, std::string* problem);
