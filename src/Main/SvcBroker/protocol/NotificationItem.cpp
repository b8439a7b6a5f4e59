#include "protocol/NotificationItem.h"

#include <algorithm>
#include <cctype>
#include <climits>
#include <new>
#include <stdexcept>
#include <string_view>
#include <vector>

#include "base/ProcessLogger.h"
#include "model/CommentItem.h"
#include "model/FrameItem.h"
#include "model/LoopItem.h"
#include "model/Subscriber.h"
#include "protocol/JsonCodec.h"
#include "protocol/JsonItemCodec.h"
#include "protocol/SessionException.h"

namespace {

std::string JsonText(json_object* value) {
  if (value == nullptr) return std::string();
  size_t length = 0;
  const char* text =
      json_object_to_json_string_length(value, JSON_C_TO_STRING_PLAIN | JSON_C_TO_STRING_NOSLASHESCAPE, &length);
  return std::string(text, length);
}

}  // namespace

CNotificationItem::CNotificationItem(ENotificationKind kind, ULONG loopId, ULONG itemId, bool visible,
                                     json_object* data)
    : m_kind(kind), m_loopId(loopId), m_itemId(itemId), m_visible(visible), m_data(JsonText(data)) {}

JsonValuePtr CNotificationItem::GetData() const {
  JsonValuePtr value;
  // The text is json-c's own writing of a value it parsed.
  if (!m_data.empty()) JsonParse(m_data, &value);
  return value;
}

void CNotificationItem::GetLoopItem(CLoopItem& loop) const {
  const JsonValuePtr value = GetData();
  json_object* data = value.get();
  // A loop's data may come as a list of one; an empty list has no loop.
  if (json_object_is_type(data, json_type_array)) data = json_object_array_get_idx(data, 0);
  DecodeLoop(loop, data);
}

void CNotificationItem::GetFrameItem(CFrameItem& frame) const {
  const JsonValuePtr data = GetData();
  if (m_kind == NotificationFrameUpdate) {
    DecodeFrame(frame, data.get());
    return;
  }
  // Any other change describes the frame whole: what the data leaves out
  // takes a new frame's value, not the caller's.
  CFrameItem decoded;
  DecodeFrame(decoded, data.get());
  frame.Reset();
  frame.Assign(decoded);
}

void CNotificationItem::GetCommentItem(CCommentItem& comment) const { DecodeComment(comment, GetData().get()); }

void CNotificationItem::GetSubscriber(CSubscriber& member) const { DecodeSubscriber(member, GetData().get()); }

EUpdateType ParseUpdateType(const std::string& type) {
  if (type == "add") return UpdateAdd;
  if (type == "update") return UpdateUpdate;
  if (type == "delete") return UpdateDelete;
  ThrowProtocolError("A notification was received without a valid update type.");
}

namespace {

// The non-empty segments of a path, read one at a time.
class PathSegments {
 public:
  explicit PathSegments(std::string_view path) : m_rest(path) {}

  // The next segment; false when there is none.
  bool Next(std::string_view* segment) {
    while (!m_rest.empty() && m_rest.front() == '/') m_rest.remove_prefix(1);
    if (m_rest.empty()) return false;
    const size_t end = m_rest.find('/');
    *segment = m_rest.substr(0, end);
    m_rest.remove_prefix(end == std::string_view::npos ? m_rest.size() : end);
    return true;
  }

 private:
  std::string_view m_rest;
};

// An id segment: unsigned decimal digits only, within 32 bits. Anything else
// is not a protocol error but a failed conversion, which callers tell apart.
ULONG ReadId(std::string_view segment) {
  uint64_t value = 0;
  for (char c : segment) {
    if (c < '0' || c > '9') {
      throw std::invalid_argument("not an unsigned decimal id: " + std::string(segment));
    }
    value = value * 10 + static_cast<uint64_t>(c - '0');
    if (value > 0xFFFFFFFFull) {
      throw std::invalid_argument("id beyond 32 bits: " + std::string(segment));
    }
  }
  return static_cast<ULONG>(value);
}

ENotificationKind ParseFramePath(EUpdateType updateType, PathSegments& segments, ULONG& frameId) {
  std::string_view segment;
  if (!segments.Next(&segment)) {
    switch (updateType) {
      case UpdateAdd:
        return NotificationFrameAdd;
      case UpdateUpdate:
        return NotificationFrameUpdate;
      default:
        return NotificationFrameRemove;
    }
  }
  frameId = ReadId(segment);
  if (!segments.Next(&segment)) {
    ThrowProtocolError("A notification was received without a frame suffix.");
  }
  if (segment == "image") return NotificationFrameImage;
  if (segment == "thumb") return NotificationFrameThumb;
  ThrowProtocolError("A notification was received without a valid frame suffix.");
}

ENotificationKind ParseLoopPath(EUpdateType updateType, PathSegments& segments, ULONG& loopId, ULONG& frameId) {
  std::string_view segment;
  if (!segments.Next(&segment)) {
    ThrowProtocolError("A notification was received without a loops suffix.");
  }
  loopId = ReadId(segment);
  if (!segments.Next(&segment)) {
    ThrowProtocolError("A notification was received without a loop suffix.");
  }
  const bool add = updateType == UpdateAdd;
  if (segment == "info") return NotificationLoopInfo;
  if (segment == "subscribers") return add ? NotificationSubscriberAdd : NotificationSubscriberRemove;
  if (segment == "comments") return add ? NotificationCommentAdd : NotificationCommentRemove;
  if (segment == "frames") return ParseFramePath(updateType, segments, frameId);
  ThrowProtocolError("A notification was received without a valid loop suffix.");
}

// Kinds whose data is an array with one element per changed item.
bool IsListKind(ENotificationKind kind) {
  switch (kind) {
    case NotificationSubscriptionAdd:
    case NotificationSubscriptionRemove:
    case NotificationCommentAdd:
    case NotificationCommentRemove:
    case NotificationSubscriberAdd:
    case NotificationSubscriberRemove:
    case NotificationFrameAdd:
    case NotificationFrameRemove:
    case NotificationFrameUpdate:
    case NotificationOwnership:
      return true;
    default:
      return false;
  }
}

// One element that cannot be read is left out: a newer service may send
// kinds this client does not know, and the others must still be applied.
void SkipNotification(size_t index, const std::string& reason) {
  GetProcessLogger()->Warning("Skipping notification %zu: %s", index, reason.c_str());
}

}  // namespace

ENotificationKind ParseNotificationPath(EUpdateType updateType, const std::string& path, ULONG& clientId, ULONG& loopId,
                                        ULONG& frameId) {
  clientId = loopId = frameId = 0;
  PathSegments segments(path);
  std::string_view segment;
  if (!segments.Next(&segment)) {
    ThrowProtocolError("A notification was received that is empty.");
  }
  if (segment != "clients") {
    ThrowProtocolError("A notification was received without a clients prefix.");
  }
  if (!segments.Next(&segment)) {
    ThrowProtocolError("A notification was received without a clients suffix.");
  }
  clientId = ReadId(segment);
  if (!segments.Next(&segment)) return NotificationClient;
  if (segment == "subscriptions") {
    return updateType == UpdateAdd ? NotificationSubscriptionAdd : NotificationSubscriptionRemove;
  }
  if (segment == "ownerships") return NotificationOwnership;
  if (segment == "messages") return NotificationMessages;
  if (segment == "settings") return NotificationSettings;
  if (segment == "loops") return ParseLoopPath(updateType, segments, loopId, frameId);
  ThrowProtocolError("A notification was received without a client suffix.");
}

namespace {

// The items of one element of the list, appended to `items`; throws the
// protocol error, or std::invalid_argument for an id that is no number, when
// the element cannot be read, and then appends nothing.
void ParseNotification(json_object* notification, NotificationList& items) {
  const std::string type = JsonGetString("type", notification, "invalid");
  const std::string path = JsonGetString("path", notification, "invalid");
  const bool visible = JsonGetBool("visible", notification, true);
  ULONG clientId = 0, loopId = 0, frameId = 0;
  const ENotificationKind kind = ParseNotificationPath(ParseUpdateType(type), path, clientId, loopId, frameId);
  // A member holding the JSON null counts as no data.
  json_object* data = nullptr;
  json_object_object_get_ex(notification, "data", &data);

  if (!data || !IsListKind(kind)) {
    items.push_back(std::make_shared<CNotificationItem>(kind, loopId, frameId, visible, data));
    return;
  }
  if (!json_object_is_type(data, json_type_array)) {
    ThrowProtocolError("A notification was received without an array type.");
  }
  const size_t elements = json_object_array_length(data);
  for (size_t e = 0; e < elements; ++e) {
    json_object* element = json_object_array_get_idx(data, e);
    const ULONG itemId = static_cast<ULONG>(JsonGetInt("id", element, 0));
    items.push_back(std::make_shared<CNotificationItem>(kind, loopId, itemId, visible, element));
  }
}

}  // namespace

namespace {

// The elements of a JSON array text, parsed one at a time with json-c's own
// grammar: the tokener stops at the end of each element, and only the
// commas and brackets between elements are read here.
class CJsonArrayReader {
 public:
  // False when `text` does not start (after blanks) with an array.
  explicit CJsonArrayReader(const std::string& text)
      : m_at(text.c_str()), m_end(text.c_str() + std::char_traits<char>::length(text.c_str())) {
    SkipBlanks();
    m_isArray = m_at < m_end && *m_at == '[';
    if (m_isArray) ++m_at;
  }
  CJsonArrayReader(const CJsonArrayReader&) = delete;
  CJsonArrayReader& operator=(const CJsonArrayReader&) = delete;
  ~CJsonArrayReader() {
    if (m_tokener != nullptr) json_tokener_free(m_tokener);
  }

  bool IsArray() const { return m_isArray; }

  // The next element in `*element` (null for the JSON null); false at the
  // end of the array. Throws `error` when the text is not JSON.
  bool Next(JsonValuePtr* element, const char* error) {
    SkipBlanks();
    if (m_count == 0 && m_at < m_end && *m_at == ']') return false;
    if (m_count > 0) {
      if (m_at < m_end && *m_at == ']') return false;
      if (m_at >= m_end || *m_at != ',') ThrowProtocolError(error);
      ++m_at;
      SkipBlanks();
    }
    if (m_tokener == nullptr) m_tokener = json_tokener_new();
    if (m_tokener == nullptr) throw std::bad_alloc();
    json_tokener_reset(m_tokener);
    const int left = static_cast<int>(std::min<size_t>(static_cast<size_t>(m_end - m_at), INT_MAX));
    element->reset(json_tokener_parse_ex(m_tokener, m_at, left));
    if (json_tokener_get_error(m_tokener) != json_tokener_success) ThrowProtocolError(error);
    m_at += json_tokener_get_parse_end(m_tokener);
    ++m_count;
    return true;
  }

 private:
  void SkipBlanks() {
    while (m_at < m_end && std::isspace(static_cast<unsigned char>(*m_at))) ++m_at;
  }

  const char* m_at;
  const char* const m_end;  // json-c reads a text up to its first zero byte
  bool m_isArray = false;
  size_t m_count = 0;
  json_tokener* m_tokener = nullptr;
};

}  // namespace

void ParseNotifications(const std::string& text, NotificationList& items) {
  static const char kNotJson[] = "A set of notifications were received with an incorrect parse structure.";
  static const char kNotArray[] = "A set of notifications were received without an array type.";
  CJsonArrayReader reader(text);
  if (!reader.IsArray()) {
    JsonValuePtr value;
    ThrowProtocolError(JsonParse(text, &value) ? kNotArray : kNotJson);
  }
  // The items reach the caller only when the whole text has been read.
  NotificationList read;
  JsonValuePtr element;
  for (size_t i = 0; reader.Next(&element, kNotJson); ++i) {
    NotificationList parsed;
    try {
      ParseNotification(element.get(), parsed);
    } catch (const CSessionException& e) {
      SkipNotification(i, e.GetMessage());
      continue;
    } catch (const std::invalid_argument& e) {
      SkipNotification(i, e.what());
      continue;
    }
    read.splice(read.end(), parsed);
  }
  items.splice(items.end(), read);
}
