/*
 * Decodes the service's small JSON answers and writes JSON text by hand. Decoders parse into a
 * JsonValuePtr, which releases the tree on return and on a throw, and then read members through
 * Member. A missing or wrongly typed member gives the caller's default, while a wrong overall
 * structure raises the protocol error where the decoder checks for it. LoggableBody scans the raw
 * text instead of parsing it, so it also handles bodies that are not valid JSON.
 */
#include "protocol/JsonCodec.h"

#include <algorithm>
#include <cctype>
#include <cstdio>

#include "base/LoggableSecret.h"
#include "protocol/SessionException.h"

void ThrowProtocolError(const char* message) { throw CSessionException(CSessionException::kProtocolError, message); }

bool JsonParse(const std::string& text, JsonValuePtr* value) {
  enum json_tokener_error error = json_tokener_success;
  json_object* parsed = json_tokener_parse_verbose(text.c_str(), &error);
  // A null result can be the JSON null as well as a failure, so the error code decides. On failure
  // `*value` is left untouched.
  if (error != json_tokener_success) {
    json_object_put(parsed);
    return false;
  }
  value->reset(parsed);
  return true;
}

namespace {

// The member `key` when `object` is an object holding one of `type`.
json_object* Member(const char* key, json_object* object, json_type type) {
  // The member stays owned by `object` and is valid only as long as that is. A null `object`, the
  // JSON null, fails the first type check.
  json_object* member = nullptr;
  if (!json_object_is_type(object, json_type_object) || !json_object_object_get_ex(object, key, &member) ||
      !json_object_is_type(member, type)) {
    return nullptr;
  }
  return member;
}

std::string StringOf(json_object* value) {
  // The explicit length keeps text after an embedded NUL, which a plain C string conversion would
  // cut off.
  return std::string(json_object_get_string(value), static_cast<size_t>(json_object_get_string_len(value)));
}

}  // namespace

// For example, 4294967295 becomes 0xFFFFFFFF and is returned as -1, which cast to unsigned is the
// same id again. A number written with a fraction is not json_type_int and gives `def`.
LONG JsonGetInt(const char* key, json_object* object, LONG def) {
  json_object* member = Member(key, object, json_type_int);
  if (!member) return def;
  // json_object_get_int saturates at 2^31-1, which would merge every larger
  // id into one; the low 32 bits of the 64-bit value are the id.
  return static_cast<LONG>(static_cast<uint32_t>(json_object_get_int64(member)));
}

std::string JsonGetString(const char* key, json_object* object, const std::string& def) {
  json_object* member = Member(key, object, json_type_string);
  return member ? StringOf(member) : def;
}

bool JsonGetBool(const char* key, json_object* object, bool def) {
  json_object* member = Member(key, object, json_type_boolean);
  return member ? json_object_get_boolean(member) != 0 : def;
}

std::string DecodeTicket(const std::string& text) {
  JsonValuePtr value;
  if (!JsonParse(text, &value)) {
    ThrowProtocolError("A ticket was received with an incorrect parse structure.");
  }
  // Text that parses but is not an object, such as [] or null, gives an empty ticket here, not an
  // error.
  return JsonGetString("ticket", value.get(), std::string());
}

std::vector<std::string> ParseServerList(const std::string& text) {
  JsonValuePtr value;
  if (!JsonParse(text, &value)) {
    ThrowProtocolError("A server list was received with an incorrect parse structure.");
  }
  // json_object_array_length may only be called on an array, so the type check has to come first.
  if (!json_object_is_type(value.get(), json_type_array)) {
    ThrowProtocolError("A server list was received without an array type.");
  }
  std::vector<std::string> servers;
  const size_t count = json_object_array_length(value.get());
  servers.reserve(count);
  for (size_t i = 0; i < count; ++i) {
    json_object* server = json_object_array_get_idx(value.get(), i);
    // One entry of another type, null included, rejects the whole list; no partial list is
    // returned.
    if (!json_object_is_type(server, json_type_string)) {
      ThrowProtocolError("A server was received without a string type.");
    }
    servers.push_back(StringOf(server));
  }
  return servers;
}

ServerError_t ParseServerError(const std::string& text) {
  JsonValuePtr value;
  if (!JsonParse(text, &value) || !json_object_is_type(value.get(), json_type_object)) {
    ThrowProtocolError("A server error was received without a valid parse structure or object type.");
  }
  ServerError_t error;
  error.code = JsonGetInt("code", value.get(), 0);
  error.reason = JsonGetString("reason", value.get(), std::string());
  error.detail = JsonGetString("detail", value.get(), std::string());
  // The defaults 0 and empty stand for missing members, so absent and empty values are rejected
  // alike. `detail` is optional.
  if (error.code == 0 || error.reason.empty()) {
    ThrowProtocolError("A server error was received without a non-zero code or non-empty reason.");
  }
  return error;
}

std::string JsonQuote(const std::string& text) {
  std::string quoted;
  quoted.reserve(text.size() + 2);
  quoted += '"';
  for (char c : text) {
    // The backslash goes in ahead of the character it escapes: a"b comes out as "a\"b".
    if (c == '\\' || c == '"') quoted += '\\';
    quoted += c;
  }
  quoted += '"';
  return quoted;
}

void JsonAppendMember(std::string& target, const char* key, const std::string& value) {
  target += JsonQuote(key);
  target += ':';
  target += value;
  target += ',';
}

std::string JsonNumber(uint32_t value) {
  // The largest value, 4294967295, needs 10 digits and a terminator, so 16 bytes are enough.
  char text[16];
  std::snprintf(text, sizeof(text), "%u", static_cast<unsigned>(value));
  return text;
}

std::string JsonBool(bool value) { return value ? "true" : "false"; }

std::string LoggableBody(const std::string& body) {
  static const char kMember[] = "\"ticket\"";
  std::string::size_type member = body.find(kMember);
  if (member == std::string::npos) return body;
  std::string shown;
  // `copied` is the offset of the first byte of `body` not yet dealt with. In
  // {"ticket":"abcdefgh",} the name is found at 1, the value runs from 11 up to 19, bytes 0 to 10
  // are copied as they are, and `copied` becomes 19.
  std::string::size_type copied = 0;
  for (; member != std::string::npos; member = body.find(kMember, member + 1)) {
    // The value: optional blanks, a colon, optional blanks, then a string
    // whose escaped characters are skipped whole.
    std::string::size_type at = member + sizeof kMember - 1;
    while (at < body.size() && std::isspace(static_cast<unsigned char>(body[at]))) ++at;
    // Without a colon this is not a member name, so the text stays as it is and the search goes on
    // one character later.
    if (at >= body.size() || body[at] != ':') continue;
    ++at;
    while (at < body.size() && std::isspace(static_cast<unsigned char>(body[at]))) ++at;
    if (at >= body.size() || body[at] != '"') continue;
    const std::string::size_type start = ++at;
    while (at < body.size() && body[at] != '"') at += body[at] == '\\' ? 2 : 1;
    // A backslash as the last byte moves `at` one past the size; without the limit, the final
    // append would throw std::out_of_range. A string with no closing quote counts as running to
    // the end of the body.
    const std::string::size_type end = std::min(at, body.size());
    shown.append(body, copied, start - copied);
    shown += LoggableSecret(body.substr(start, end - start));
    copied = end;
    // Searching on from the end of the value keeps text inside it from being taken for another
    // member.
    member = end;
  }
  shown.append(body, copied, std::string::npos);
  return shown;
}

std::string EncodeTicket(const std::string& ticket) {
  std::string text = "{";
  // JsonAppendMember writes the value unchanged, so the ticket must be quoted and escaped
  // beforehand.
  JsonAppendMember(text, "ticket", JsonQuote(ticket));
  text += '}';
  return text;
}
