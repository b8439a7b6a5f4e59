// CoFrameManager: the player's door to the frames and their images, each
// method a thin shell around CFrameManagerImpl. A singleton; the COM thread
// only.
#pragma once

#include "broker/FrameManagerInterface.h"
#include "broker/ServiceCoClass.h"
#include "stores/FrameManagerImpl.h"

class CoFrameManager : public CServiceCoClass<CoFrameManager, IFrameManager> {
 public:
  static const SServiceClass kClass;

  HRESULT GetAllFramesForLoop(ULONG nLoopId, VARIANT* pvarFrameArray) override;
  HRESULT GetFramesForLoop(ULONG nLoopId, ULONG nLimit, VARIANT* pvarFrameArray) override;
  HRESULT GetFrameById(ULONG nLoopId, ULONG nFrameId, VARIANT* pvarFrame) override;
  HRESULT CreateFrame(VARIANT* pvarFrame, BSTR pszThumbnailFilePath, BSTR pszImageFilePath) override;
  HRESULT UpdateFrame(VARIANT* pvarFrame) override;
  HRESULT RemoveFrame(ULONG nLoopId, ULONG nFrameId) override;
  // Only 1 asks for the view to be counted. The content type stays here.
  HRESULT GetFrameImage(ULONG nLoopId, ULONG nFrameId, LONG bIncViewCount, BSTR* pszFilePath,
                        ULONG* pViewCount) override;
  // Asked for every thumbnail the player draws, so it logs nothing.
  HRESULT GetThumbnailImage(ULONG nLoopId, ULONG nFrameId, BSTR* pszFilePath) override;
  HRESULT SetThumbnailImage(ULONG nLoopId, ULONG nFrameId, BSTR pszFilePath) override;
  HRESULT GetFrameCount(ULONG nLoopId, ULONG* pCount) override;
  // Favourites are not kept: S_OK, with no line logged.
  HRESULT SetFavorite(ULONG nLoopId, ULONG nFrameId, LONG bFavorite) override;
  // The store starts from the caller's path and replaces it.
  HRESULT GetURLFrameImage(ULONG nLoopId, ULONG nFrameId, BSTR szRedirectImageURL, BSTR* pszFilePath) override;

 private:
  CFrameManagerImpl m_store;
};
