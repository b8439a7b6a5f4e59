#include "replication/RemoteReplicator.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <limits>
#include <string>
#include <utility>

#include "base/ProcessLogger.h"
#include "base/ServiceException.h"
#include "model/AbuseReport.h"
#include "model/Invitation.h"
#include "model/UserProfile.h"
#include "protocol/ServerProxy.h"
#include "protocol/SessionException.h"
#include "stores/BrokerEvents.h"
#include "stores/CommentLogImpl.h"
#include "stores/PictureDownload.h"
#include "stores/ServerCall.h"
#include "stores/StoreSupport.h"
#include "win32/Paths.h"
#include "win32/StringTable.h"

using stores::ErrorFrameNotStored;
using stores::ErrorLoopNotStored;
using stores::ErrorRemoteFrameNotStored;
using stores::ErrorRemoteLoopNotStored;
using stores::ServerFrameIdOf;
using stores::ServerLoopIdOf;
using stores::ThrowFileFailure;

namespace {

// The texts the user sees with this layer's failures (string ids).
constexpr UINT kOfflineText = 139;
constexpr UINT kJoinRefusedText = 136;
constexpr UINT kLoopUnavailableText = 137;

// The file failures, all shown as the disk running out of space. The codes
// reach clients as the help context of the COM error: they never change.
enum EFileError {
  ErrorOpenForReading = 1093,
  ErrorFileSize = 1094,
  ErrorRead = 1095,
};

// The service's error codes for a join by ticket that changes nothing.
constexpr int kAlreadyMember = 201;
constexpr int kTicketRefused = 202;
constexpr int kLoopClosed = 203;

// LOOP_TYPE of a loop the user joined.
constexpr SHORT kJoinedLoopType = 2;

constexpr char kCreateFrameEx[] = "CRemoteReplicator::CreateFrameEx";
constexpr char kSetThumbnailImageEx[] = "CRemoteReplicator::SetThumbnailImageEx";
constexpr char kSetFrameImageEx[] = "CRemoteReplicator::SetFrameImageEx";
constexpr char kCreateCommentEx[] = "CRemoteReplicator::CreateCommentEx";

ILogger& Log() { return *GetProcessLogger(); }

// The two INFO lines that open an upload (the downloads open theirs in
// stores::DownloadFramePicture).
void LogTransferStart(const char* name) {
  Log().Info("%s", kOperationRule);
  Log().Info("%s", name);
}

// False, logged for `operation`, when a server id queued by a store is 0:
// the object never reached the service, so there is nothing to change there
// and the request is done.
bool IsOnService(ULONG serverId, const char* operation, const char* what) {
  if (serverId != 0) return true;
  Log().Error("%s: Invalid remote %s id", operation, what);
  return false;
}

// Runs `call`. A CServiceException that leaves it logs its own line, then the
// operation's failure line (`logFailure`), and goes on to the request.
template <typename Call, typename LogFailure>
void RunLoggingFailure(Call&& call, LogFailure&& logFailure) {
  try {
    call();
  } catch (const CServiceException& e) {
    e.Log();
    logFailure();
    throw;
  }
}

// Runs `call`; a CServiceException with code `code` ends it as if it had
// returned, any other goes on. True when the call returned.
template <typename Call>
bool RunUnlessMissing(int code, Call&& call) {
  try {
    call();
    return true;
  } catch (const CServiceException& e) {
    if (e.code != code) throw;
    return false;
  }
}

// Refuses the service id of a new item when another stored item already
// holds it (`lookUp` finds the local id holding it, or throws `notStored`):
// two local items with one service id would each take the other's changes.
// The refusal is CUnusableAnswerException with the success `status`, so the
// new item stays as it is and is not sent again.
template <typename LookUp>
void RefuseIdHeldElsewhere(const char* what, ULONG serverId, ULONG ownId, int status, int notStored, LookUp&& lookUp) {
  ULONG holder = 0;
  try {
    lookUp(holder);
  } catch (const CServiceException& e) {
    if (e.code == notStored) return;
    // The store cannot tell now; writing the answer meets the same store,
    // and its failure keeps the request for another try.
    e.Log();
    return;
  }
  if (holder == ownId) return;
  throw CUnusableAnswerException(status, "The answer to a creation carries the id " + std::to_string(serverId) +
                                             ", which the local " + what + " " + std::to_string(holder) +
                                             " already holds.");
}

// Lends an item's id field another value (the service's id, for one call)
// and gives the local id back when it leaves scope, on every path.
class CIdLoan {
 public:
  CIdLoan(ULONG& field, ULONG lent) : m_field(field), m_own(field) { m_field = lent; }
  CIdLoan(const CIdLoan&) = delete;
  CIdLoan& operator=(const CIdLoan&) = delete;
  ~CIdLoan() { m_field = m_own; }

 private:
  ULONG& m_field;
  const ULONG m_own;
};

// An open file descriptor, closed when it leaves scope.
class CFileDescriptor {
 public:
  explicit CFileDescriptor(int fd) : m_fd(fd) {}
  CFileDescriptor(const CFileDescriptor&) = delete;
  CFileDescriptor& operator=(const CFileDescriptor&) = delete;
  ~CFileDescriptor() {
    if (m_fd >= 0) ::close(m_fd);
  }
  int Get() const { return m_fd; }
  // Closes now; the close's own failure (a write the kernel could not
  // finish) is the caller's to report. 0 or an errno value.
  int Close() {
    const int result = ::close(m_fd);
    m_fd = -1;
    return result == 0 ? 0 : errno;
  }

 private:
  int m_fd;
};

// Strictly "L" or "l" followed by the decimal digits of a non-zero 32-bit
// id; false for anything else. 0 is refused: it is the id of every loop not
// yet uploaded, not a loop of the service.
bool ParseJoinedLoopDetail(const std::string& detail, ULONG& serverLoopId) {
  if (detail.size() < 2 || (detail[0] != 'L' && detail[0] != 'l')) return false;
  unsigned long long value = 0;
  for (size_t i = 1; i < detail.size(); ++i) {
    const char c = detail[i];
    if (c < '0' || c > '9') return false;
    value = value * 10 + static_cast<unsigned>(c - '0');
    if (value > std::numeric_limits<uint32_t>::max()) return false;
  }
  if (value == 0) return false;
  serverLoopId = static_cast<ULONG>(value);
  return true;
}

// Posts the user's message `stringId` to the clients.
void PostSystemMessage(UINT stringId) {
  std::string text = LoadStringText(stringId);
  stores::PostBrokerEvent([text = std::move(text)](IBrokerEvents& events) { events.Fire_SystemMessage(text); });
}

void PostLoopSubscribed(ULONG loopId) {
  stores::PostBrokerEvent([loopId](IBrokerEvents& events) { events.Fire_LoopSubscribed(loopId); });
}

}  // namespace

CRemoteReplicator::CRemoteReplicator(std::shared_ptr<CServerProxy> proxy, LoopSynchronizer synchronizeLoop)
    : m_spProxy(std::move(proxy)), m_synchronizeLoop(std::move(synchronizeLoop)) {}

CRemoteReplicator::~CRemoteReplicator() = default;

// Loops.

void CRemoteReplicator::CreateLoopEx(CLoopItem& loop) {
  CLoopItem answer(loop);
  const int status = m_spProxy->CreateLoop(answer);
  RefuseIdHeldElsewhere("loop", answer.LOOP_ID, loop.LOCAL_ID, status, ErrorRemoteLoopNotStored,
                        [&](ULONG& holder) { m_loops.GetLocalLoopId(answer.LOOP_ID, holder); });
  loop.Assign(answer);
}

void CRemoteReplicator::GetLoopInfo(ULONG serverLoopId, CLoopItem& loop) { m_spProxy->GetLoopInfo(serverLoopId, loop); }

void CRemoteReplicator::UpdateLoopEx(const CLoopItem& loop) {
  auto sent = std::make_shared<CLoopItem>(loop);
  RunLoggingFailure(
      [&] {
        if (sent->LOOP_ID == 0) m_loops.GetLoopById(loop.LOCAL_ID, sent);
        if (sent->LOOP_ID == 0) {
          Log().Error("CRemoteReplicator::UpdateLoopEx: Invalid remote loop id for local id %d",
                      static_cast<int>(loop.LOCAL_ID));
          return;
        }
        m_spProxy->UpdateLoop(*sent);
      },
      [&] { Log().Error("RemoteReplicator::UpdateLoopEx for LoopId %d failed", static_cast<int>(sent->LOOP_ID)); });
}

void CRemoteReplicator::RemoveLoopEx(ULONG serverLoopId) {
  if (!IsOnService(serverLoopId, "CRemoteReplicator::RemoveLoopEx", "loop")) return;
  RunLoggingFailure(
      [&] { m_spProxy->RemoveLoop(serverLoopId); },
      [&] { Log().Error("RemoteReplicator::RemoveLoopEx for LoopId %d failed", static_cast<int>(serverLoopId)); });
}

void CRemoteReplicator::DeleteSubscription(ULONG serverLoopId) {
  if (!IsOnService(serverLoopId, "CRemoteReplicator::DeleteSubscription", "loop")) return;
  RunLoggingFailure([&] { m_spProxy->DeleteSubscription(serverLoopId); },
                    [&] {
                      Log().Error("RemoteReplicator::DeleteSubscription for LoopId %d failed",
                                  static_cast<int>(serverLoopId));
                    });
}

void CRemoteReplicator::SendInvitationEx(ULONG loopId, const CInvitation& invitation) {
  RunLoggingFailure(
      [&] { m_spProxy->SendInvitation(ServerLoopIdOf(loopId, nullptr), invitation); },
      [&] { Log().Error("RemoteReplicator::SendInvitationEx for LoopId %d failed", static_cast<int>(loopId)); });
}

void CRemoteReplicator::SubscribeLoop(const std::string& ticket) {
  try {
    m_spProxy->SubscribeLoop(ticket);
  } catch (const CSessionErrorException& e) {
    switch (e.GetErrorCode()) {
      case kAlreadyMember:
        MarkJoinedLoopPlaying(e.GetDetail());
        return;
      case kTicketRefused:
        PostSystemMessage(kJoinRefusedText);
        return;
      case kLoopClosed:
        PostSystemMessage(kLoopUnavailableText);
        return;
      default:
        throw;
    }
  }
}

void CRemoteReplicator::MarkJoinedLoopPlaying(const std::string& detail) {
  ULONG serverLoopId = 0;
  if (!ParseJoinedLoopDetail(detail, serverLoopId)) {
    Log().Error("SubscribeLoop: Invalid 201 response, couldn't get loop id");
    return;
  }
  try {
    ULONG loopId = 0;
    m_loops.GetLocalLoopId(serverLoopId, loopId);
    auto loop = std::make_shared<CLoopItem>();
    m_loops.GetLoopById(loopId, loop);
    loop->NOW_PLAYING = true;
    m_loops.UpdateLoop(loop, /*replicate=*/false);
    PostLoopSubscribed(loopId);
  } catch (const CServiceException& e) {
    if (e.code != ErrorRemoteLoopNotStored && e.code != ErrorLoopNotStored) {
      // The database failed, so whether the loop is stored is unknown; a
      // second row for it would be worse than waiting for the poll, which
      // brings the membership the service now holds.
      e.Log();
      return;
    }
    Log().Error("Failed to get the local LoopId for Remote LoopId: %d, Refreshing this loop",
                static_cast<int>(serverLoopId));
    StoreMissingJoinedLoop(serverLoopId);
  }
}

void CRemoteReplicator::StoreMissingJoinedLoop(ULONG serverLoopId) {
  try {
    auto loop = std::make_shared<CLoopItem>();
    loop->LOOP_ID = serverLoopId;
    loop->NOW_PLAYING = false;
    loop->LOOP_TYPE = kJoinedLoopType;
    loop->MODIFIED_DATE = stores::CurrentDate();
    m_loops.CreateLoop(loop, /*replicate=*/false);
    // An insert that stored nothing was logged by the store; the poll brings
    // the loop later.
    if (loop->LOCAL_ID == 0) return;
    // Filled at once, although the row was changed just now: an empty row
    // would otherwise wait for the poll, unannounced.
    m_synchronizeLoop(loop->LOCAL_ID);
    PostLoopSubscribed(loop->LOCAL_ID);
    auto stored = std::make_shared<CLoopItem>();
    m_loops.GetLoopById(loop->LOCAL_ID, stored);
    stored->NOW_PLAYING = false;
    m_loops.UpdateLoop(stored, /*replicate=*/false);
  } catch (const CServiceException& e) {
    Log().Error("Exception occurred while creating the missing loop");
    e.Log();
  }
}

void CRemoteReplicator::GetLoopTicket(ULONG loopId, std::string& ticket) {
  ticket = m_spProxy->GetLoopTicket(ServerLoopIdForLink(loopId));
}

void CRemoteReplicator::GetWebLink(ULONG loopId, std::string& linkText, std::string& link) {
  m_spProxy->GetWebLink(ServerLoopIdForLink(loopId), linkText, link);
}

// Frames.

void CRemoteReplicator::CreateFrameEx(CFrameItem& frame, const std::string& thumbnailPath) {
  LogTransferStart(kCreateFrameEx);
  RunLoggingFailure(
      [&] {
        ULONG serverLoopId = 0;
        std::vector<BYTE> jpeg;
        if (!ServerLoopIdIfStored(frame.LOOP_ID, kCreateFrameEx, serverLoopId)) return;
        if (!LoadFileIfReadable(thumbnailPath, jpeg)) return;
        const ULONG loopId = frame.LOOP_ID;
        CIdLoan serverLoop(frame.LOOP_ID, serverLoopId);
        CFrameItem answer(frame);
        const int status = m_spProxy->CreateFrame(answer, jpeg.data(), static_cast<DWORD>(jpeg.size()));
        RefuseIdHeldElsewhere("frame", answer.FRAME_ID, frame.LOCAL_ID, status, ErrorRemoteFrameNotStored,
                              [&](ULONG& holder) { m_frames.GetLocalFrameId(loopId, answer.FRAME_ID, holder); });
        frame.Assign(answer);
      },
      [&] {
        Log().Error("CRemoteReplicator::CreateFrameEx for LoopId %d, FrameId %d failed",
                    static_cast<int>(frame.LOOP_ID), static_cast<int>(frame.FRAME_ID));
      });
}

void CRemoteReplicator::UpdateFrameEx(const CFrameItem& frame) {
  RunLoggingFailure(
      [&] {
        ULONG serverLoopId = 0;
        m_loops.GetRemoteLoopId(frame.LOOP_ID, serverLoopId);
        if (serverLoopId == 0) {
          Log().Error("CRemoteReplicator::UpdateFrameEx: Invalid remote loop id");
          return;
        }
        CFrameItem sent(frame);
        if (sent.FRAME_ID == 0) {
          auto stored = std::make_shared<CFrameItem>();
          m_frames.GetFrameById(frame.LOOP_ID, frame.LOCAL_ID, stored);
          sent.FRAME_ID = stored->FRAME_ID;
          sent.CREATION_DATE = stored->CREATION_DATE;
          sent.EXPIRATION_DATE = stored->EXPIRATION_DATE;
          sent.MY_FRAME = stored->MY_FRAME;
        }
        if (sent.FRAME_ID == 0) {
          Log().Error("CRemoteReplicator::UpdateFrameEx: Invalid remote frame id");
          return;
        }
        // The service's ids travel in the path; the body names no loop.
        m_spProxy->UpdateFrame(serverLoopId, sent.FRAME_ID, sent);
      },
      [&] {
        Log().Error("RemoteReplicator::UpdateFrameEx for LoopId %d, FrameId %d failed", static_cast<int>(frame.LOOP_ID),
                    static_cast<int>(frame.LOCAL_ID));
      });
}

void CRemoteReplicator::RemoveFrameEx(ULONG serverLoopId, ULONG serverFrameId) {
  constexpr char kOperation[] = "CRemoteReplicator::RemoveFrameEx";
  if (!IsOnService(serverLoopId, kOperation, "loop") || !IsOnService(serverFrameId, kOperation, "frame")) return;
  RunLoggingFailure([&] { m_spProxy->RemoveFrame(serverLoopId, serverFrameId); },
                    [&] {
                      Log().Error("RemoteReplicator::RemoveFrameEx for LoopId %d, FrameId %d failed",
                                  static_cast<int>(serverLoopId), static_cast<int>(serverFrameId));
                    });
}

void CRemoteReplicator::SetThumbnailImageEx(ULONG loopId, ULONG frameId, const std::string& thumbnailPath) {
  LogTransferStart(kSetThumbnailImageEx);
  RunLoggingFailure(
      [&] {
        const ULONG serverLoopId = ServerLoopIdOf(loopId, kSetThumbnailImageEx);
        const ULONG serverFrameId = ServerFrameIdOf(loopId, frameId, kSetThumbnailImageEx);
        const std::vector<BYTE> jpeg = LoadFile(thumbnailPath);
        m_spProxy->SetThumbnailImage(serverLoopId, serverFrameId, jpeg.data(), static_cast<DWORD>(jpeg.size()));
      },
      [&] {
        Log().Error("CRemoteReplicator::SetThumbnailImageEx for LoopId %d, FrameId %d failed", static_cast<int>(loopId),
                    static_cast<int>(frameId));
      });
}

void CRemoteReplicator::SetFrameImageEx(ULONG loopId, ULONG frameId, const std::string& imagePath) {
  LogTransferStart(kSetFrameImageEx);
  RunLoggingFailure(
      [&] {
        // The loop or the frame deleted meanwhile, a frame whose creation
        // never reached the service, and a cached file that is gone all
        // leave nothing to send.
        ULONG serverLoopId = 0;
        if (!ServerLoopIdIfStored(loopId, kSetFrameImageEx, serverLoopId)) return;
        ULONG serverFrameId = 0;
        if (!RunUnlessMissing(ErrorFrameNotStored,
                              [&] { m_frames.GetRemoteFrameId(loopId, frameId, serverFrameId); })) {
          return;
        }
        if (serverFrameId == 0) return;
        std::vector<BYTE> jpeg;
        if (!LoadFileIfReadable(imagePath, jpeg)) return;
        m_spProxy->SetFrameImage(serverLoopId, serverFrameId, jpeg.data(), static_cast<DWORD>(jpeg.size()));
      },
      [&] {
        Log().Error("CRemoteReplicator::SetFrameImageEx for LoopId %d, FrameId %d failed", static_cast<int>(loopId),
                    static_cast<int>(frameId));
      });
}

void CRemoteReplicator::IncrementViewCount(ULONG loopId, ULONG frameId, ULONG& views) {
  LogTransferStart("Processing CRemoteReplicator::IncrementViewCount........");
  RunLoggingFailure(
      [&] {
        ULONG serverLoopId = 0;
        m_loops.GetRemoteLoopId(loopId, serverLoopId);
        if (serverLoopId == 0) {
          Log().Error("Invalid Remote loop id for Local loop id: %d", static_cast<int>(loopId));
          return;
        }
        ULONG serverFrameId = 0;
        m_frames.GetRemoteFrameId(loopId, frameId, serverFrameId);
        if (serverFrameId == 0) {
          Log().Error("Invalid Remote frame id for Local frame id: %d", static_cast<int>(frameId));
          return;
        }
        ULONG count = 0;
        m_spProxy->IncrementViewCount(serverLoopId, serverFrameId, &count);
        views = count;
      },
      [&] {
        Log().Error("RemoteReplicator::IncrementViewCount for LoopId %d, FrameId %d failed", static_cast<int>(loopId),
                    static_cast<int>(frameId));
      });
}

void CRemoteReplicator::GetThumbnailImageEx(ULONG loopId, ULONG frameId, std::string& path) {
  path = stores::DownloadFramePicture(*m_spProxy, loopId, frameId, stores::EFramePicture::Thumbnail).Release();
}

void CRemoteReplicator::GetFrameImageEx(ULONG loopId, ULONG frameId, std::string& path, std::string& contentType,
                                        ULONG& views) {
  path = stores::DownloadFramePicture(*m_spProxy, loopId, frameId, stores::EFramePicture::Image, &contentType, &views)
             .Release();
}

// Comments and members.

void CRemoteReplicator::CreateCommentEx(CCommentItem& comment) {
  LogTransferStart(kCreateCommentEx);
  RunLoggingFailure(
      [&] {
        ULONG serverLoopId = 0;
        if (!ServerLoopIdIfStored(comment.LOOP_ID, kCreateCommentEx, serverLoopId)) return;
        const ULONG serverFrameId = ServerFrameIdOf(comment.LOOP_ID, comment.FRAME_ID, kCreateCommentEx);
        const ULONG loopId = comment.LOOP_ID;
        CIdLoan serverLoop(comment.LOOP_ID, serverLoopId);
        CIdLoan serverFrame(comment.FRAME_ID, serverFrameId);
        CCommentItem answer(comment);
        const int status = m_spProxy->CreateComment(serverLoopId, answer);
        RefuseIdHeldElsewhere(
            "comment", answer.COMMENT_ID, comment.LOCAL_ID, status, stores::ErrorCommentNotStored,
            [&](ULONG& holder) { CCommentLogImpl().GetLocalCommentId(loopId, answer.COMMENT_ID, holder); });
        comment.Assign(answer);
      },
      [&] {
        Log().Error("CRemoteReplicator::CreateCommentEx for LoopId %d, CommentId %d failed",
                    static_cast<int>(comment.LOOP_ID), static_cast<int>(comment.LOCAL_ID));
      });
}

void CRemoteReplicator::RemoveCommentEx(ULONG serverLoopId, ULONG serverCommentId) {
  constexpr char kOperation[] = "CRemoteReplicator::RemoveCommentEx";
  if (!IsOnService(serverLoopId, kOperation, "loop") || !IsOnService(serverCommentId, kOperation, "comment")) return;
  RunLoggingFailure([&] { m_spProxy->RemoveComment(serverLoopId, serverCommentId); },
                    [&] {
                      Log().Error("RemoteReplicator::RemoveCommentEx for LoopId %d, CommentId %d failed",
                                  static_cast<int>(serverLoopId), static_cast<int>(serverCommentId));
                    });
}

void CRemoteReplicator::RemoveSubscriberEx(ULONG serverLoopId, ULONG serverMemberId) {
  constexpr char kOperation[] = "CRemoteReplicator::RemoveSubscriberEx";
  if (!IsOnService(serverLoopId, kOperation, "loop") || !IsOnService(serverMemberId, kOperation, "member")) return;
  m_spProxy->RemoveSubscriber(serverLoopId, serverMemberId);
}

// The user.

void CRemoteReplicator::SetUserProfileEx(const CUserProfile& profile) {
  try {
    m_spProxy->SetUserProfile(profile);
  } catch (const CServiceException& e) {
    e.Log();
    Log().Error("CRemoteReplicator::SetUserProfileEx failed");
  }
}

void CRemoteReplicator::ReportAbuseEx(ULONG serverLoopId, ULONG serverFrameId, const CAbuseReport& report) {
  if (!IsOnService(serverLoopId, "CRemoteReplicator::ReportAbuseEx", "loop")) return;
  try {
    m_spProxy->ReportAbuse(serverLoopId, serverFrameId, report);
  } catch (const CServiceException& e) {
    e.Log();
    Log().Error("CRemoteReplicator::ReportAbuseEx failed");
  }
}

// Id translation.

bool CRemoteReplicator::ServerLoopIdIfStored(ULONG loopId, const char* operation, ULONG& serverLoopId) {
  return RunUnlessMissing(ErrorLoopNotStored, [&] { serverLoopId = ServerLoopIdOf(loopId, operation); });
}

ULONG CRemoteReplicator::ServerLoopIdForLink(ULONG loopId) {
  ULONG serverLoopId = 0;
  m_loops.GetRemoteLoopId(loopId, serverLoopId);
  if (serverLoopId == 0) throw CServiceException(ErrorRemoteLoopNotStored, kOfflineText);
  return serverLoopId;
}

// Files.

std::vector<BYTE> CRemoteReplicator::LoadFile(const std::string& path) {
  constexpr char kWhere[] = "CRemoteReplicator::LoadFile";
  CFileDescriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (file.Get() < 0) ThrowFileFailure(ErrorOpenForReading, kWhere, "CreateFile", errno);

  struct stat status {};
  if (::fstat(file.Get(), &status) != 0) ThrowFileFailure(ErrorFileSize, kWhere, "GetFileSize", errno);
  // One upload carries at most a 32-bit length; anything but a regular file
  // has no size to read up to.
  if (!S_ISREG(status.st_mode)) ThrowFileFailure(ErrorFileSize, kWhere, "GetFileSize", EINVAL);
  if (static_cast<unsigned long long>(status.st_size) >= std::numeric_limits<DWORD>::max()) {
    ThrowFileFailure(ErrorFileSize, kWhere, "GetFileSize", EFBIG);
  }

  std::vector<BYTE> bytes(static_cast<size_t>(status.st_size));
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t count = ::read(file.Get(), bytes.data() + done, bytes.size() - done);
    if (count < 0 && errno == EINTR) continue;
    if (count < 0) ThrowFileFailure(ErrorRead, kWhere, "ReadFile", errno);
    // The file shrank while it was read: what was read is no whole image.
    if (count == 0) ThrowFileFailure(ErrorRead, kWhere, "ReadFile", EIO);
    done += static_cast<size_t>(count);
  }
  return bytes;
}

bool CRemoteReplicator::LoadFileIfReadable(const std::string& path, std::vector<BYTE>& bytes) {
  try {
    bytes = LoadFile(path);
    return true;
  } catch (const CServiceException&) {
    return false;  // logged by LoadFile
  }
}
