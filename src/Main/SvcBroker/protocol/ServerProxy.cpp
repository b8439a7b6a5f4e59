#include "protocol/ServerProxy.h"

#include <cstdint>

#include "base/ProcessLogger.h"
#include "model/CommentItem.h"
#include "model/CommentItemArray.h"
#include "model/FrameArray.h"
#include "model/FrameItem.h"
#include "model/LoopItem.h"
#include "model/SubscriberArray.h"
#include "protocol/HttpConnectionSettings.h"
#include "protocol/HttpService.h"
#include "protocol/JsonCodec.h"
#include "protocol/JsonItemCodec.h"
#include "protocol/RestPaths.h"
#include "protocol/ServerProxyVerbs.h"
#include "protocol/SessionException.h"
#include "protocol/SessionPolicy.h"

namespace {

// The multipart form of a photo upload. The service reads exactly this
// shape: single line feeds, the boundary name in double quotes.
constexpr const char* kMultipartType = "multipart/related; boundary=\"imaboundary\"";

std::string MultipartBody(const std::string& frameJson, const BYTE* jpeg, DWORD length) {
  std::string body = "--imaboundary\nContent-type: text/x-json\n\n";
  body += frameJson;
  body += "\n--imaboundary\nContent-type: image/jpeg\n\n";
  if (jpeg && length) body.append(reinterpret_cast<const char*>(jpeg), length);
  body += "\n--imaboundary--\n";
  return body;
}

// Decodes a list answer into new items, each given the loop id the list was
// asked for (the service's items do not name their loop), and only then
// replaces the caller's items: an answer that fails leaves them as they were.
template <typename Array>
void TakeLoopList(const std::string& answer, void (*parse)(const std::string&, Array&), ULONG loopId, Array& target) {
  Array decoded;
  parse(answer, decoded);
  for (int i = 0; i < decoded.GetCount(); ++i) decoded.GetAt(i)->LOOP_ID = loopId;
  target.Reset();
  target.Assign(decoded);
}

constexpr const char* kJsonType = "text/x-json";

// The largest id the service hands out: ids are unsigned 32-bit numbers.
constexpr int64_t kLargestId = 0xFFFFFFFFll;

// The answer to a creation, decoded into the item by `decode` only when its
// "id" is one this client can store: a JSON number from 1 to 4294967295. An
// id of 0 is what an item never uploaded carries (it would never be sent
// again), and a text, a negative number or one beyond 32 bits would be
// stored as some other number. Every refusal, and every answer that does not
// decode, is CUnusableAnswerException with the success `status`; the item
// is then left as it was.
template <typename Decode>
void TakeCreation(const std::string& answer, int status, Decode&& decode) {
  JsonValuePtr value;
  if (!JsonParse(answer, &value) || !json_object_is_type(value.get(), json_type_object)) {
    throw CUnusableAnswerException(status, "The answer to a creation is no JSON object.");
  }
  json_object* id = nullptr;
  if (!json_object_object_get_ex(value.get(), "id", &id)) {
    throw CUnusableAnswerException(status, "The answer to a creation carries no id.");
  }
  const int64_t number = json_object_is_type(id, json_type_int) ? json_object_get_int64(id) : 0;
  if (number < 1 || number > kLargestId) {
    throw CUnusableAnswerException(status, std::string("The answer to a creation carries the id ") +
                                               json_object_to_json_string_ext(id, JSON_C_TO_STRING_PLAIN) +
                                               ", which is no id of the service.");
  }
  try {
    decode();
  } catch (const CSessionException& e) {
    throw CUnusableAnswerException(status, e.GetMessage());
  }
}

}  // namespace

CServerProxy::CServerProxy(std::shared_ptr<CSessionPolicy> session) : m_spSession(std::move(session)) {}

CServerProxy::~CServerProxy() {
  m_spService.reset();
  m_spSession.reset();
}

void CServerProxy::Connect(bool useSiteHost) {
  m_spService.reset();
  if (useSiteHost) {
    m_spService = m_spSession->CreateService(true);
    return;
  }
  // The data servers listen on the machine's ServerPort. The settings are
  // read through the session's getters: the server host under its lock, the
  // rest fixed since start-up.
  const CSessionPolicy& session = *m_spSession;
  CHttpConnectionSettings settings;
  settings.SetConnectionType(session.GetConnectionType());
  settings.SetUserAgent(session.GetUserAgent());
  settings.SetSiteHost(session.GetSiteHost());
  settings.SetSitePort(session.GetSitePort());
  settings.SetProxyServer(session.GetProxyServer());
  settings.SetProxyPort(session.GetProxyPort());
  settings.SetServerHost(session.GetServerHost());
  settings.SetServerPort(ReadServerPort());
  m_spService = settings.CreateService(false);
}

void CServerProxy::Disconnect() { m_spService.reset(); }

IHttpService& CServerProxy::Service() {
  if (!m_spService) throw CSessionException(0, "The server proxy is not connected.");
  return *m_spService;
}

ULONG CServerProxy::ClientId() const { return m_spSession->GetClientId(); }

std::string CServerProxy::LoopPath(ULONG loopId) const { return BuildLoopPath(ClientId(), loopId); }

std::string CServerProxy::FramePath(ULONG loopId, ULONG frameId) const {
  return BuildFramePath(ClientId(), loopId, frameId);
}

void CServerProxy::GetNotifications(std::string& versionTag, NotificationList& notifications) {
  std::string tag;
  std::string body = get_json_resource_version(*m_spSession, Service(), BuildClientPath(ClientId()) + "/notifications",
                                               versionTag, &tag);
  // The tag moves on with every answer, readable or not: a tag held back
  // would bring the same answer, and the same failure, at every poll, and no
  // later change would ever arrive.
  versionTag = tag;
  try {
    ParseNotifications(body, notifications);
  } catch (const CSessionException& e) {
    GetProcessLogger()->Error("The notification list could not be read: %s", e.GetMessage().c_str());
  }
}

int CServerProxy::CreateLoop(CLoopItem& loop) {
  int status = 0;
  const std::string answer = post_creation(*m_spSession, Service(), BuildClientPath(ClientId()) + "/loops/incoming",
                                           kJsonType, EncodeLoop(loop), &status);
  TakeCreation(answer, status, [&] { ParseLoop(answer, loop); });
  return status;
}

void CServerProxy::SubscribeLoop(const std::string& ticket) {
  post_json_resource(*m_spSession, Service(), BuildClientPath(ClientId()) + "/subscriptions/incoming",
                     EncodeTicket(ticket));
}

void CServerProxy::UpdateLoop(const CLoopItem& loop) {
  put_json_resource(*m_spSession, Service(), LoopPath(loop.LOOP_ID) + "/info", EncodeLoop(loop), false);
}

void CServerProxy::GetLoopInfo(ULONG loopId, CLoopItem& loop) {
  std::string answer = get_json_resource(*m_spSession, Service(), LoopPath(loopId) + "/info", false);
  CLoopItem decoded;
  ParseLoop(answer, decoded);
  loop.Reset();
  loop.Assign(decoded);
}

void CServerProxy::RemoveLoop(ULONG loopId) { delete_resource(*m_spSession, Service(), LoopPath(loopId)); }

void CServerProxy::DeleteSubscription(ULONG loopId) {
  delete_resource(*m_spSession, Service(), BuildSubscriptionPath(ClientId(), loopId));
}

void CServerProxy::GetFrames(ULONG loopId, CFrameArray& frames) {
  TakeLoopList(get_json_resource(*m_spSession, Service(), LoopPath(loopId) + "/frames", false), ParseFrameArray, loopId,
               frames);
}

void CServerProxy::GetComments(ULONG loopId, CCommentItemArray& comments) {
  TakeLoopList(get_json_resource(*m_spSession, Service(), LoopPath(loopId) + "/comments", false), ParseCommentArray,
               loopId, comments);
}

void CServerProxy::GetSubscribers(ULONG loopId, CSubscriberArray& members) {
  TakeLoopList(get_json_resource(*m_spSession, Service(), LoopPath(loopId) + "/subscribers", false),
               ParseSubscriberArray, loopId, members);
}

void CServerProxy::GetWebLink(ULONG loopId, std::string& linkText, std::string& linkUrl) {
  linkText = get_json_resource_link(*m_spSession, Service(), LoopPath(loopId) + "/weblink", false, &linkUrl);
}

std::string CServerProxy::GetLoopTicket(ULONG loopId) {
  return DecodeTicket(get_json_resource(*m_spSession, Service(), LoopPath(loopId) + "/ticket", false));
}

int CServerProxy::CreateFrame(CFrameItem& frame, const BYTE* jpeg, DWORD length) {
  int status = 0;
  const std::string answer = post_creation(*m_spSession, Service(), LoopPath(frame.LOOP_ID) + "/frames/incoming",
                                           kMultipartType, MultipartBody(EncodeFrame(frame), jpeg, length), &status);
  TakeCreation(answer, status, [&] { ParseFrame(answer, frame); });
  return status;
}

void CServerProxy::UpdateFrame(ULONG loopId, ULONG frameId, const CFrameItem& frame) {
  put_json_resource(*m_spSession, Service(), FramePath(loopId, frameId), EncodeFrame(frame), false);
}

void CServerProxy::SetFrameImage(ULONG loopId, ULONG frameId, const BYTE* jpeg, DWORD length) {
  put_binary_resource(*m_spSession, Service(), FramePath(loopId, frameId) + "/image", jpeg, length);
}

void CServerProxy::SetThumbnailImage(ULONG loopId, ULONG frameId, const BYTE* jpeg, DWORD length) {
  put_binary_resource(*m_spSession, Service(), FramePath(loopId, frameId) + "/thumb", jpeg, length);
}

void CServerProxy::GetFrameImage(ULONG loopId, ULONG frameId, BYTE** bytes, DWORD* length, std::string* contentType,
                                 ULONG* views) {
  get_binary_resource(*m_spSession, Service(), FramePath(loopId, frameId) + "/image", bytes, length, contentType,
                      views);
}

void CServerProxy::GetThumbnailImage(ULONG loopId, ULONG frameId, BYTE** bytes, DWORD* length) {
  get_binary_resource(*m_spSession, Service(), FramePath(loopId, frameId) + "/thumb", bytes, length, nullptr, nullptr);
}

void CServerProxy::IncrementViewCount(ULONG loopId, ULONG frameId, ULONG* views) {
  head_resource(*m_spSession, Service(), FramePath(loopId, frameId) + "/image", views);
}

void CServerProxy::RemoveFrame(ULONG loopId, ULONG frameId) {
  delete_resource(*m_spSession, Service(), FramePath(loopId, frameId));
}

int CServerProxy::CreateComment(ULONG loopId, CCommentItem& comment) {
  int status = 0;
  const std::string answer = post_creation(*m_spSession, Service(), LoopPath(loopId) + "/comments/incoming", kJsonType,
                                           EncodeComment(comment), &status);
  TakeCreation(answer, status, [&] { ParseComment(answer, comment); });
  return status;
}

void CServerProxy::RemoveComment(ULONG loopId, ULONG commentId) {
  delete_resource(*m_spSession, Service(), BuildCommentPath(ClientId(), loopId, commentId));
}

void CServerProxy::RemoveSubscriber(ULONG loopId, ULONG memberId) {
  delete_resource(*m_spSession, Service(), BuildSubscriberPath(ClientId(), loopId, memberId));
}

void CServerProxy::SetUserProfile(const CUserProfile& profile) {
  put_json_resource(*m_spSession, Service(), BuildClientPath(ClientId()) + "/profile", EncodeUserProfile(profile),
                    true);
}

void CServerProxy::ReportAbuse(ULONG loopId, ULONG frameId, const CAbuseReport& report) {
  post_untyped_resource(*m_spSession, Service(), FramePath(loopId, frameId) + "/abuse", EncodeAbuseReport(report));
}

void CServerProxy::SendInvitation(ULONG loopId, const CInvitation& invitation) {
  post_json_resource(*m_spSession, Service(), LoopPath(loopId) + "/invitations", EncodeInvitation(invitation));
}
