// IFrameManager: the custom interface of CoFrameManager, the frames of a
// loop, their images, thumbnails and view counts. Methods in slot order after
// IUnknown's. Called on the server's COM thread.
#pragma once

#include "com/Bstr.h"
#include "com/Unknown.h"
#include "com/Variant.h"
#include "res/Guids.h"

struct IFrameManager : IUnknown {
  static constexpr IID iid = IID_IFrameManager;

  virtual HRESULT GetAllFramesForLoop(ULONG nLoopId, VARIANT* pvarFrameArray) = 0;
  virtual HRESULT GetFramesForLoop(ULONG nLoopId, ULONG nLimit, VARIANT* pvarFrameArray) = 0;
  virtual HRESULT GetFrameById(ULONG nLoopId, ULONG nFrameId, VARIANT* pvarFrame) = 0;
  virtual HRESULT CreateFrame(VARIANT* pvarFrame, BSTR pszThumbnailFilePath,  // [in, out] record
                              BSTR pszImageFilePath) = 0;
  virtual HRESULT UpdateFrame(VARIANT* pvarFrame) = 0;
  virtual HRESULT RemoveFrame(ULONG nLoopId, ULONG nFrameId) = 0;
  virtual HRESULT GetFrameImage(ULONG nLoopId, ULONG nFrameId, LONG bIncViewCount, BSTR* pszFilePath,
                                ULONG* pViewCount) = 0;
  virtual HRESULT GetThumbnailImage(ULONG nLoopId, ULONG nFrameId, BSTR* pszFilePath) = 0;
  virtual HRESULT SetThumbnailImage(ULONG nLoopId, ULONG nFrameId, BSTR pszFilePath) = 0;
  virtual HRESULT GetFrameCount(ULONG nLoopId, ULONG* pCount) = 0;
  virtual HRESULT SetFavorite(ULONG nLoopId, ULONG nFrameId, LONG bFavorite) = 0;
  virtual HRESULT GetURLFrameImage(ULONG nLoopId, ULONG nFrameId, BSTR szRedirectImageURL,
                                   BSTR* pszFilePath) = 0;  // [in, out] path
};
