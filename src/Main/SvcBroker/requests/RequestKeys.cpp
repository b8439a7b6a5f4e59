/*
 * Builds the text keys of requests from fixed stems and decimal ids, and the patterns that find
 * such keys again. Key builders and pattern builders share the same stems and prefix helpers, so a
 * changed stem reaches both, while a changed id order has to be carried through both by hand. The
 * restored forms put one more stem before a live key. Nothing is kept between calls.
 */
#include "requests/RequestKeys.h"

#include "base/LoggableSecret.h"

namespace {

constexpr char kCreateLoop[] = "/LoopItem/CreateLoop/";
constexpr char kUpdateLoop[] = "/LoopItem/UpdateLoop/";
constexpr char kRemoveLoop[] = "/LoopItem/RemoveLoop/";
constexpr char kSubscribeLoop[] = "/SubscribeLoop/";
constexpr char kCreateFrame[] = "/FrameItem/CreateFrame/";
constexpr char kSetFrameImage[] = "/FrameItem/SetFrameImage/";
constexpr char kUpdateFrame[] = "/FrameItem/UpdateFrame/";
constexpr char kRemoveFrame[] = "/FrameItem/RemoveFrame/";
constexpr char kSetThumbnailImage[] = "/FrameItem/SetThumbnailImage/";
constexpr char kCreateComment[] = "/CommentItem/CreateComment/";
constexpr char kRemoveComment[] = "/CommentItem/RemoveComment/";
constexpr char kRemoveSubscriber[] = "/Subscriber/Remove";
constexpr char kSetUserProfile[] = "/UserProfile/Set";
constexpr char kReportAbuse[] = "/ReportAbuse";
constexpr char kServerIds[] = "/Server";

std::string Id(ULONG id) { return std::to_string(id); }

// "<stem><loop>/": the beginning of every key of the loop of this kind.
std::string LoopPrefix(const char* stem, ULONG loopId) { return stem + Id(loopId) + "/"; }

// "<stem><loop>/<frame>/": the beginning of every key of the frame.
std::string FramePrefix(const char* stem, ULONG loopId, ULONG frameId) {
  // The closing slash ends the frame id, so the prefix for frame 3 does not also take in frame 31.
  return LoopPrefix(stem, loopId) + Id(frameId) + "/";
}

// Starting rfind at 0 lets it match only at the very beginning, so a long key is not searched
// through.
bool StartsWith(const std::string& text, const char* prefix) { return text.rfind(prefix, 0) == 0; }

}  // namespace

std::string CreateLoopKey(ULONG loopId) { return kCreateLoop + Id(loopId); }
std::string UpdateLoopKey(ULONG loopId) { return kUpdateLoop + Id(loopId); }
std::string RemoveLoopKey(ULONG loopId) { return kRemoveLoop + Id(loopId); }
std::string SubscribeLoopKey(const std::string& ticket) { return kSubscribeLoop + ticket; }

std::string CreateFrameKey(ULONG loopId, ULONG frameId) { return LoopPrefix(kCreateFrame, loopId) + Id(frameId); }
std::string SetFrameImageKey(ULONG loopId, ULONG frameId) { return LoopPrefix(kSetFrameImage, loopId) + Id(frameId); }
std::string UpdateFrameKey(ULONG loopId, ULONG frameId) { return LoopPrefix(kUpdateFrame, loopId) + Id(frameId); }
std::string RemoveFrameKey(ULONG loopId, ULONG frameId) { return LoopPrefix(kRemoveFrame, loopId) + Id(frameId); }
std::string SetThumbnailImageKey(ULONG loopId, ULONG frameId) {
  return LoopPrefix(kSetThumbnailImage, loopId) + Id(frameId);
}

// The loop and frame come before the comment so that both the loop's and the frame's prefix
// patterns find this key.
std::string CreateCommentKey(ULONG loopId, ULONG frameId, ULONG commentId) {
  return FramePrefix(kCreateComment, loopId, frameId) + Id(commentId);
}
std::string RemoveCommentKey(ULONG commentId) { return kRemoveComment + Id(commentId); }
std::string RemoveSubscriberKey(ULONG loopId, ULONG memberId) {
  return LoopPrefix(kRemoveSubscriber, loopId) + Id(memberId);
}

// The live key brings its own leading slash, so the added stem ends without one: server loop 5
// gives "/Server/LoopItem/RemoveLoop/5".
std::string RestoredRemoveLoopKey(ULONG serverLoopId) { return kServerIds + RemoveLoopKey(serverLoopId); }
std::string RestoredRemoveFrameKey(ULONG serverLoopId, ULONG serverFrameId) {
  return kServerIds + RemoveFrameKey(serverLoopId, serverFrameId);
}
std::string RestoredRemoveCommentKey(ULONG serverCommentId) { return kServerIds + RemoveCommentKey(serverCommentId); }
std::string RestoredRemoveSubscriberKey(ULONG serverLoopId, ULONG serverMemberId) {
  return kServerIds + RemoveSubscriberKey(serverLoopId, serverMemberId);
}

std::string SetUserProfileKey() { return kSetUserProfile; }
std::string ReportAbuseKey() { return kReportAbuse; }
std::string UnkeyedRequestKey() { return std::string(); }

std::vector<RequestKeyPattern> LoopRequestPatterns(ULONG loopId) {
  // The first two keys end with the loop id and must match whole: taken as a beginning,
  // "/LoopItem/UpdateLoop/1" would also match loop 12. The others go on after the loop id, and the
  // slash that LoopPrefix adds keeps loop 1 apart from loop 12.
  return {
      {UpdateLoopKey(loopId), true},
      {RemoveLoopKey(loopId), true},
      {LoopPrefix(kCreateFrame, loopId), false},
      {LoopPrefix(kSetThumbnailImage, loopId), false},
      {LoopPrefix(kSetFrameImage, loopId), false},
      {LoopPrefix(kUpdateFrame, loopId), false},
      {LoopPrefix(kRemoveFrame, loopId), false},
      {LoopPrefix(kCreateComment, loopId), false},
  };
}

std::vector<RequestKeyPattern> FrameRequestPatterns(ULONG loopId, ULONG frameId) {
  // Update and removal end with the frame id, so they are exact for the same reason; comment keys
  // continue with the comment id and are found by their beginning.
  return {
      {UpdateFrameKey(loopId, frameId), true},
      {RemoveFrameKey(loopId, frameId), true},
      {FramePrefix(kCreateComment, loopId, frameId), false},
  };
}

std::string LoggableRequestKey(const std::string& key) {
  if (!IsSubscribeLoopKey(key)) return key;
  // sizeof counts the terminating zero, hence the 1 taken off: 16 - 1 = 15 characters, up to and
  // including the second slash. What follows is the ticket alone.
  const std::string::size_type stemLength = sizeof kSubscribeLoop - 1;
  return key.substr(0, stemLength) + LoggableSecret(key.substr(stemLength));
}

bool IsSubscribeLoopKey(const std::string& key) { return StartsWith(key, kSubscribeLoop); }
