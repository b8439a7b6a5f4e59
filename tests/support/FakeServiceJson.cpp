/*
 * Turns the fake service's records into JSON text and copies fields from a client's JSON back into
 * them. The record writers fill an empty local Json holder member by member and return its text,
 * while the readers parse into such a holder and pick out members by name and type. The holder
 * owns the json-c tree for the length of one call, so nothing is shared between calls.
 * Notification and IdArray join strings directly instead of building a tree.
 */
#include "FakeServiceJson.h"

#include <json-c/json.h>

namespace zbtest {
namespace fakejson {

namespace {

// A parsed JSON value, released with its holder.
struct Json {
  // Text that does not parse leaves `value` null. IsObject is then false and the Read methods find
  // no member, so callers need no separate parse check.
  explicit Json(const std::string& text) : value(json_tokener_parse(text.c_str())) {}
  Json() : value(json_object_new_object()) {}
  ~Json() {
    if (value) json_object_put(value);
  }
  // Two holders of one tree would both release it, so copying is ruled out.
  Json(const Json&) = delete;
  Json& operator=(const Json&) = delete;

  bool IsObject() const { return value && json_object_is_type(value, json_type_object); }
  // The pointer returned is borrowed from the tree: it is valid while this holder lives and must
  // not be released by the caller. An absent member, a JSON null and a value of another type all
  // give nullptr, which is how the Read methods come to leave their output untouched.
  json_object* Member(const char* key, json_type type) const {
    json_object* member = nullptr;
    if (!IsObject() || !json_object_object_get_ex(value, key, &member)) return nullptr;
    return json_object_is_type(member, type) ? member : nullptr;
  }
  void ReadString(const char* key, std::string* out) const {
    if (json_object* member = Member(key, json_type_string)) out->assign(json_object_get_string(member));
  }
  void ReadBool(const char* key, bool* out) const {
    if (json_object* member = Member(key, json_type_boolean)) *out = json_object_get_boolean(member);
  }
  // Takes JSON integers and nothing that merely looks like one: 5 is stored, while "5" and 5.0 are
  // ignored. The value is read as 64 bits and then narrowed to the field's type.
  template <typename T>
  void ReadInt(const char* key, T* out) const {
    if (json_object* member = Member(key, json_type_int)) *out = static_cast<T>(json_object_get_int64(member));
  }
  // Adding hands the new member's reference to the tree, so releasing `value` releases it too and
  // it must not be put separately.
  void Set(const char* key, json_object* member) { json_object_object_add(value, key, member); }
  void Set(const char* key, const std::string& text) {
    // Passing the length keeps bytes after an embedded NUL, which a C string would lose.
    Set(key, json_object_new_string_len(text.data(), static_cast<int>(text.size())));
  }
  void SetInt(const char* key, int64_t number) { Set(key, json_object_new_int64(number)); }
  void SetBool(const char* key, bool flag) { Set(key, json_object_new_boolean(flag)); }
  std::string Text() const {
    // Plain output has no spaces, and the second flag keeps "/" from becoming "\/", so paths read
    // as they were built. The characters belong to the tree and are copied into the returned
    // string before the holder releases it.
    return json_object_to_json_string_ext(value, JSON_C_TO_STRING_PLAIN | JSON_C_TO_STRING_NOSLASHESCAPE);
  }

  json_object* value;
};

}  // namespace

bool IsObject(const std::string& text) { return Json(text).IsObject(); }

std::string Loop(const FakeLoop& loop, const std::string& ownerName) {
  Json json;
  json.SetInt("id", loop.id);
  json.Set("name", loop.name);
  json.Set("type", loop.type);
  json.Set("description", loop.description);
  json.SetInt("creationdate", loop.creationDate);
  json.Set("tags", loop.tags);
  json.SetBool("public", loop.isPublic);
  json.SetBool("collaborative", loop.collaborative);
  json.SetBool("shareable", loop.shareable);
  json.SetBool("commentable", loop.commentable);
  json.SetInt("maxframes", loop.maxFrames);
  json.Set("owner", ownerName);
  return json.Text();
}

// Works as a partial update: {"name":"A"} changes the name and keeps the rest of `loop`. The id,
// type, creation date, owner and ticket are not read, so a client's values for them have no
// effect.
bool ReadLoop(const std::string& text, FakeLoop* loop) {
  Json json(text);
  if (!json.IsObject()) return false;
  json.ReadString("name", &loop->name);
  json.ReadString("description", &loop->description);
  json.ReadString("tags", &loop->tags);
  json.ReadBool("public", &loop->isPublic);
  json.ReadBool("collaborative", &loop->collaborative);
  json.ReadBool("shareable", &loop->shareable);
  json.ReadBool("commentable", &loop->commentable);
  json.ReadInt("maxframes", &loop->maxFrames);
  return true;
}

std::string Frame(const FakeFrame& frame, uint32_t viewer) {
  Json json;
  json.SetInt("id", frame.id);
  json.SetInt("order", frame.order);
  json.Set("caption", frame.caption);
  json.Set("click", frame.click);
  json.SetBool("saveflag", frame.saveFlag);
  json.SetInt("expiration", frame.expiration);
  json.SetInt("posteddate", frame.postedDate);
  json.SetBool("myframe", frame.poster == viewer);
  json.Set("author", frame.author);
  json.SetInt("rotation", frame.rotation);
  // The path is built for the viewer, not the poster: viewer 7, loop 3 and photo 12 give
  // "/clients/7/loops/3/frames/12/thumb". The same photo therefore has different links for
  // different viewers.
  std::string path = "/clients/" + std::to_string(viewer) + "/loops/" + std::to_string(frame.loopId) + "/frames/" +
                     std::to_string(frame.id);
  json.Set("thumb", path + "/thumb");
  json.Set("image", path + "/image");
  return json.Text();
}

bool ReadFrame(const std::string& text, FakeFrame* frame) {
  Json json(text);
  if (!json.IsObject()) return false;
  // The photo's id, loop and poster are not read from the text, so the caller's values for them
  // stand.
  json.ReadInt("order", &frame->order);
  json.ReadString("caption", &frame->caption);
  json.ReadString("click", &frame->click);
  json.ReadString("author", &frame->author);
  json.ReadInt("rotation", &frame->rotation);
  // The client writes the rotation as unsigned 32 bits.
  frame->rotation = static_cast<int32_t>(static_cast<uint32_t>(frame->rotation));
  return true;
}

std::string Comment(const FakeComment& comment) {
  Json json;
  json.SetInt("id", comment.id);
  json.SetInt("frame", comment.frameId);
  json.Set("text", comment.text);
  json.Set("author", comment.author);
  json.SetInt("date", comment.date);
  return json.Text();
}

bool ReadComment(const std::string& text, FakeComment* comment) {
  Json json(text);
  if (!json.IsObject()) return false;
  json.ReadInt("frame", &comment->frameId);
  json.ReadString("text", &comment->text);
  return true;
}

std::string Member(const FakeMember& member) {
  Json json;
  json.SetInt("id", member.id);
  json.SetInt("date", member.date);
  json.Set("name", member.name);
  return json.Text();
}

std::string Error(int code, const std::string& reason, const std::string& detail) {
  Json error;
  error.SetInt("code", code);
  error.Set("reason", reason);
  error.Set("detail", detail);
  return error.Text();
}

std::string Ticket(const std::string& ticket) {
  Json json;
  json.Set("ticket", ticket);
  return json.Text();
}

std::string ReadTicket(const std::string& text) {
  std::string ticket;
  // The temporary holder lives to the end of this statement, by which time the text is copied.
  // Malformed text or a missing ticket gives an empty string.
  Json(text).ReadString("ticket", &ticket);
  return ticket;
}

std::string StringArray(const std::vector<std::string>& texts) {
  // Parsing "[]" yields an array root, where the default constructor would make an object.
  // Elements go in through json-c directly because Set works on objects, and the array takes
  // ownership of them.
  Json list(std::string("[]"));
  for (const auto& text : texts) json_object_array_add(list.value, json_object_new_string(text.c_str()));
  return list.Text();
}

std::string IdArray(uint32_t id) { return "[{\"id\":" + std::to_string(id) + "}]"; }

std::string Notification(const std::string& type, const std::string& path, const std::string& dataJson) {
  // `type` and `path` go in without escaping, so they must hold no quotes, backslashes or control
  // characters. Empty `dataJson` leaves the "data" member out altogether; "{}" ends the text with
  // ,"data":{}}.
  std::string text = "{\"type\":\"" + type + "\",\"path\":\"" + path + "\",\"visible\":true";
  if (!dataJson.empty()) text += ",\"data\":" + dataJson;
  return text + "}";
}

}  // namespace fakejson
}  // namespace zbtest
