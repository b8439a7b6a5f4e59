// CRemoteReplicator: the server side of every replication request, and of the
// few server calls other components make at once (a loop's ticket and web
// link, a frame's image or thumbnail). Its operations take what the stores
// queued (local ids, and the request's own copy of an item), translate the
// local ids into the service's, call the REST client, and write the service's
// answer back into the item for the request's local part to store. An item
// whose ids are lent to a call gets its local ids back on every path out,
// exceptions included: the local and failure parts read the same item.
//
// Several endings are not failures but count the request as done: a change
// to something never uploaded (an id of 0), a photo whose loop or file is
// gone, a failed profile or abuse report, a refused join. Everything else is
// thrown as it comes (CServiceException, CHttpException, the session
// exceptions) for the request's Execute to turn into a status; where an
// operation names a failure line, a CServiceException logs itself and that
// line on the way out.
//
// It owns no state beyond its proxy: the loop and frame stores it looks ids
// up in are stateless, and it writes to them only with replication off.
// They reach the database, and the broker's events, through the installed
// store site. Events are posted to the main thread (PostToMainThread), never
// fired here.
//
// One thread at a time, the proxy's rule: the replication thread for the
// shared instance, a caller's own instance for a call made at once. Store
// look-ups use the calling thread's own connection.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "requests/RemoteReplicatorInterface.h"
#include "stores/FrameManagerImpl.h"
#include "stores/LoopManagerImpl.h"
#include "win32/WinTypes.h"

class CServerProxy;

class CRemoteReplicator final : public IRemoteReplicator {
 public:
  // Fills the stored loop `loopId` (its row, frames, comments and members)
  // from the service at once, whatever its modified date says, and announces
  // it. Throws CServiceException.
  using LoopSynchronizer = std::function<void(ULONG loopId)>;

  // `proxy` (not null) is the REST client on the shared session; the caller
  // connects it before each operation and disconnects it afterwards.
  // `synchronizeLoop` (not empty) fills a loop the user joined that was not
  // stored yet.
  CRemoteReplicator(std::shared_ptr<CServerProxy> proxy, LoopSynchronizer synchronizeLoop);
  CRemoteReplicator(const CRemoteReplicator&) = delete;
  CRemoteReplicator& operator=(const CRemoteReplicator&) = delete;
  ~CRemoteReplicator() override;

  // IRemoteReplicator
  void CreateLoopEx(CLoopItem& loop) override;
  // A copy queued before the loop's creation came back has no service id:
  // the newest stored values are sent instead, or nothing while the loop
  // has none yet.
  void UpdateLoopEx(const CLoopItem& loop) override;
  void RemoveLoopEx(ULONG serverLoopId) override;
  void DeleteSubscription(ULONG serverLoopId) override;
  // A join the service answers with "already a member" (201) marks the
  // stored loop as playing, or stores the loop and fills it when it is not
  // stored; a refused ticket (202) or a closed loop (203) becomes a message
  // for the user. Any other refusal is thrown.
  void SubscribeLoop(const std::string& ticket) override;
  void SendInvitationEx(ULONG loopId, const CInvitation& invitation) override;
  void GetLoopInfo(ULONG serverLoopId, CLoopItem& loop) override;
  // Uploads the frame's fields and the JPEG at `thumbnailPath`; `frame`
  // ends holding the service's FRAME_ID and fields with its local LOOP_ID.
  void CreateFrameEx(CFrameItem& frame, const std::string& thumbnailPath) override;
  // An update queued before the frame's creation came back takes the
  // service's id and dates from the stored row.
  void UpdateFrameEx(const CFrameItem& frame) override;
  void RemoveFrameEx(ULONG serverLoopId, ULONG serverFrameId) override;
  void SetThumbnailImageEx(ULONG loopId, ULONG frameId, const std::string& thumbnailPath) override;
  void SetFrameImageEx(ULONG loopId, ULONG frameId, const std::string& imagePath) override;
  void IncrementViewCount(ULONG loopId, ULONG frameId, ULONG& views) override;
  // `comment` ends holding the service's COMMENT_ID, author, text and date
  // with its local LOOP_ID and FRAME_ID.
  void CreateCommentEx(CCommentItem& comment) override;
  void RemoveCommentEx(ULONG serverLoopId, ULONG serverCommentId) override;
  void RemoveSubscriberEx(ULONG serverLoopId, ULONG serverMemberId) override;
  // Never throw a CServiceException: a failure is logged and dropped.
  void SetUserProfileEx(const CUserProfile& profile) override;
  void ReportAbuseEx(ULONG serverLoopId, ULONG serverFrameId, const CAbuseReport& report) override;

  // Calls made at once by other components. A loop never uploaded gives
  // 1003 with the offline text: the service cannot know it yet.
  void GetLoopTicket(ULONG loopId, std::string& ticket);
  void GetWebLink(ULONG loopId, std::string& linkText, std::string& link);
  // Downloads into a new file (mode 0600, named "ZB" and a unique tail) in
  // the user's own temporary folder and sets `path` to it; the caller owns
  // the file and removes it. No file stays behind when they fail: 1092 when
  // the folder cannot be had, 1096 or 1097 when the file cannot be made or
  // written.
  void GetThumbnailImageEx(ULONG loopId, ULONG frameId, std::string& path);
  void GetFrameImageEx(ULONG loopId, ULONG frameId, std::string& path, std::string& contentType, ULONG& views);

  // The whole file at `path`: 1093 when it cannot be opened, 1094 when its
  // size cannot be had (or it is no regular file, or too large for one
  // upload), 1095 when it cannot be read; each logged with the system's
  // error.
  static std::vector<BYTE> LoadFile(const std::string& path);

 private:
  // As stores::ServerLoopIdOf, but false when the loop is no longer stored:
  // a change whose loop was deleted meanwhile has nothing left to send.
  static bool ServerLoopIdIfStored(ULONG loopId, const char* operation, ULONG& serverLoopId);
  // LoadFile, but false when the file cannot be read: an upload whose cached
  // file is gone has nothing left to send.
  static bool LoadFileIfReadable(const std::string& path, std::vector<BYTE>& bytes);
  // GetLoopTicket's and GetWebLink's translation: 1003 with the offline text.
  ULONG ServerLoopIdForLink(ULONG loopId);

  // The answers to a join refused with "already a member".
  void MarkJoinedLoopPlaying(const std::string& detail);
  void StoreMissingJoinedLoop(ULONG serverLoopId);

  const std::shared_ptr<CServerProxy> m_spProxy;
  const LoopSynchronizer m_synchronizeLoop;
  CLoopManagerImpl m_loops;
  CFrameManagerImpl m_frames;
};
