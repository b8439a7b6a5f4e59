// Feeds one server answer to every decoder: the notification list (and each
// item's decoders), the item answers, the lists and the small answers. A
// decoder may reject the text, with the protocol error or a failed id
// conversion, but must never crash, leak or read out of bounds.
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>

#include "model/CommentItemArray.h"
#include "model/FrameArray.h"
#include "model/LoopItem.h"
#include "model/SubscriberArray.h"
#include "protocol/JsonCodec.h"
#include "protocol/JsonItemCodec.h"
#include "protocol/NotificationItem.h"
#include "protocol/SessionException.h"

namespace {

template <typename Call>
void Tolerate(Call call) {
  try {
    call();
  } catch (const CSessionException&) {
    // The answer was rejected as the protocol requires.
  } catch (const std::invalid_argument&) {
    // An id segment of a notification path that is not a number.
  }
}

void DecodeItems(const CNotificationItem& item) {
  CLoopItem loop;
  CFrameItem frame;
  CCommentItem comment;
  CSubscriber member;
  Tolerate([&] { item.GetLoopItem(loop); });
  Tolerate([&] { item.GetFrameItem(frame); });
  Tolerate([&] { item.GetCommentItem(comment); });
  Tolerate([&] { item.GetSubscriber(member); });
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);

  Tolerate([&] {
    NotificationList items;
    ParseNotifications(text, items);
    for (const auto& item : items) DecodeItems(*item);
  });

  CLoopItem loop;
  CFrameItem frame;
  CCommentItem comment;
  CFrameArray frames;
  CCommentItemArray comments;
  CSubscriberArray members;
  Tolerate([&] { ParseLoop(text, loop); });
  Tolerate([&] { ParseFrame(text, frame); });
  Tolerate([&] { ParseComment(text, comment); });
  Tolerate([&] { ParseFrameArray(text, frames); });
  Tolerate([&] { ParseCommentArray(text, comments); });
  Tolerate([&] { ParseSubscriberArray(text, members); });
  Tolerate([&] { DecodeTicket(text); });
  Tolerate([&] { ParseServerList(text); });
  Tolerate([&] { ParseServerError(text); });
  Tolerate([&] {
    ULONG client, loopId, frameId;
    ParseNotificationPath(UpdateAdd, text, client, loopId, frameId);
  });
  return 0;
}
