/*
 * Builds resource paths by nesting: the client path is the prefix of the loop path, which is the
 * prefix of frame, comment and subscriber paths, so changing a prefix changes all paths built on
 * it.
 */
#include "protocol/RestPaths.h"

std::string BuildClientPath(ULONG clientId) { return "/clients/" + std::to_string(clientId); }

std::string BuildLoopPath(ULONG clientId, ULONG loopId) {
  return BuildClientPath(clientId) + "/loops/" + std::to_string(loopId);
}

std::string BuildFramePath(ULONG clientId, ULONG loopId, ULONG frameId) {
  return BuildLoopPath(clientId, loopId) + "/frames/" + std::to_string(frameId);
}

std::string BuildCommentPath(ULONG clientId, ULONG loopId, ULONG commentId) {
  return BuildLoopPath(clientId, loopId) + "/comments/" + std::to_string(commentId);
}

std::string BuildSubscriberPath(ULONG clientId, ULONG loopId, ULONG memberId) {
  return BuildLoopPath(clientId, loopId) + "/subscribers/" + std::to_string(memberId);
}

std::string BuildSubscriptionPath(ULONG clientId, ULONG loopId) {
  // Extends the client path, not the loop path: client 3 and loop 7 give
  // /clients/3/subscriptions/7.
  return BuildClientPath(clientId) + "/subscriptions/" + std::to_string(loopId);
}
