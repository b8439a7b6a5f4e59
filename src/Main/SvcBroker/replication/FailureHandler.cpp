#include "replication/FailureHandler.h"

#include <memory>
#include <utility>
#include <vector>

#include "base/RegistryKey.h"
#include "base/ServiceException.h"
#include "replication/LocalReplicator.h"
#include "replication/ReplicaManager.h"
#include "requests/MessageText.h"
#include "requests/RequestKeys.h"
#include "res/RegistrySettings.h"
#include "stores/BrokerEvents.h"
#include "stores/StoreSupport.h"
#include "win32/StringTable.h"

using stores::PostBrokerEvent;

namespace {

// String-table texts of the creation messages: the item's part with one
// "%s" for its caption, then the side's part with one "%s" for the reason.
constexpr UINT kLoopCreationText = 151;
constexpr UINT kFrameCreationText = 154;
constexpr UINT kOnServerText = 152;
constexpr UINT kInClientText = 153;
constexpr UINT kFrameLimitText = 155;

// The service's refusal of a frame because its loop is full.
constexpr char kFrameLimitCode[] = "ERR_RQ_FRAME_LIMIT";
// Where the frame-limit message is recorded as shown, in the key the
// player's installation makes; 0 once shown.

// The two forms of a message: the server side failed, or storing the
// service's answer here did. Each has a "%s" for every text from outside.
struct Sides {
  const char* onServer;
  const char* inClient;
};

// The side's form with `values` in its placeholders.
std::string SideMessage(const Sides& sides, bool onServer, const std::vector<std::string>& values) {
  return FillPlaceholders(onServer ? sides.onServer : sides.inClient, values);
}

// A creation's message: the item's text and the side's, filled with the
// caption and the reason.
std::string CreationMessage(UINT itemText, const std::string& caption, const std::string& reason, bool onServer) {
  const std::string text = LoadStringText(itemText) + LoadStringText(onServer ? kOnServerText : kInClientText);
  return FillPlaceholders(text, {caption, reason});
}

}  // namespace

CFailureHandler::CFailureHandler(CReplicaManager* replicaManager) : m_pReplicaManager(replicaManager) {}

void CFailureHandler::NotifyUser(const std::string& text) {
  PostBrokerEvent([text](IBrokerEvents& events) { events.Fire_SystemMessage(text); });
}

// Loops.

void CFailureHandler::CreateLoopFailed(const CLoopItem& loop, const std::string& reason, bool onServer) {
  NotifyUser(CreationMessage(kLoopCreationText, loop.CAPTION, reason, onServer));
  // The loop's other requests could only fail once it is gone. Dropped after
  // the undo, so that the requests of a photo or comment the user added while
  // the loop was being removed go too.
  UndoLoopCreation(loop.LOCAL_ID);
  if (m_pReplicaManager) m_pReplicaManager->RemoveLoopRequests(loop.LOCAL_ID);
}

void CFailureHandler::UpdateLoopFailed(const CLoopItem& loop, const std::string& reason, bool onServer) {
  static constexpr Sides kSides = {"Failed to update the loop '%s' on the server.\r\nReason: %s",
                                   "Failed to update the loop '%s' in the client.\r\nReason: %s"};
  NotifyUser(SideMessage(kSides, onServer, {loop.CAPTION, reason}));
}

void CFailureHandler::RemoveLoopFailed(ULONG, const std::string& reason, bool onServer) {
  static constexpr Sides kSides = {"Failed to delete the loop on the server.\r\nReason: %s",
                                   "Failed to delete the loop in the client.\r\nReason: %s"};
  NotifyUser(SideMessage(kSides, onServer, {reason}));
}

void CFailureHandler::SendInvitationFailed(ULONG, const std::string& reason, bool onServer) {
  static constexpr Sides kSides = {"Server failed to send invitation.\r\nReason: %s",
                                   "Client failed to send invitation.\r\nReason: %s"};
  NotifyUser(SideMessage(kSides, onServer, {reason}));
}

void CFailureHandler::SubscribeLoopFailed(const std::string& ticket, const std::string& reason, bool onServer) {
  static constexpr Sides kSides = {"Server failed to subscribe loop for loop ticket '%s'.\r\nReason: %s",
                                   "Client failed to subscribe loop for loop ticket '%s'.\r\nReason: %s"};
  NotifyUser(SideMessage(kSides, onServer, {ticket, reason}));
}

// Frames.

void CFailureHandler::CreateFrameFailed(const CFrameItem& frame, const std::string& reason, bool onServer) {
  // Only the service's own reason says the loop is full: a caption naming
  // the code is the user's text, and gets the ordinary message.
  if (reason.find(kFrameLimitCode) != std::string::npos) {
    ShowFrameLimitOnce();
  } else {
    NotifyUser(CreationMessage(kFrameCreationText, frame.CAPTION, reason, onServer));
  }
  // The photo that did not fit goes too: the service will never have it,
  // so neither its images nor anything else of it can be sent.
  DropFrameRequests(frame.LOOP_ID, frame.LOCAL_ID);
  UndoFrameCreation(frame.LOOP_ID, frame.LOCAL_ID);
}

void CFailureHandler::UpdateFrameFailed(const CFrameItem& frame, const std::string& reason, bool onServer) {
  static constexpr Sides kSides = {"Failed to update the frame '%s' on the server.\r\nReason: %s",
                                   "Failed to update the frame '%s' in the client.\r\nReason: %s"};
  NotifyUser(SideMessage(kSides, onServer, {frame.CAPTION, reason}));
}

void CFailureHandler::SetThumbnailImageFailed(ULONG, ULONG, const std::string& reason, bool onServer) {
  static constexpr Sides kSides = {"Failed to set thumbnail image for frame on the server.\r\nReason: %s",
                                   "Failed to set thumbnail image for frame in the client.\r\nReason: %s"};
  NotifyUser(SideMessage(kSides, onServer, {reason}));
}

void CFailureHandler::SetFrameImageFailed(ULONG, ULONG, const std::string& reason, bool onServer) {
  static constexpr Sides kSides = {"Failed to set frame image for frame on the server.\r\nReason: %s",
                                   "Failed to set frame image for frame in the client.\r\nReason: %s"};
  NotifyUser(SideMessage(kSides, onServer, {reason}));
}

void CFailureHandler::RemoveFrameFailed(ULONG, ULONG, const std::string& reason, bool onServer) {
  static constexpr Sides kSides = {"Failed to delete frame on the server.\r\nReason: %s",
                                   "Failed to delete frame in the client.\r\nReason: %s"};
  NotifyUser(SideMessage(kSides, onServer, {reason}));
}

void CFailureHandler::IncrementViewCount(ULONG, ULONG, const std::string&, bool) {
  // A view that was not counted is not worth the user's attention.
}

// Comments and members.

void CFailureHandler::CreateCommentFailed(const CCommentItem& comment, const std::string& reason, bool onServer) {
  static constexpr Sides kSides = {"Failed to create comment on the server.\r\nReason: %s",
                                   "Failed to create comment in the client.\r\nReason: %s"};
  NotifyUser(SideMessage(kSides, onServer, {reason}));
  UndoCommentCreation(comment);
}

void CFailureHandler::RemoveCommentFailed(ULONG, ULONG, const std::string& reason, bool onServer) {
  static constexpr Sides kSides = {"Failed to delete comment on the server.\r\nReason: %s",
                                   "Failed to delete comment in the client.\r\nReason: %s"};
  NotifyUser(SideMessage(kSides, onServer, {reason}));
}

void CFailureHandler::RemoveSubscriberFailed(ULONG, ULONG, const std::string& reason, bool onServer) {
  static constexpr Sides kSides = {"Failed to remove subscriber on the server.\r\nReason: %s",
                                   "Failed to remove subscriber in the client.\r\nReason: %s"};
  NotifyUser(SideMessage(kSides, onServer, {reason}));
}

// The undos.

void CFailureHandler::DropFrameRequests(ULONG loopId, ULONG frameId) {
  if (!m_pReplicaManager) return;
  m_pReplicaManager->RemoveFrameRequests(loopId, frameId);
  m_pReplicaManager->RemoveRequests(SetFrameImageKey(loopId, frameId), true);
  m_pReplicaManager->RemoveRequests(SetThumbnailImageKey(loopId, frameId), true);
}

void CFailureHandler::UndoLoopCreation(ULONG loopId) {
  try {
    // Read first: the event carries the flag of the loop as it was stored.
    auto stored = std::make_shared<CLoopItem>();
    m_loops.GetLoopById(loopId, stored);
    m_loops.RemoveLoop(loopId, false);
    const BOOL nowPlaying = stores::AsBool(stored->NOW_PLAYING);
    PostBrokerEvent([loopId, nowPlaying](IBrokerEvents& events) { events.Fire_LoopRemoved(loopId, nowPlaying); });
  } catch (const CServiceException&) {
    // The user has been told; a loop that is gone already needs no undo.
  }
}

void CFailureHandler::UndoFrameCreation(ULONG loopId, ULONG frameId) {
  try {
    CLocalReplicator::RemoveFrameAndPost(loopId, frameId);
  } catch (const CServiceException&) {
    // As for a loop: told already, and a frame that is gone needs no undo.
  }
}

void CFailureHandler::UndoCommentCreation(const CCommentItem& comment) {
  try {
    CLocalReplicator::RemoveCommentAndPost(comment.LOOP_ID, comment.FRAME_ID, comment.LOCAL_ID);
  } catch (const CServiceException&) {
    // As for a loop: told already, and a comment that is gone needs no undo.
  }
}

void CFailureHandler::ShowFrameLimitOnce() {
  CRegistryKey key;
  if (!key.Open(HKEY_CURRENT_USER, kGeneralSettingsKey, KEY_ALL_ACCESS, false)) return;
  if (key.ReadDWORD(kShowFrameLimitValue, 1) == 0) return;
  NotifyUser(LoadStringText(kFrameLimitText));
  key.WriteDWORD(kShowFrameLimitValue, 0);
}
