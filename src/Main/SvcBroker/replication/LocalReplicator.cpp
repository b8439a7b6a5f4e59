#include "replication/LocalReplicator.h"

#include <memory>
#include <string>
#include <utility>

#include "base/ProcessLogger.h"
#include "base/ServiceException.h"
#include "protocol/HttpException.h"
#include "protocol/ProxyConnection.h"
#include "protocol/ServerProxy.h"
#include "protocol/SessionException.h"
#include "replication/RemoteReplicator.h"
#include "storage/cache/ImageCacheManager.h"
#include "storage/sql/SQLException.h"
#include "stores/BrokerEvents.h"
#include "stores/ServerCall.h"
#include "stores/StoreSite.h"
#include "stores/StoreSupport.h"
#include "win32/Paths.h"

using stores::AsBool;
using stores::DumpText;
using stores::PostBrokerEvent;

namespace {

// The service's copy of a loop over the local row. NOW_PLAYING and
// USER_CATEGORY are the user's own and are left as they are.
// A row without the service's id yet is the user's own new loop, and this is
// the answer to its creation: the user may have changed it while the
// creation was on its way, and the change queued behind the creation sends
// the stored fields, so the fields the user edits stay as stored and only
// what the service gives (id, owner, type, dates) is taken. (SQLite reads
// the row's old values on the right of SET.)
const char kUpdateLoop[] =
    "UPDATE ZB_TAB_LOOP SET LOOP_ID = ?, OWNER_NAME = ?, "
    "CAPTION = CASE WHEN LOOP_ID = 0 THEN CAPTION ELSE ? END, "
    "DESCRIPTION = CASE WHEN LOOP_ID = 0 THEN DESCRIPTION ELSE ? END, "
    "KEYWORDS = CASE WHEN LOOP_ID = 0 THEN KEYWORDS ELSE ? END, "
    "PUBLIC = CASE WHEN LOOP_ID = 0 THEN PUBLIC ELSE ? END, "
    "COLLABORATIVE = CASE WHEN LOOP_ID = 0 THEN COLLABORATIVE ELSE ? END, "
    "SHAREABLE = CASE WHEN LOOP_ID = 0 THEN SHAREABLE ELSE ? END, "
    "COMMENTABLE = CASE WHEN LOOP_ID = 0 THEN COMMENTABLE ELSE ? END, "
    "TYPE = ?, MAX_FRAMES = ?, CREATION_DATE = ?, MODIFIED_DATE = ?, LOOP_TYPE = ? WHERE LOCAL_ID = ?";
// The service's copy of a frame over the local row. VIEW_COUNT and
// THUMB_IMAGE_WIDTH are kept, and, as for a loop, the fields the user edits
// while the row has no service id yet: the answer to its creation must not
// undo an update queued behind it.
const char kUpdateFrame[] =
    "UPDATE ZB_TAB_FRAME SET FRAME_ID = ?, CAPTION = CASE WHEN FRAME_ID = 0 THEN CAPTION ELSE ? END, "
    "ORDER_NUM = ?, ROTATION = CASE WHEN FRAME_ID = 0 THEN ROTATION ELSE ? END, "
    "URL = CASE WHEN FRAME_ID = 0 THEN URL ELSE ? END, CREATION_DATE = ?, "
    "EXPIRATION_DATE = ?, SAVEABLE = ?, MY_FRAME = ?, AUTHOR_NAME = ?, THUMB_IMAGE_URL = ?, ZOOM_IMAGE_URL = ?, "
    "ZOOM_AD_URL = ? WHERE LOOP_ID = ? AND LOCAL_ID = ?";

// LOOP_TYPE of a loop the user belongs to without owning it.
constexpr SHORT kJoinedLoopType = 2;

void LogDetails(const char* operation, const CServiceException& e) {
  GetProcessLogger()->Error("Exception occurred in CLocalReplicator::%s, Details:", operation);
  e.Log();
}

// Whether `e` says the database could not be used, not that the item was
// missing or refused: such a failure is passed on even where the item's own
// failures are swallowed, so that the poll asks for the change again.
bool IsStorageFailure(const CServiceException& e) { return SQLException::isStorageFailure(e.code); }

}  // namespace

CLocalReplicator::CLocalReplicator(std::shared_ptr<CSessionPolicy> session) : m_spSession(std::move(session)) {}

CLocalReplicator::~CLocalReplicator() = default;

std::shared_ptr<CLoopItem> CLocalReplicator::LoadLoop(ULONG loopId) {
  auto loop = std::make_shared<CLoopItem>();
  m_loops.GetLoopById(loopId, loop);
  return loop;
}

// Loops.

void CLocalReplicator::CreateLoopEx(CLoopItem& loop) {
  loop.NOW_PLAYING = true;
  loop.LOOP_TYPE = kJoinedLoopType;
  try {
    auto stored = SharedCopy(loop);
    m_loops.CreateLoop(stored, false);
    loop.LOCAL_ID = stored->LOCAL_ID;
    const ULONG loopId = loop.LOCAL_ID;
    PostBrokerEvent([loopId](IBrokerEvents& events) { events.Fire_LoopAdded(loopId); });
  } catch (const CServiceException& e) {
    LogDetails("CreateLoopEx", e);
    throw;
  }
}

void CLocalReplicator::UpdateLoop(CLoopItem& loop) {
  try {
    if (loop.LOCAL_ID == 0) {
      try {
        m_loops.GetLocalLoopId(loop.LOOP_ID, loop.LOCAL_ID);
      } catch (const CServiceException& e) {
        if (IsStorageFailure(e)) throw;
        // Not stored: the update below changes no row and says so.
      }
    }
    const CLoopItem& l = loop;
    // The modified date is the time of this change here, so that a loop
    // just refreshed counts as settling (CLoopManagerImpl::kSettlingSeconds).
    const int changed = stores::Execute(kUpdateLoop, l.LOOP_ID, l.OWNER_NAME, l.CAPTION, l.DESCRIPTION, l.KEYWORDS,
                                        l.PUBLIC, l.COLLABORATIVE, l.SHAREABLE, l.COMMENTABLE, l.TYPE, l.MAX_FRAMES,
                                        l.CREATION_DATE, stores::CurrentDate(), l.LOOP_TYPE, l.LOCAL_ID);
    if (changed == 0) {
      GetProcessLogger()->Error("Failed to update local Loop Item, Object %s", DumpText(l).c_str());
      GetProcessLogger()->Error("Loop doesn't exist");
      return;
    }
    // The item's flag is the service's, which knows nothing of what this
    // user plays: the event reports the row's.
    const ULONG loopId = l.LOCAL_ID;
    const BOOL nowPlaying = AsBool(LoadLoop(loopId)->NOW_PLAYING);
    PostBrokerEvent([loopId, nowPlaying](IBrokerEvents& events) { events.Fire_LoopUpdated(loopId, nowPlaying); });
  } catch (const SQLException& e) {
    GetProcessLogger()->Error("Failed to update local Loop Item, SQLException occurred, Object %s",
                              DumpText(loop).c_str());
    throw stores::DatabaseFailure(e);
  }
}

void CLocalReplicator::RemoveLoopEx(ULONG loopId) {
  try {
    std::shared_ptr<CLoopItem> loop = LoadLoop(loopId);
    m_loops.RemoveLoop(loopId, false);
    // Copies: the row is gone, and the event runs later on the main thread.
    PostBrokerEvent([id = loop->LOCAL_ID, caption = loop->CAPTION, owner = loop->OWNER_NAME,
                     nowPlaying = AsBool(loop->NOW_PLAYING)](IBrokerEvents& events) {
      events.NotifyLoopDeleted(id, caption, owner, nowPlaying);
    });
  } catch (const CServiceException& e) {
    LogDetails("RemoveLoopEx", e);
    if (IsStorageFailure(e)) throw;
    GetProcessLogger()->Error("Loop doesn't exist");
  }
}

// Frames.

void CLocalReplicator::CreateFrameEx(CFrameAdd& add) {
  CFrameItem& frame = add.frame;
  ULONG loopId = 0;
  try {
    m_loops.GetLocalLoopId(frame.LOOP_ID, loopId);
  } catch (const CServiceException& e) {
    e.Log();
    if (IsStorageFailure(e)) throw;
    GetProcessLogger()->Error("Loop doesn't exist");
    return;
  }
  try {
    frame.LOOP_ID = loopId;
    if (add.update || add.storedRowWanted) {
      // The row, if there is one, is needed: read whole, it is the look-up.
      CFrameItem row;
      if (m_frames.FindFrame(loopId, frame.FRAME_ID, row)) {
        add.wasStored = true;
        frame.LOCAL_ID = row.LOCAL_ID;
        if (add.update) {
          add.update(row);
          UpdateFrame(row);
        }
        return;
      }
    }
    auto stored = SharedCopy(frame);
    // A frame the store holds already keeps its row and leaves the id at 0:
    // nothing new to announce. Here the insert's own check is the look-up.
    stored->LOCAL_ID = 0;
    if (!m_frames.InsertFrame(stored)) return;
    if (stored->LOCAL_ID == 0) {
      add.wasStored = true;
      return;
    }
    frame.LOCAL_ID = stored->LOCAL_ID;
    const BOOL nowPlaying = AsBool(LoadLoop(loopId)->NOW_PLAYING);
    const ULONG frameId = frame.LOCAL_ID;
    const BOOL notifyFlag = AsBool(add.notify);
    PostBrokerEvent([loopId, frameId, nowPlaying, notifyFlag](IBrokerEvents& events) {
      events.NotifyFrameAdded(loopId, frameId, nowPlaying, notifyFlag);
    });
  } catch (const CServiceException& e) {
    LogDetails("CreateFrameEx", e);
    throw;
  }
}

void CLocalReplicator::UpdateFrame(const CFrameItem& frame) {
  const CFrameItem& f = frame;
  try {
    GetProcessLogger()->Debug("CLocalReplicator::UpdateFrame Executing statement...");
    const int changed = stores::Execute(kUpdateFrame, f.FRAME_ID, f.CAPTION, f.ORDER_NUM, f.ROTATION, f.URL,
                                        f.CREATION_DATE, f.EXPIRATION_DATE, f.SAVEABLE, f.MY_FRAME, f.AUTHOR_NAME,
                                        f.THUMB_IMAGE_URL, f.ZOOM_IMAGE_URL, f.ZOOM_AD_URL, f.LOOP_ID, f.LOCAL_ID);
    if (changed == 0) {
      GetProcessLogger()->Error("Failed to update local Frame Item, Object %s", DumpText(f).c_str());
      return;
    }
    const BOOL nowPlaying = AsBool(LoadLoop(f.LOOP_ID)->NOW_PLAYING);
    const ULONG loopId = f.LOOP_ID;
    const ULONG frameId = f.LOCAL_ID;
    PostBrokerEvent([loopId, frameId, nowPlaying](IBrokerEvents& events) {
      events.Fire_FrameUpdated(loopId, frameId, nowPlaying);
    });
  } catch (const SQLException& e) {
    GetProcessLogger()->Error("Failed to update local Frame Item, SQLException occurred, Object %s",
                              DumpText(f).c_str());
    throw stores::DatabaseFailure(e);
  } catch (const CServiceException& e) {
    // The loop went after the row was written: nobody is left to tell.
    if (e.code != stores::ErrorLoopNotStored) throw;
  }
}

void CLocalReplicator::UpdateFrameThumbnailEx(ULONG loopId, ULONG frameId) {
  try {
    FetchThumbnailIntoCache(loopId, frameId);
    auto frame = std::make_shared<CFrameItem>();
    m_frames.GetFrameById(loopId, frameId, frame);
    const BOOL nowPlaying = AsBool(LoadLoop(loopId)->NOW_PLAYING);
    PostBrokerEvent([loopId, frameId, nowPlaying](IBrokerEvents& events) {
      events.Fire_ThumbnailImageSet(loopId, frameId, nowPlaying);
    });
  } catch (const CServiceException& e) {
    e.Log();
    throw;
  } catch (const CHttpException& e) {
    throw stores::ServerTransportFailure("UpdateFrameThumbnailEx", e);
  } catch (const CSessionException& e) {
    throw CServiceException(e.GetCode(), e.GetMessage());
  }
}

void CLocalReplicator::FetchThumbnailIntoCache(ULONG loopId, ULONG frameId) {
  IStoreSite* site = GetStoreSite();
  CImageCacheManager* cache = site ? site->GetThumbCache() : nullptr;
  if (cache == nullptr) throw CServiceException(CImageCacheManager::ErrorNotOpen, CImageCacheManager::kMessageId);

  // Through the remote replicator, so that this download refuses ids and
  // fails with the same codes and lines as every other; the file it hands
  // over is removed here whatever happens. A download joins no loop, but
  // every remote replicator carries the way to fill one.
  CTempFile file;
  {
    auto proxy = std::make_shared<CServerProxy>(m_spSession);
    CProxyConnection connection(*proxy, false);
    CRemoteReplicator remote(
        proxy, [](ULONG joinedLoopId) { CLoopManagerImpl().SynchronizeLoop(joinedLoopId, /*requireSettled=*/false); });
    std::string path;
    remote.GetThumbnailImageEx(loopId, frameId, path);
    file = CTempFile(path);
  }
  cache->Put(loopId, frameId, file.Path());
}

void CLocalReplicator::RemoveFrameAndPost(ULONG loopId, ULONG frameId) {
  CFrameManagerImpl frames;
  auto frame = std::make_shared<CFrameItem>();
  frames.GetFrameById(loopId, frameId, frame);
  auto loop = std::make_shared<CLoopItem>();
  CLoopManagerImpl().GetLoopById(loopId, loop);
  const BOOL nowPlaying = AsBool(loop->NOW_PLAYING);
  frames.RemoveFrame(loopId, frameId, false);
  const ULONG frameLoopId = frame->LOOP_ID;
  PostBrokerEvent([frameLoopId, frameId, nowPlaying](IBrokerEvents& events) {
    events.Fire_FrameRemoved(frameLoopId, frameId, nowPlaying);
  });
}

void CLocalReplicator::RemoveFrameEx(ULONG loopId, ULONG frameId) {
  try {
    RemoveFrameAndPost(loopId, frameId);
  } catch (const CServiceException& e) {
    LogDetails("RemoveFrameEx", e);
    if (IsStorageFailure(e)) throw;
  }
}

void CLocalReplicator::IncrementViewCount(ULONG loopId, ULONG frameId, ULONG views) {
  try {
    m_frames.SetViewCount(loopId, frameId, views);
  } catch (const CServiceException& e) {
    LogDetails("IncrementViewCount", e);
  }
}

// Comments.

void CLocalReplicator::CreateCommentEx(CCommentItem& comment, bool notify) {
  try {
    ULONG loopId = 0;
    ULONG frameId = 0;
    m_loops.GetLocalLoopId(comment.LOOP_ID, loopId);
    m_frames.GetLocalFrameId(loopId, comment.FRAME_ID, frameId);
    comment.LOOP_ID = loopId;
    comment.FRAME_ID = frameId;
    auto stored = SharedCopy(comment);
    m_comments.CreateComment(stored, false);
    comment.LOCAL_ID = stored->LOCAL_ID;
    const ULONG commentId = comment.LOCAL_ID;
    const BOOL notifyFlag = AsBool(notify);
    PostBrokerEvent([loopId, frameId, commentId, notifyFlag](IBrokerEvents& events) {
      events.NotifyCommentAdded(loopId, frameId, commentId, notifyFlag);
    });
  } catch (const CServiceException& e) {
    LogDetails("CreateCommentEx", e);
    if (IsStorageFailure(e)) throw;
  }
}

void CLocalReplicator::UpdateCommentEx(const CCommentItem& comment) {
  try {
    m_comments.UpdateComment(SharedCopy(comment), false);
  } catch (const CServiceException& e) {
    LogDetails("UpdateCommentEx", e);
  }
}

void CLocalReplicator::RemoveCommentAndPost(ULONG loopId, ULONG frameId, ULONG commentId) {
  CCommentLogImpl().RemoveComment(commentId, false);
  PostBrokerEvent(
      [loopId, frameId, commentId](IBrokerEvents& events) { events.Fire_CommentRemoved(loopId, frameId, commentId); });
}

void CLocalReplicator::RemoveCommentEx(ULONG loopId, ULONG frameId, ULONG commentId) {
  try {
    RemoveCommentAndPost(loopId, frameId, commentId);
  } catch (const CServiceException& e) {
    LogDetails("RemoveCommentEx", e);
    if (IsStorageFailure(e)) throw;
  }
}

// Members.

void CLocalReplicator::CreateSubscriberEx(CSubscriber& member) {
  ULONG loopId = 0;
  try {
    m_loops.GetLocalLoopId(member.LOOP_ID, loopId);
  } catch (const CServiceException& e) {
    e.Log();
    if (IsStorageFailure(e)) throw;
    GetProcessLogger()->Error("Exception occurred in CLocalReplicator::CreateSubscriberEx.  Loop doesn't exist");
    return;
  }
  try {
    member.LOOP_ID = loopId;
    auto stored = SharedCopy(member);
    m_members.CreateSubscriber(stored);
    member.LOCAL_ID = stored->LOCAL_ID;
    const ULONG memberId = member.LOCAL_ID;
    PostBrokerEvent([loopId, memberId](IBrokerEvents& events) { events.NotifySubscriberAdded(loopId, memberId); });
  } catch (const CServiceException& e) {
    LogDetails("CreateSubscriberEx", e);
    if (IsStorageFailure(e)) throw;
  }
}

void CLocalReplicator::RemoveSubscriberEx(ULONG loopId, ULONG memberId) {
  try {
    m_members.RemoveSubscriber(loopId, memberId, false);
    PostBrokerEvent([loopId, memberId](IBrokerEvents& events) { events.Fire_SubscriberRemoved(loopId, memberId); });
  } catch (const CServiceException& e) {
    LogDetails("RemoveSubscriberEx", e);
    if (IsStorageFailure(e)) throw;
  }
}
