// CFrameManagerImpl: the frame store: the rows of ZB_TAB_FRAME and the two
// cached images of each frame (thumbnail and zoom caches, keyed by the
// loop's and the frame's local ids).
//
// TODO(frame store issue): the reads, the creation, update and removal of
// frames with their events and requests, the view counts and the image
// operations. Only the removal of a whole loop's frames is here yet, for the
// loop store's removal of a loop.
//
// No state: construct one anywhere. Any thread, each call on that thread's
// connection; the caches take their own locks.
#pragma once

#include "win32/WinTypes.h"

class CFrameManagerImpl {
 public:
  CFrameManagerImpl() = default;
  virtual ~CFrameManagerImpl();

  // Drops the loop's images from the thumbnail cache, then from the zoom
  // cache (the first failure ends both, silently: a cache that cannot find
  // the loop has nothing to drop), then deletes the loop's frame rows. The
  // low-resolution thumbnails and the comments are the caller's to remove.
  // Throws the database failure as CServiceException.
  void DeleteAllFramesForLoop(ULONG loopId);
};
