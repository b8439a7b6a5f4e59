// The keys replication requests are queued under. A key names the object and
// the operation of a request; the queue replaces a waiting request by a newer
// one with the same key, the loop store asks whether a loop still has
// requests waiting by key, the failure handler drops a failed creation's
// dependants by key prefix, and the stash rebuilds the same keys at start.
// So every key text is built here and nowhere else.
//
// Ids are written in unsigned decimal without padding, separated by "/".
// Plain functions: any thread.
#pragma once

#include <string>
#include <vector>

#include "win32/WinTypes.h"

// "/LoopItem/CreateLoop/<loop>"
std::string CreateLoopKey(ULONG loopId);
// "/LoopItem/UpdateLoop/<loop>"
std::string UpdateLoopKey(ULONG loopId);
// "/LoopItem/RemoveLoop/<loop>": deleting an own loop and leaving a loop alike.
std::string RemoveLoopKey(ULONG loopId);
// "/SubscribeLoop/<ticket>"
std::string SubscribeLoopKey(const std::string& ticket);

// "/FrameItem/CreateFrame/<loop>/<frame>"; also the key under which the
// notification poll merges the notifications of one new photo.
std::string CreateFrameKey(ULONG loopId, ULONG frameId);
// "/FrameItem/SetFrameImage/<loop>/<frame>"
std::string SetFrameImageKey(ULONG loopId, ULONG frameId);
// "/FrameItem/UpdateFrame/<loop>/<frame>"
std::string UpdateFrameKey(ULONG loopId, ULONG frameId);
// "/FrameItem/RemoveFrame/<loop>/<frame>"
std::string RemoveFrameKey(ULONG loopId, ULONG frameId);
// "/FrameItem/SetThumbnailImage/<loop>/<frame>"
std::string SetThumbnailImageKey(ULONG loopId, ULONG frameId);

// "/CommentItem/CreateComment/<loop>/<frame>/<comment>"
std::string CreateCommentKey(ULONG loopId, ULONG frameId, ULONG commentId);
// "/CommentItem/RemoveComment/<comment>"
std::string RemoveCommentKey(ULONG commentId);
// "/Subscriber/Remove<loop>/<member>": no "/" after "Remove", as keys already
// stashed by users have it.
std::string RemoveSubscriberKey(ULONG loopId, ULONG memberId);

// The removals rebuilt from the stash, whose rows keep only the service's
// ids: "/Server" before the live form written with those ids
// ("/Server/LoopItem/RemoveLoop/<server loop>",
// "/Server/FrameItem/RemoveFrame/<server loop>/<server frame>",
// "/Server/CommentItem/RemoveComment/<server comment>",
// "/Server/Subscriber/Remove<server loop>/<server member>"). A server id may
// equal another item's local id, so in the live form a restored removal
// could replace a live request or be dropped with another loop's requests;
// no live key or pattern begins with "/Server".
std::string RestoredRemoveLoopKey(ULONG serverLoopId);
std::string RestoredRemoveFrameKey(ULONG serverLoopId, ULONG serverFrameId);
std::string RestoredRemoveCommentKey(ULONG serverCommentId);
std::string RestoredRemoveSubscriberKey(ULONG serverLoopId, ULONG serverMemberId);

// "/UserProfile/Set" and "/ReportAbuse": one of each waits at most.
std::string SetUserProfileKey();
std::string ReportAbuseKey();

// The empty key of invitations and view counts, which are never replaced,
// found or removed: each one runs.
std::string UnkeyedRequestKey();

// A key to look for: the whole key, or the beginning of keys.
struct RequestKeyPattern {
  std::string text;
  bool exact;
};

// Every request that concerns the loop, in the order they are looked for:
// its update and removal, then each frame and comment request of the loop.
// A loop's creation, comment removals, member removals and subscriptions are
// not among them.
std::vector<RequestKeyPattern> LoopRequestPatterns(ULONG loopId);
// The requests that depend on a frame's creation: its update, its removal and
// the comments created on it (not its images).
std::vector<RequestKeyPattern> FrameRequestPatterns(ULONG loopId, ULONG frameId);

// The key as log lines show it: a subscription's join ticket is a secret
// that admits anyone to the loop, so only its first 4 characters appear.
std::string LoggableRequestKey(const std::string& key);

// Whether the key is that of a subscription (the replication thread polls
// for notifications right after one).
bool IsSubscribeLoopKey(const std::string& key);
