#include "protocol/NotificationItem.h"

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

CNotificationItem::CNotificationItem(ENotificationKind kind, ULONG loopId, ULONG itemId,
                                     bool visible, json_object* data)
    : m_kind(kind),
      m_loopId(loopId),
      m_itemId(itemId),
      m_visible(visible),
      m_data(data ? json_object_get(data) : nullptr) {}

CNotificationItem::~CNotificationItem() { json_object_put(m_data); }

void CNotificationItem::GetLoopItem(CLoopItem& loop) const {
  json_object* data = m_data;
  // A loop's data may come as a list of one; an empty list has no loop.
  if (json_object_is_type(data, json_type_array)) data = json_object_array_get_idx(data, 0);
  DecodeLoop(loop, data);
}

void CNotificationItem::GetFrameItem(CFrameItem& frame) const {
  if (m_kind == NotificationFrameUpdate) {
    DecodeFrame(frame, m_data);
    return;
  }
  // Any other change describes the frame whole: what the data leaves out
  // takes a new frame's value, not the caller's.
  CFrameItem decoded;
  DecodeFrame(decoded, m_data);
  frame.Reset();
  frame.Assign(decoded);
}

void CNotificationItem::GetCommentItem(CCommentItem& comment) const {
  DecodeComment(comment, m_data);
}

void CNotificationItem::GetSubscriber(CSubscriber& member) const {
  DecodeSubscriber(member, m_data);
}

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
      case UpdateAdd: return NotificationFrameAdd;
      case UpdateUpdate: return NotificationFrameUpdate;
      default: return NotificationFrameRemove;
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

ENotificationKind ParseLoopPath(EUpdateType updateType, PathSegments& segments, ULONG& loopId,
                                ULONG& frameId) {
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

ENotificationKind ParseNotificationPath(EUpdateType updateType, const std::string& path,
                                        ULONG& clientId, ULONG& loopId, ULONG& frameId) {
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

void ParseNotifications(const std::string& text, NotificationList& items) {
  JsonValuePtr list;
  if (!JsonParse(text, &list)) {
    ThrowProtocolError("A set of notifications were received with an incorrect parse structure.");
  }
  if (!json_object_is_type(list.get(), json_type_array)) {
    ThrowProtocolError("A set of notifications were received without an array type.");
  }
  const size_t count = json_object_array_length(list.get());
  for (size_t i = 0; i < count; ++i) {
    NotificationList parsed;
    try {
      ParseNotification(json_object_array_get_idx(list.get(), i), parsed);
    } catch (const CSessionException& e) {
      SkipNotification(i, e.GetMessage());
      continue;
    } catch (const std::invalid_argument& e) {
      SkipNotification(i, e.what());
      continue;
    }
    items.splice(items.end(), parsed);
  }
}
