// The tagged JSON form of a VARIANT, in which zbctl prints what the service
// answers and reads what a person sends. Each value is a JSON object with one
// member named after its type code, so reading back what was printed gives
// the same type codes and the same bits:
//
//   {"ui4": 7}  {"i4": -1}  {"bool": -1}  {"bool": 1}  {"r8": 0.1}
//   {"empty": null}  {"null": null}
//   {"bstr": "text"}  {"bstr": null} (a null text)
//   {"bstr": [55357, 97]} (UTF-16 code units, for a text that UTF-8 cannot
//                          carry, such as one with an unpaired surrogate)
//   {"variant[]": [{"i4": 0}, {"bstr": ""}]}  {"ui1[]": [1, 2]}
//   {"bstr[]": ["a", null], "lbound": 1}  {"variant[]": null} (a null array)
//
// Type names: empty null i1 ui1 i2 ui2 i4 ui4 int uint i8 ui8 r4 r8 date
// bool error bstr, and "<type>[]" for an array of them or of "variant".
// A boolean element may also be given as true or false (-1 or 0).
//
// Pure functions; any thread.
#pragma once

#include <json-c/json.h>

#include <string>

#include "com/Variant.h"
#include "protocol/JsonCodec.h"

// The type name of a type code ("ui4", "variant[]"); empty for a type code
// that has no tagged form (interfaces, references).
std::string VarTypeName(VARTYPE vt);

// The JSON of one value of scalar type `vt` (not VT_EMPTY, VT_NULL or an
// array) stored at `value`: the union member for a number, the BSTR for a
// text. This is the value part of the tagged form.
JsonValuePtr ScalarToJson(VARTYPE vt, const void* value);
// The tagged form of that value ({"ui4": 7}); also of VT_EMPTY and VT_NULL,
// which hold no value.
JsonValuePtr TaggedScalarToJson(VARTYPE vt, const void* value);

// The tagged form of `value`. False, with `problem` set, for a value that
// has none (an interface, a reference, a multi-dimensional array).
bool VariantToJson(const VARIANT& value, JsonValuePtr* json, std::string* problem);

// Reads the tagged form into `value` (which must hold nothing). False, with
// `problem` saying what was wrong and `value` left VT_EMPTY, for anything
// that is not exactly a tagged form: an unknown type name, a number out of
// its type's range, a fraction in an integer, extra members.
bool VariantFromJson(json_object* json, VARIANT* value, std::string* problem);

// Parses `text` as one JSON value and nothing after it; null, with
// `problem` set, when it is not.
JsonValuePtr ParseJsonText(const std::string& text, std::string* problem);

// Parses `text` as JSON and reads it as above.
bool VariantFromJsonText(const std::string& text, VARIANT* value, std::string* problem);

// The JSON text of `json` on one line.
std::string JsonText(json_object* json);
