// CServerProxy: the client of the service's REST interface, one method per
// operation on loops, frames, comments, members, subscriptions, invitations,
// the profile, abuse reports and notifications. Each builds the resource
// path from the session's client id and the service's ids, encodes the body,
// sends one signed request and decodes the answer.
//
// Connect before an operation and Disconnect after it (also after a
// failure); the proxy holds no other state. One thread at a time: the service
// it opens belongs to it alone, while the session is shared and guards
// itself.
//
// Every operation throws CWin32HttpException for a transport failure,
// CAuthException for 409 (the sequence number already adopted, and a new key
// offered to the session for the site to confirm),
// CRetryException for 503, CSessionErrorException for another status with
// the service's error object, and CSessionException for any other status
// or for an answer that does not decode (666).
#pragma once

#include <memory>
#include <string>

#include "protocol/NotificationItem.h"
#include "win32/WinTypes.h"

class CSessionPolicy;
class IHttpService;
class CLoopItem;
class CFrameItem;
class CCommentItem;
class CUserProfile;
class CAbuseReport;
class CInvitation;
class CFrameArray;
class CCommentItemArray;
class CSubscriberArray;

class CServerProxy {
 public:
  // `session` must not be null.
  explicit CServerProxy(std::shared_ptr<CSessionPolicy> session);
  CServerProxy(const CServerProxy&) = delete;
  CServerProxy& operator=(const CServerProxy&) = delete;
  ~CServerProxy();

  // Opens a service on the site host and site port (HTTPS requests) when
  // `useSiteHost`, else on the current server host and the data servers'
  // port (the machine's ServerPort setting, 80 by default). Throws
  // CWin32HttpException.
  void Connect(bool useSiteHost);
  void Disconnect();

  // GET /clients/{c}/notifications with X-ZB-VERSION = `versionTag` (sent
  // even when empty). Once the service has answered, `versionTag` is the
  // answer's ETag and the items that decode are appended to `notifications`
  // (ParseNotifications: one WARNING per element left out). An answer that
  // is not a list at all is one ERROR line and no items, not an exception.
  void GetNotifications(std::string& versionTag, NotificationList& notifications);

  // Loops. CreateLoop decodes the answer into `loop`; GetLoopInfo replaces
  // `loop` with a loop decoded from the answer.
  //
  // The three creations return the success status. Once the service has
  // accepted the new item, an answer whose body cannot be read or decoded,
  // or whose id is not one from 1 to 4294967295, is CUnusableAnswerException
  // and leaves the item as it was.
  int CreateLoop(CLoopItem& loop);
  void SubscribeLoop(const std::string& ticket);
  void UpdateLoop(const CLoopItem& loop);
  void GetLoopInfo(ULONG loopId, CLoopItem& loop);
  void RemoveLoop(ULONG loopId);
  void DeleteSubscription(ULONG loopId);
  // Each list replaces the array's items; every item carries `loopId`.
  void GetFrames(ULONG loopId, CFrameArray& frames);
  void GetComments(ULONG loopId, CCommentItemArray& comments);
  void GetSubscribers(ULONG loopId, CSubscriberArray& members);
  void GetWebLink(ULONG loopId, std::string& linkText, std::string& linkUrl);
  std::string GetLoopTicket(ULONG loopId);

  // Frames. CreateFrame posts to the frame's LOOP_ID (a service id here) and
  // decodes the answer into `frame`.
  int CreateFrame(CFrameItem& frame, const BYTE* jpeg, DWORD length);
  void UpdateFrame(ULONG loopId, ULONG frameId, const CFrameItem& frame);
  void SetFrameImage(ULONG loopId, ULONG frameId, const BYTE* jpeg, DWORD length);
  void SetThumbnailImage(ULONG loopId, ULONG frameId, const BYTE* jpeg, DWORD length);
  // `*bytes` comes from malloc; the caller frees it with free.
  void GetFrameImage(ULONG loopId, ULONG frameId, BYTE** bytes, DWORD* length, std::string* contentType, ULONG* views);
  void GetThumbnailImage(ULONG loopId, ULONG frameId, BYTE** bytes, DWORD* length);
  // One more view of the photo; the count the service now holds (0 when it
  // names none).
  void IncrementViewCount(ULONG loopId, ULONG frameId, ULONG* views);
  void RemoveFrame(ULONG loopId, ULONG frameId);

  // Comments and members. CreateComment decodes the answer into `comment`.
  int CreateComment(ULONG loopId, CCommentItem& comment);
  void RemoveComment(ULONG loopId, ULONG commentId);
  void RemoveSubscriber(ULONG loopId, ULONG memberId);

  // The profile goes over HTTPS to the site host: connect with true.
  void SetUserProfile(const CUserProfile& profile);
  void ReportAbuse(ULONG loopId, ULONG frameId, const CAbuseReport& report);
  void SendInvitation(ULONG loopId, const CInvitation& invitation);

 private:
  // The open service; throws CSessionException when not connected.
  IHttpService& Service();
  ULONG ClientId() const;
  std::string LoopPath(ULONG loopId) const;
  std::string FramePath(ULONG loopId, ULONG frameId) const;

  std::shared_ptr<CSessionPolicy> m_spSession;
  std::shared_ptr<IHttpService> m_spService;  // none between operations
};
