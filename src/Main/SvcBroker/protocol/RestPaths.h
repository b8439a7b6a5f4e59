// The resource paths of the service's REST interface. {c} is the client id
// the service gave this client; the other ids are the service's own. Ids are
// written in unsigned decimal. Plain functions: any thread.
#pragma once

#include <string>

#include "win32/WinTypes.h"

// "/clients/{c}"
std::string BuildClientPath(ULONG clientId);
// "/clients/{c}/loops/{l}"
std::string BuildLoopPath(ULONG clientId, ULONG loopId);
// "/clients/{c}/loops/{l}/frames/{f}"
std::string BuildFramePath(ULONG clientId, ULONG loopId, ULONG frameId);
// "/clients/{c}/loops/{l}/comments/{id}"
std::string BuildCommentPath(ULONG clientId, ULONG loopId, ULONG commentId);
// "/clients/{c}/loops/{l}/subscribers/{id}"
std::string BuildSubscriberPath(ULONG clientId, ULONG loopId, ULONG memberId);
// "/clients/{c}/subscriptions/{l}"
std::string BuildSubscriptionPath(ULONG clientId, ULONG loopId);
