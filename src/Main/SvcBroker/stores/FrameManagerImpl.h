// CFrameManagerImpl: the frame store. Every read and write of ZB_TAB_FRAME,
// the two cached images of each frame (thumbnail and zoom caches, keyed by
// the loop's and the frame's local ids) and its low-resolution thumbnail,
// its view count, the fetching of an image named by a URL, and, for a change
// a client makes (replicate on), the admission check, the frame event and
// the replication requests that carry the change to the service.
//
// Ids are local ids (LOCAL_ID, the row id) unless named "server" (FRAME_ID,
// 0 while the frame is not on the service). Lists append to the array they
// are given, in row order, without emptying it first; each item carries its
// cached thumbnail path when the thumbnail cache holds the frame.
//
// Failures are CServiceException: 1001 for a loop that is not stored, 1011
// for a frame that is not stored, 1110 when the queue refuses a change, the
// cache's codes (1121 to 1126), or the SQLite code and text of a database
// failure. The downloads from the service (ServerCall.h) add 1003 and 1014
// for a loop or frame the service does not know yet, 1092, 1096 and 1097 for a
// download that cannot be kept on disk, and 1101, 1131 and 1132 for the
// server side's failures. Nothing already done is undone.
//
// No state: construct one anywhere, for one call or many. Any thread, each
// call on that thread's connection; the caches take their own locks (a
// put-then-get is not atomic). Events are fired only by calls with
// replicate on and by SetThumbnailImage, which the COM (main) thread alone
// makes. CreateFrame runs whole under the process-wide loop-contents lock
// (LoopContentsMutex, StoreSupport.h), from its row to its queued requests,
// so a loop removal on the replication thread either takes the new photo
// with it or waits until the photo is complete; the lock is recursive, so
// the event it fires may call back into the stores. GetURLFrameImage and
// the downloads from the service wait for the network inside the call.
#pragma once

#include <memory>
#include <string>

#include "model/FrameArray.h"
#include "model/FrameItem.h"
#include "win32/WinTypes.h"

class CFrameManagerImpl {
 public:
  CFrameManagerImpl() = default;
  virtual ~CFrameManagerImpl();

  // Ordered by ORDER_NUM. GetFramesForLoop stops after `limit` items.
  void GetAllFramesForLoop(ULONG loopId, const std::shared_ptr<CFrameArray>& frames);
  void GetFramesForLoop(ULONG loopId, ULONG limit, const std::shared_ptr<CFrameArray>& frames);
  // The loop must be stored (1001); resets `frame` and fills it, 1011
  // (logged) when the frame is not stored.
  void GetFrameById(ULONG loopId, ULONG frameId, const std::shared_ptr<CFrameItem>& frame);
  // `count` keeps its value when the query returns no row.
  void GetFrameCount(ULONG loopId, ULONG& count);
  // 1011 when the frame is not stored, without a log line.
  void GetRemoteFrameId(ULONG loopId, ULONG frameId, ULONG& serverFrameId);
  // 1014 when no frame of the loop has that server id, without a log line.
  void GetLocalFrameId(ULONG loopId, ULONG serverFrameId, ULONG& frameId);
  // The frame of the loop that holds the server id, read whole but for its
  // thumbnail path; false, `frame` untouched, when none does.
  bool FindFrame(ULONG loopId, ULONG serverFrameId, CFrameItem& frame);
  // A frame that is not stored is logged and leaves `count` as it was.
  void GetViewCount(ULONG loopId, ULONG frameId, ULONG& count);
  // A frame that is not stored is not reported.
  void SetViewCount(ULONG loopId, ULONG frameId, ULONG count);

  // Stores `frame` and sets its LOCAL_ID, moving the loop's date. True when
  // the frame is stored: inserted now, or a frame of the same loop already
  // holds its non-zero server id (then nothing changes, the item included).
  // False, logged, when the insert stores nothing.
  bool InsertFrame(const std::shared_ptr<CFrameItem>& frame);
  // InsertFrame, then copies both files into the caches (the caller's files
  // stay). With replicate: the frame's request, then its full image's, then
  // the event. A failed cache put keeps the row and queues nothing.
  void CreateFrame(const std::shared_ptr<CFrameItem>& frame, const std::string& thumbnailPath,
                   const std::string& imagePath, bool replicate);
  // Writes every field but FRAME_ID and the view count; the loop's date
  // moves first, so it moves even when the frame is not stored (1011).
  void UpdateFrame(const std::shared_ptr<CFrameItem>& frame, bool replicate);
  // Drops the frame's images and comments (failures passed over), then its
  // row; 1011 when the frame is not stored, after the images are gone.
  void RemoveFrame(ULONG loopId, ULONG frameId, bool replicate);
  // Drops the loop's images from the thumbnail cache, then from the zoom
  // cache (the first failure ends both, silently: a cache that cannot find
  // the loop has nothing to drop), then deletes the loop's frame rows. The
  // low-resolution thumbnails and the comments are the caller's to remove.
  void DeleteAllFramesForLoop(ULONG loopId);
  // A new thumbnail from a client: cached, fired and queued, without an
  // admission check. The low-resolution file is not renewed.
  void SetThumbnailImage(ULONG loopId, ULONG frameId, const std::string& path);

  // The cached full image and its view count; with `countView`, one view is
  // queued for the service and, for another user's frame, counted in
  // `viewCount` at once. Passes every failure on.
  void GetFrameImage(ULONG loopId, ULONG frameId, bool countView, std::string& path, std::string& contentType,
                     ULONG& viewCount);
  // The cached thumbnail, its low-resolution copy made when missing. A
  // thumbnail the cache does not hold is downloaded from the service and
  // cached first; the download's temporary file never stays behind, and a
  // failure leaves `path` and the cache as they were.
  void GetThumbnailImage(ULONG loopId, ULONG frameId, std::string& path);
  // The frame's full image: the cached one; else the file at `path` (the
  // caller's, deleted once cached when it is a regular file) or, when
  // `path` is empty, the image downloaded from `imageUrl` (http or https
  // only) cached. `path` ends as the cached file, or empty when the
  // download failed or was not an image; the store's temporary files never
  // stay behind. Fails only when the image is cached already and the frame
  // is not stored (1001, 1011); a failed put is passed over.
  void GetURLFrameImage(ULONG loopId, ULONG frameId, const std::string& imageUrl, std::string& path);
  // Downloads the frame's full image from the service into the zoom cache
  // and stores the view count the service holds; the cached path, the
  // image's content type and that count come back. A failure changes
  // neither the cache, the stored count nor the outputs.
  void GetFrameInfoFromServer(ULONG loopId, ULONG frameId, std::string& path, std::string& contentType,
                              ULONG& viewCount);
};
