#include "stores/FrameManagerImpl.h"

#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>
#include <system_error>
#include <utility>

#include "base/ProcessLogger.h"
#include "imaging/Image.h"
#include "net/UrlDownload.h"
#include "storage/cache/ImageCacheManager.h"
#include "storage/cache/LowResThumbnail.h"
#include "stores/BrokerEvents.h"
#include "stores/CommentLogImpl.h"
#include "stores/LoopManagerImpl.h"
#include "stores/PictureDownload.h"
#include "stores/ServerCall.h"
#include "stores/StoreChange.h"
#include "stores/StoreSite.h"
#include "stores/StoreSupport.h"
#include "win32/Paths.h"

using namespace stores;

namespace {

const char kSelectForLoop[] = "SELECT * FROM ZB_TAB_FRAME WHERE LOOP_ID = ? ORDER BY ORDER_NUM";
const char kSelectById[] = "SELECT * FROM ZB_TAB_FRAME WHERE LOOP_ID = ? AND LOCAL_ID = ?";
const char kCountForLoop[] = "SELECT COUNT(*) FROM ZB_TAB_FRAME WHERE LOOP_ID = ?";
const char kSelectServerId[] = "SELECT FRAME_ID FROM ZB_TAB_FRAME WHERE LOOP_ID = ? AND LOCAL_ID = ?";
const char kSelectLocalId[] = "SELECT LOCAL_ID FROM ZB_TAB_FRAME WHERE LOOP_ID = ? AND FRAME_ID = ?";
const char kSelectByServerId[] = "SELECT * FROM ZB_TAB_FRAME WHERE LOOP_ID = ? AND FRAME_ID = ?";
const char kSelectViewCount[] = "SELECT VIEW_COUNT FROM ZB_TAB_FRAME WHERE LOOP_ID = ? AND LOCAL_ID = ?";
const char kSetViewCount[] = "UPDATE ZB_TAB_FRAME SET VIEW_COUNT = ? WHERE LOOP_ID = ? AND LOCAL_ID = ?";
// A frame with a server id that a row of its loop holds already is not
// inserted again: the check is the insert's own, so no other statement can
// come between them. Frames not yet on the service all hold 0 and are
// always inserted. (?1 and ?2 are the FRAME_ID and LOOP_ID bound first.)
const char kInsert[] =
    "INSERT INTO ZB_TAB_FRAME(FRAME_ID, LOOP_ID, CAPTION, ORDER_NUM, ROTATION, URL, CREATION_DATE, "
    "EXPIRATION_DATE, SAVEABLE, MY_FRAME, AUTHOR_NAME, THUMB_IMAGE_URL, ZOOM_IMAGE_URL, ZOOM_AD_URL, VIEW_COUNT, "
    "THUMB_IMAGE_WIDTH ) SELECT ?,?, ?,?,?,?, ?,?, ?,?,?, ?,?,?,?,? "
    "WHERE ?1 = 0 OR NOT EXISTS (SELECT 1 FROM ZB_TAB_FRAME WHERE LOOP_ID = ?2 AND FRAME_ID = ?1)";
const char kUpdate[] =
    "UPDATE ZB_TAB_FRAME SET CAPTION = ?, ORDER_NUM = ?, ROTATION = ?, URL = ?, CREATION_DATE = ?, "
    "EXPIRATION_DATE = ?, SAVEABLE = ?, MY_FRAME = ?, AUTHOR_NAME = ?, THUMB_IMAGE_URL = ?, ZOOM_IMAGE_URL = ?, "
    "ZOOM_AD_URL = ?, THUMB_IMAGE_WIDTH = ? WHERE LOOP_ID = ? AND LOCAL_ID = ?";
const char kDelete[] = "DELETE FROM ZB_TAB_FRAME WHERE LOOP_ID = ? AND LOCAL_ID = ?";
const char kDeleteForLoop[] = "DELETE FROM ZB_TAB_FRAME WHERE LOOP_ID = ?";

// The message of GetRemoteFrameId's 1011, which differs from the other
// lookups'.
constexpr UINT kInvalidFrameIdString = 102;

// The names of the store's temporary files for an image fetched from a URL.
constexpr char kUrlDownloadPrefix[] = "zm_";

// The cache's file of the key; throws the cache's failure when it has none.
CImageCacheManager& RequireCache(CImageCacheManager* cache) {
  // A cache that was never made holds nothing, as a missing item would.
  if (!cache) throw CServiceException(1123, 138);
  return *cache;
}

std::string CachedPath(CImageCacheManager* cache, ULONG loopId, ULONG frameId) {
  std::string path;
  RequireCache(cache).Get(loopId, frameId, path);
  return path;
}

// Copies `source` into `cache` as the new frame's image, to be taken out
// again if `change` is undone; the cached copy's path. An image the service
// is yet to receive (`awaitsUpload`) may take the cache past its limit.
std::string PutNewImage(CStoreChange& change, CImageCacheManager* cache, ULONG loopId, ULONG frameId,
                        const std::string& source, bool awaitsUpload) {
  CImageCacheManager& images = RequireCache(cache);
  if (awaitsUpload) {
    images.PutAwaitingUpload(loopId, frameId, source);
  } else {
    images.Put(loopId, frameId, source);
  }
  change.UndoWith([&images, loopId, frameId] { images.Remove(loopId, frameId); });
  return CachedPath(cache, loopId, frameId);
}

bool IsCached(CImageCacheManager* cache, ULONG loopId, ULONG frameId) {
  return cache && cache->Exists(loopId, frameId);
}

// A full row ("SELECT *"), column by column in table order; VIEW_COUNT
// (column 16) belongs to the view-count operations alone. The cached
// thumbnail path follows when the cache holds the frame.
void ReadFrame(const ResultSet& row, CFrameItem& frame, CImageCacheManager* thumbs) {
  frame.LOCAL_ID = static_cast<ULONG>(row.getInt(1));
  frame.FRAME_ID = static_cast<ULONG>(row.getInt(2));
  frame.LOOP_ID = static_cast<ULONG>(row.getInt(3));
  frame.CAPTION = row.getString(4);
  frame.ORDER_NUM = static_cast<ULONG>(row.getInt(5));
  frame.ROTATION = static_cast<SHORT>(row.getInt(6));
  frame.URL = row.getString(7);
  frame.CREATION_DATE = row.getInt(8);
  frame.EXPIRATION_DATE = row.getInt(9);
  frame.SAVEABLE = row.getBoolean(10);
  frame.MY_FRAME = row.getBoolean(11);
  frame.AUTHOR_NAME = row.getString(12);
  frame.THUMB_IMAGE_URL = row.getString(13);
  frame.ZOOM_IMAGE_URL = row.getString(14);
  frame.ZOOM_AD_URL = row.getString(15);
  frame.THUMB_IMAGE_WIDTH = static_cast<ULONG>(row.getInt(17));
  if (thumbs) thumbs->Find(frame.LOOP_ID, frame.LOCAL_ID, frame.ThumbImagePath);
}

void AppendFrames(ULONG loopId, ULONG limit, const std::shared_ptr<CFrameArray>& frames) {
  CImageCacheManager* thumbs = ThumbCache();
  DatabaseCall([&] {
    std::shared_ptr<ResultSet> rows = Query(kSelectForLoop, loopId);
    AppendRows<CFrameItem>(
        *rows, *frames, [thumbs](const ResultSet& row, CFrameItem& frame) { ReadFrame(row, frame, thumbs); }, limit);
  });
}

std::shared_ptr<CLoopItem> LoadLoop(ULONG loopId) {
  auto loop = std::make_shared<CLoopItem>();
  CLoopManagerImpl().GetLoopById(loopId, loop);
  return loop;
}

// Downloads `url` into `file` and checks that it holds an image; false,
// logged, when it does not.
bool DownloadImage(const std::string& url, const std::string& file) {
  HRESULT result = URLDownloadToFileA(nullptr, url.c_str(), file.c_str(), 0, nullptr);
  if (FAILED(result)) {
    std::string reason = GetDownloadResultText(result);
    if (!reason.empty()) {
      GetProcessLogger()->Error("GetURLFrameImage: %s",
                                ("Download URL Image " + url + " failed - Error: " + reason).c_str());
    }
    GetProcessLogger()->Error("GetURLFrameImage Download failed - URL Image %s", url.c_str());
    return false;
  }
  CImage image;
  if (!image.Load(file.c_str()) || !image.IsValid()) {
    GetProcessLogger()->Error("GetURLFrameImage Download failed - URL Image %s", url.c_str());
    return false;
  }
  return true;
}

// Downloads one of the frame's pictures into a temporary file, over a
// connection that ends before the caller caches the file.
CTempFile DownloadFromServer(ULONG loopId, ULONG frameId, EFramePicture picture, std::string* contentType = nullptr,
                             ULONG* views = nullptr) {
  CServerConnection server;
  return DownloadFramePicture(server.Proxy(), loopId, frameId, picture, contentType, views);
}

bool IsRegularFile(const std::string& path) {
  std::error_code error;
  return std::filesystem::is_regular_file(std::filesystem::symlink_status(path, error));
}

}  // namespace

CFrameManagerImpl::~CFrameManagerImpl() = default;

void CFrameManagerImpl::GetAllFramesForLoop(ULONG loopId, const std::shared_ptr<CFrameArray>& frames) {
  AppendFrames(loopId, ~ULONG{0}, frames);
}

void CFrameManagerImpl::GetFramesForLoop(ULONG loopId, ULONG limit, const std::shared_ptr<CFrameArray>& frames) {
  AppendFrames(loopId, limit, frames);
}

void CFrameManagerImpl::GetFrameById(ULONG loopId, ULONG frameId, const std::shared_ptr<CFrameItem>& frame) {
  LoadLoop(loopId);
  CImageCacheManager* thumbs = ThumbCache();
  LoggedCall([&] {
    QueryItem(
        *frame, [thumbs](const ResultSet& row, CFrameItem& item) { ReadFrame(row, item, thumbs); }, ErrorFrameNotStored,
        [&] {
          GetProcessLogger()->Error("Failed to get local Frame Item, For LoopId: %d, FrameId %d",
                                    static_cast<int>(loopId), static_cast<int>(frameId));
        },
        kSelectById, loopId, frameId);
  });
}

void CFrameManagerImpl::GetFrameCount(ULONG loopId, ULONG& count) {
  DatabaseCall([&] { QueryCount(count, kCountForLoop, loopId); });
}

void CFrameManagerImpl::GetRemoteFrameId(ULONG loopId, ULONG frameId, ULONG& serverFrameId) {
  DatabaseCall([&] {
    std::shared_ptr<ResultSet> rows = Query(kSelectServerId, loopId, frameId);
    if (!rows->next()) throw CServiceException(ErrorFrameNotStored, kInvalidFrameIdString);
    serverFrameId = static_cast<ULONG>(rows->getInt(1));
  });
}

void CFrameManagerImpl::GetLocalFrameId(ULONG loopId, ULONG serverFrameId, ULONG& frameId) {
  DatabaseCall([&] { QueryId(frameId, ErrorRemoteFrameNotStored, kSelectLocalId, loopId, serverFrameId); });
}

bool CFrameManagerImpl::FindFrame(ULONG loopId, ULONG serverFrameId, CFrameItem& frame) {
  return DatabaseCall([&] {
    std::shared_ptr<ResultSet> rows = Query(kSelectByServerId, loopId, serverFrameId);
    if (!rows->next()) return false;
    frame.Reset();
    ReadFrame(*rows, frame, nullptr);
    return true;
  });
}

void CFrameManagerImpl::GetViewCount(ULONG loopId, ULONG frameId, ULONG& count) {
  DatabaseCall([&] {
    std::shared_ptr<ResultSet> rows = Query(kSelectViewCount, loopId, frameId);
    if (rows->next()) {
      count = static_cast<ULONG>(rows->getInt(1));
      return;
    }
    GetProcessLogger()->Error("Failed to get view count, For LoopId: %d, FrameId %d", static_cast<int>(loopId),
                              static_cast<int>(frameId));
  });
}

void CFrameManagerImpl::SetViewCount(ULONG loopId, ULONG frameId, ULONG count) {
  DatabaseCall([&] { Execute(kSetViewCount, count, loopId, frameId); });
}

bool CFrameManagerImpl::InsertFrame(const std::shared_ptr<CFrameItem>& frame) {
  return LoggedCall([&] {
    const CFrameItem& f = *frame;
    LoadLoop(f.LOOP_ID);
    std::shared_ptr<Connection> connection = GetConnection();
    auto insert = Prepare(*connection, kInsert, f.FRAME_ID, f.LOOP_ID, f.CAPTION, f.ORDER_NUM, f.ROTATION, f.URL,
                          f.CREATION_DATE, f.EXPIRATION_DATE, f.SAVEABLE, f.MY_FRAME, f.AUTHOR_NAME, f.THUMB_IMAGE_URL,
                          f.ZOOM_IMAGE_URL, f.ZOOM_AD_URL, ULONG{0}, f.THUMB_IMAGE_WIDTH);
    if (insert->execute() == 0) {
      // Held already: the row stays as it is.
      if (f.FRAME_ID != 0) return true;
      GetProcessLogger()->Error("Failed to create frame");
      return false;
    }
    frame->LOCAL_ID = static_cast<ULONG>(connection->getLastInsertRowId());
    CLoopManagerImpl().TouchModifiedDate(f.LOOP_ID);
    return true;
  });
}

void CFrameManagerImpl::CreateFrame(const std::shared_ptr<CFrameItem>& frame, const std::string& thumbnailPath,
                                    const std::string& imagePath, bool replicate) {
  LoggedCall([&] {
    if (replicate) CheckAdmission();
    CStoreChange change;
    std::lock_guard<std::recursive_mutex> contentsLock(LoopContentsMutex());
    if (!InsertFrame(frame)) return;

    const ULONG loopId = frame->LOOP_ID;
    const ULONG frameId = frame->LOCAL_ID;
    // A photo whose images cannot be kept is not kept either: the copies
    // and the row go together.
    const std::string cachedThumbnail = PutNewImage(change, ThumbCache(), loopId, frameId, thumbnailPath, false);
    const std::string cachedImage = PutNewImage(change, ZoomCache(), loopId, frameId, imagePath, replicate);
    if (replicate) {
      QueueRequest(CreateFrameRequest(*frame, cachedThumbnail));
      QueueRequest(SetFrameImageRequest(loopId, frameId, cachedImage));
    }
    change.Commit();

    if (!replicate) return;
    if (IBrokerEvents* broker = GetBrokerEvents()) broker->Fire_FrameCreated(loopId, frameId);
  });
}

void CFrameManagerImpl::UpdateFrame(const std::shared_ptr<CFrameItem>& frame, bool replicate) {
  // A refusal is the client's answer, not this store's failure: unlogged.
  if (replicate) CheckAdmission();
  LoggedCall([&] {
    const CFrameItem& f = *frame;
    LoadLoop(f.LOOP_ID);
    CStoreChange change;
    CLoopManagerImpl().TouchModifiedDate(f.LOOP_ID);

    GetProcessLogger()->Debug("CFrameManagerImpl::UpdateFrame ......");
    std::shared_ptr<Connection> connection = GetConnection();
    std::shared_ptr<PreparedStatement> update = connection->prepareStatement(kUpdate);
    GetProcessLogger()->Debug("CFrameManagerImpl::UpdateFrame Setting Attributes...");
    int index = 0;
    auto bind = [&](const auto&... values) { (BindValue(*update, ++index, values), ...); };
    bind(f.CAPTION, f.ORDER_NUM, f.ROTATION, f.URL, f.CREATION_DATE, f.EXPIRATION_DATE, f.SAVEABLE, f.MY_FRAME,
         f.AUTHOR_NAME, f.THUMB_IMAGE_URL, f.ZOOM_IMAGE_URL, f.ZOOM_AD_URL, f.THUMB_IMAGE_WIDTH, f.LOOP_ID, f.LOCAL_ID);
    GetProcessLogger()->Debug("CFrameManagerImpl::UpdateFrame Executing statement...");
    if (update->execute() == 0) {
      GetProcessLogger()->Error("Failed to update local Frame Item, Object %s", DumpText(f).c_str());
      throw StoreError(ErrorFrameNotStored);
    }
    if (replicate) QueueRequest(UpdateFrameRequest(f));
    change.Commit();

    if (!replicate) return;
    std::shared_ptr<CLoopItem> loop = LoadLoop(f.LOOP_ID);
    if (IBrokerEvents* broker = GetBrokerEvents()) {
      broker->Fire_FrameUpdated(f.LOOP_ID, f.LOCAL_ID, AsBool(loop->NOW_PLAYING));
    }
  });
}

void CFrameManagerImpl::RemoveFrame(ULONG loopId, ULONG frameId, bool replicate) {
  LoggedCall([&] {
    if (replicate) CheckAdmission();
    auto frame = std::make_shared<CFrameItem>();
    std::shared_ptr<CLoopItem> loop;
    {
      CStoreChange change;
      CLoopManagerImpl().TouchModifiedDate(loopId);
      try {
        CCommentLogImpl().DeleteAllCommentsForFrame(loopId, frameId);
      } catch (...) {
        GetProcessLogger()->Warning("Failed to delete all comments for Frame, LoopId %d, FrameId %d",
                                    static_cast<int>(loopId), static_cast<int>(frameId));
      }

      GetFrameById(loopId, frameId, frame);
      loop = LoadLoop(loopId);
      if (Execute(kDelete, loopId, frameId) == 0) {
        GetProcessLogger()->Error("Failed to delete local Frame Item, LoopId %d, FrameId %d", static_cast<int>(loopId),
                                  static_cast<int>(frameId));
        throw StoreError(ErrorFrameNotStored);
      }
      if (replicate) QueueRequest(RemoveFrameRequest(loopId, frameId, loop->LOOP_ID, frame->FRAME_ID));
      change.Commit();
    }
    // Only once the row is gone for good: a removal that failed keeps the
    // photo whole.
    try {
      DeleteLowResThumbnail(loopId, frameId);
      RequireCache(ThumbCache()).Remove(loopId, frameId);
      RequireCache(ZoomCache()).Remove(loopId, frameId);
    } catch (...) {
      // A frame whose images were never cached has nothing to drop.
    }

    if (!replicate) return;
    if (IBrokerEvents* broker = GetBrokerEvents()) {
      broker->Fire_FrameRemoved(frame->LOOP_ID, frame->LOCAL_ID, AsBool(loop->NOW_PLAYING));
    }
  });
}

void CFrameManagerImpl::DeleteAllFramesForLoop(ULONG loopId) {
  try {
    if (CImageCacheManager* thumbs = ThumbCache()) thumbs->RemoveCollection(loopId);
    if (CImageCacheManager* zooms = ZoomCache()) zooms->RemoveCollection(loopId);
  } catch (...) {
    // A loop without cached images fails here too; whatever stopped the
    // images, the rows go regardless.
  }
  DatabaseCall([&] { Execute(kDeleteForLoop, loopId); });
}

void CFrameManagerImpl::SetThumbnailImage(ULONG loopId, ULONG frameId, const std::string& path) {
  LoggedCall([&] {
    CStoreChange change;
    CLoopManagerImpl().TouchModifiedDate(loopId);
    RequireCache(ThumbCache()).Put(loopId, frameId, path);
    const std::string cached = CachedPath(ThumbCache(), loopId, frameId);
    std::shared_ptr<CLoopItem> loop = LoadLoop(loopId);
    QueueRequest(SetThumbnailImageRequest(loopId, frameId, cached));
    change.Commit();
    if (IBrokerEvents* broker = GetBrokerEvents()) {
      broker->Fire_ThumbnailImageSet(loopId, frameId, AsBool(loop->NOW_PLAYING));
    }
  });
}

void CFrameManagerImpl::GetFrameImage(ULONG loopId, ULONG frameId, bool countView, std::string& path,
                                      std::string& contentType, ULONG& viewCount) {
  viewCount = 0;
  CImageCacheManager* zooms = ZoomCache();
  if (!IsCached(zooms, loopId, frameId)) {
    GetFrameInfoFromServer(loopId, frameId, path, contentType, viewCount);
    return;
  }
  auto frame = std::make_shared<CFrameItem>();
  GetFrameById(loopId, frameId, frame);
  path = CachedPath(zooms, loopId, frameId);
  GetViewCount(loopId, frameId, viewCount);
  // The service counts the views of the user's own photos; a count of 0
  // means it has not been asked yet.
  if (viewCount == 0 && frame->MY_FRAME) GetFrameInfoFromServer(loopId, frameId, path, contentType, viewCount);
  if (!countView) return;
  QueueRequest(IncrementViewCountRequest(loopId, frameId, viewCount));
  if (!frame->MY_FRAME) ++viewCount;
}

void CFrameManagerImpl::GetThumbnailImage(ULONG loopId, ULONG frameId, std::string& path) {
  CImageCacheManager* thumbs = ThumbCache();
  if (IsCached(thumbs, loopId, frameId)) {
    path = CachedPath(thumbs, loopId, frameId);
    CreateLowResThumbnail(loopId, frameId, path.c_str());
    return;
  }
  ServerCall("GetThumbnailImage", EServerCallForm::Standard, [&] {
    {
      const CTempFile download = DownloadFromServer(loopId, frameId, EFramePicture::Thumbnail);
      RequireCache(thumbs).Put(loopId, frameId, download.Path());
    }
    const std::string cached = CachedPath(thumbs, loopId, frameId);
    CreateLowResThumbnail(loopId, frameId, cached.c_str());
    path = cached;
  });
}

void CFrameManagerImpl::GetURLFrameImage(ULONG loopId, ULONG frameId, const std::string& imageUrl, std::string& path) {
  CImageCacheManager* zooms = ZoomCache();
  if (IsCached(zooms, loopId, frameId)) {
    auto frame = std::make_shared<CFrameItem>();
    GetFrameById(loopId, frameId, frame);
    path = CachedPath(zooms, loopId, frameId);
    return;
  }

  // The download lives in a temporary file of the store's, gone when this
  // call returns whatever happened; a failed put then leaves `path` empty
  // rather than naming it.
  CTempFile download;
  if (path.empty()) {
    download = CTempFile(CreateTempFile(kUrlDownloadPrefix));
    if (download.Path().empty() || !DownloadImage(imageUrl, download.Path())) return;
  }
  const bool downloaded = !download.Path().empty();
  const std::string source = downloaded ? download.Path() : path;
  try {
    RequireCache(zooms).Put(loopId, frameId, source);
    // Only the caller's own file is deleted once cached, and only a regular
    // one: a link or a device handed in is never removed.
    if (!downloaded && IsRegularFile(source)) unlink(source.c_str());
    path = CachedPath(zooms, loopId, frameId);
  } catch (...) {
    // The image stays uncached; the call still succeeds.
  }
}

void CFrameManagerImpl::GetFrameInfoFromServer(ULONG loopId, ULONG frameId, std::string& path, std::string& contentType,
                                               ULONG& viewCount) {
  ServerCall("GetFrameInfoFromServer", EServerCallForm::Standard, [&] {
    CImageCacheManager* zooms = ZoomCache();
    std::string type;
    ULONG views = 0;
    {
      const CTempFile download = DownloadFromServer(loopId, frameId, EFramePicture::Image, &type, &views);
      SetViewCount(loopId, frameId, views);
      RequireCache(zooms).Put(loopId, frameId, download.Path());
    }
    path = CachedPath(zooms, loopId, frameId);
    contentType = std::move(type);
    viewCount = views;
  });
}
