#include "stores/FrameManagerImpl.h"

#include "storage/cache/ImageCacheManager.h"
#include "stores/StoreSite.h"
#include "stores/StoreSupport.h"

using namespace stores;

namespace {

const char kDeleteForLoop[] = "DELETE FROM ZB_TAB_FRAME WHERE LOOP_ID = ?";

}  // namespace

CFrameManagerImpl::~CFrameManagerImpl() = default;

void CFrameManagerImpl::DeleteAllFramesForLoop(ULONG loopId) {
  if (IStoreSite* site = GetStoreSite()) {
    try {
      if (CImageCacheManager* thumbs = site->GetThumbCache()) thumbs->RemoveCollection(loopId);
      if (CImageCacheManager* zooms = site->GetZoomCache()) zooms->RemoveCollection(loopId);
    } catch (...) {
      // A loop without cached images fails here too; whatever stopped the
      // images, the rows go regardless.
    }
  }
  DatabaseCall([&] { Execute(kDeleteForLoop, loopId); });
}
