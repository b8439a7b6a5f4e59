// The JSON building blocks of the service protocol: the protocol error, the
// member readers every decoder uses, the small answers that are not items
// (ticket, server list, error object) and the two routines every encoder
// writes through.
//
// Decoding rests on json-c; encoding builds the text by hand, because the
// service's texts have a fixed shape (a comma after every member included)
// that a JSON library would not write. Plain functions without shared state:
// any thread.
#pragma once

#include <json-c/json.h>

#include <memory>
#include <string>
#include <vector>

#include "win32/WinTypes.h"

// Throws CSessionException {666, message}: every answer that does not decode
// fails this way, with one of the protocol's fixed messages.
[[noreturn]] void ThrowProtocolError(const char* message);

// Holds one reference to a json-c value; a null value is the JSON null.
struct JsonValueRelease {
  void operator()(json_object* value) const { json_object_put(value); }
};
using JsonValuePtr = std::unique_ptr<json_object, JsonValueRelease>;

// Parses `text`. Returns false when it is not JSON; otherwise true with the
// value in `*value`, which is null for the JSON null.
bool JsonParse(const std::string& text, JsonValuePtr* value);

// Member readers. Each returns the member `key` of `object` when `object` is
// a JSON object holding that member with the right type, else `def`; the JSON
// null has no type, so it always gives `def`.
// Integers are read in 64 bits and keep their low 32: ids up to 4294967295
// come back whole when stored unsigned, and negative numbers stay negative.
LONG JsonGetInt(const char* key, json_object* object, LONG def);
std::string JsonGetString(const char* key, json_object* object, const std::string& def);
bool JsonGetBool(const char* key, json_object* object, bool def);

// The ticket text of {"ticket": string}; empty when there is none. Throws the
// protocol error when `text` is not JSON.
std::string DecodeTicket(const std::string& text);

// The host names of the server list answer, an array of strings, in order.
// Throws the protocol error when `text` is not JSON, not an array, or holds
// anything but strings.
std::vector<std::string> ParseServerList(const std::string& text);

// The service's error object {"code": integer, "reason": string, "detail":
// string}, sent with an unexpected status.
struct ServerError_t {
  LONG code = 0;
  std::string reason;
  std::string detail;
};
// Throws the protocol error when `text` is not a JSON object, or its code is
// 0 or its reason empty.
ServerError_t ParseServerError(const std::string& text);

// Encoding. Texts go out in the system's narrow encoding as they are: only
// the backslash and the double quote are escaped, each by a backslash.
std::string JsonQuote(const std::string& text);
// Appends `"key":value,` with the value text as given.
void JsonAppendMember(std::string& target, const char* key, const std::string& value);
// The unsigned decimal text of a 32-bit value (negative values as their two's
// complement, so -90 is 4294967206).
std::string JsonNumber(uint32_t value);
// "true" or "false".
std::string JsonBool(bool value);

// {"ticket":"<ticket>",}
std::string EncodeTicket(const std::string& ticket);

// `body` as the log may show it: the string value of every "ticket" member is
// cut to its first 4 characters and "...". Bodies without one come back as
// they are, found with one search, so large uploads cost next to nothing.
std::string LoggableBody(const std::string& body);
