// CNotificationItem: one change the service reports in its notification list
// (a resource path, an update type and possibly the item's new state), and
// the grammar that turns the path and the type into a kind.
//
// Items are made by ParseNotifications, held by shared pointer and read by
// one thread at a time. An item keeps its data as compact JSON text and
// parses it when a decoder asks: a parsed value costs json-c ten to twenty
// times its text, and a poll holds every item of its answer at once.
#pragma once

#include <json-c/json.h>

#include <list>
#include <memory>
#include <string>

#include "protocol/JsonCodec.h"
#include "win32/WinTypes.h"

class CLoopItem;
class CFrameItem;
class CCommentItem;
class CSubscriber;

// What a notification is about. Each value stands for a resource path (and,
// for some, the update type); they are compared by the notification handlers.
enum ENotificationKind : int32_t {
  NotificationClient = 0,              // clients/{c}
  NotificationMessages = 1,            // clients/{c}/messages
  NotificationSettings = 2,            // clients/{c}/settings
  NotificationSubscriptionAdd = 3,     // clients/{c}/subscriptions, add
  NotificationSubscriptionRemove = 4,  // clients/{c}/subscriptions, update or delete
  NotificationLoopInfo = 5,            // clients/{c}/loops/{l}/info
  NotificationCommentAdd = 6,          // .../loops/{l}/comments, add
  NotificationCommentRemove = 7,       // .../loops/{l}/comments, update or delete
  NotificationSubscriberAdd = 8,       // .../loops/{l}/subscribers, add
  NotificationSubscriberRemove = 9,    // .../loops/{l}/subscribers, update or delete
  NotificationFrameAdd = 10,           // .../loops/{l}/frames, add
  NotificationFrameRemove = 11,        // .../loops/{l}/frames, delete
  NotificationFrameUpdate = 12,        // .../loops/{l}/frames, update
  NotificationFrameImage = 13,         // .../loops/{l}/frames/{f}/image
  NotificationFrameThumb = 14,         // .../loops/{l}/frames/{f}/thumb
  NotificationOwnership = 15,          // clients/{c}/ownerships
};

// The update types of the service's notification texts.
enum EUpdateType : int32_t { UpdateAdd = 0, UpdateUpdate = 1, UpdateDelete = 2 };

class CNotificationItem {
 public:
  // Keeps `data` (which may be null) as its JSON text.
  CNotificationItem(ENotificationKind kind, ULONG loopId, ULONG itemId, bool visible, json_object* data);
  CNotificationItem(const CNotificationItem&) = delete;
  CNotificationItem& operator=(const CNotificationItem&) = delete;

  ENotificationKind GetKind() const { return m_kind; }
  // The server's loop id from the path; 0 when the path names none.
  ULONG GetLoopId() const { return m_loopId; }
  // The "id" of the data element for list kinds, else the frame id of the
  // path, else 0.
  ULONG GetItemId() const { return m_itemId; }
  bool IsVisible() const { return m_visible; }
  bool HasData() const { return !m_data.empty(); }
  // The data, parsed afresh for the caller; null when there is none.
  JsonValuePtr GetData() const;

  // Decoders of the data into the caller's item. Each throws the protocol
  // error of its item when the data is no JSON object.
  // The loop's current values are the defaults; an array gives its first
  // element.
  void GetLoopItem(CLoopItem& loop) const;
  // For NotificationFrameUpdate the frame's current values are the defaults,
  // for every other kind those of a new frame.
  void GetFrameItem(CFrameItem& frame) const;
  void GetCommentItem(CCommentItem& comment) const;
  void GetSubscriber(CSubscriber& member) const;

 private:
  const ENotificationKind m_kind;
  const ULONG m_loopId;
  const ULONG m_itemId;
  const bool m_visible;
  // The data as json-c writes it, without blanks; empty for none.
  const std::string m_data;
};

using NotificationList = std::list<std::shared_ptr<CNotificationItem>>;

// "add", "update" or "delete"; any other text throws the protocol error.
EUpdateType ParseUpdateType(const std::string& type);

// Reads a notification path (empty segments are dropped) and returns its
// kind, with the ids it names (0 for those it does not). Throws the protocol
// error for a path outside the grammar, and std::invalid_argument when an id
// segment is not an unsigned 32-bit decimal number.
ENotificationKind ParseNotificationPath(EUpdateType updateType, const std::string& path, ULONG& clientId, ULONG& loopId,
                                        ULONG& frameId);

// Decodes the notification list answer and appends its items to `items`,
// element by element in answer order. An element that cannot be read (a path
// outside the grammar, an unknown update type, an id that is no number, data
// of the wrong type) is left out with one WARNING naming its index (from 0)
// and the reason, and the others are kept. A text that is not a JSON array
// throws the protocol error and appends nothing.
// The list is read one element at a time, so that no more than one element
// is ever held as parsed JSON, whatever the size of the answer.
void ParseNotifications(const std::string& text, NotificationList& items);
