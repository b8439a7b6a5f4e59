/*
 * Passes frame calls on to m_store, turning COM arguments into C++ values on the way in and
 * results into caller outputs on the way out. Record and count queries leave the outputs to
 * QueryRecord and QueryCount. The methods that return a path work with local strings inside Run
 * and hand them to CServiceOutputs once the store call has returned, so a store call that throws
 * skips that step.
 */
#include "broker/CoFrameManager.h"

#include <cstdio>
#include <string>

const SServiceClass CoFrameManager::kClass = {CLSID_CoFrameManager, "CoFrameManager"};

HRESULT CoFrameManager::GetAllFramesForLoop(ULONG nLoopId, VARIANT* pvarFrameArray) {
  char opening[64];
  // The %d needs an int, so the id is cast: 7 prints as 7, while 4294967295 prints as -1. The
  // fixed text is 37 characters and the longest int is 11, so with the terminator at most 49 of
  // the 64 bytes are used.
  snprintf(opening, sizeof opening, "GetAllFramesForLoop: Loop Local Id = %d", static_cast<int>(nLoopId));
  return QueryRecord<CFrameArray>(SMethodLog{"GetAllFramesForLoop"}.Opening(opening).Closing("GetAllFrameForLoop"),
                                  pvarFrameArray,
                                  [&](const auto& frames) { m_store.GetAllFramesForLoop(nLoopId, frames); });
}

HRESULT CoFrameManager::GetFramesForLoop(ULONG nLoopId, ULONG nLimit, VARIANT* pvarFrameArray) {
  return QueryRecord<CFrameArray>(SMethodLog{"GetFramesForLoop"}.Closing("GetFrameForLoop"), pvarFrameArray,
                                  [&](const auto& frames) { m_store.GetFramesForLoop(nLoopId, nLimit, frames); });
}

HRESULT CoFrameManager::GetFrameById(ULONG nLoopId, ULONG nFrameId, VARIANT* pvarFrame) {
  return QueryRecord<CFrameItem>({"GetFrameById"}, pvarFrame,
                                 [&](const auto& frame) { m_store.GetFrameById(nLoopId, nFrameId, frame); });
}

HRESULT CoFrameManager::CreateFrame(VARIANT* pvarFrame, BSTR pszThumbnailFilePath, BSTR pszImageFilePath) {
  return WriteBack<CFrameItem>({"CreateFrame"}, pvarFrame, [&](const auto& frame) {
    m_store.CreateFrame(frame, ServiceText(pszThumbnailFilePath), ServiceText(pszImageFilePath), true);
  });
}

HRESULT CoFrameManager::UpdateFrame(VARIANT* pvarFrame) {
  return Run({"UpdateFrame"},
             [&](CServiceOutputs&) { m_store.UpdateFrame(ReadServiceRecord<CFrameItem>(pvarFrame), true); });
}

HRESULT CoFrameManager::RemoveFrame(ULONG nLoopId, ULONG nFrameId) {
  return Run({"RemoveFrame"}, [&](CServiceOutputs&) { m_store.RemoveFrame(nLoopId, nFrameId, true); });
}

HRESULT CoFrameManager::GetFrameImage(ULONG nLoopId, ULONG nFrameId, LONG bIncViewCount, BSTR* pszFilePath,
                                      ULONG* pViewCount) {
  return Run({"GetFrameImage"}, [&](CServiceOutputs& out) {
    std::string path, contentType;
    ULONG viewCount = 0;
    // The flag is compared with 1 and not tested for non-zero, so VARIANT_TRUE, which is -1, does
    // not count a view.
    m_store.GetFrameImage(nLoopId, nFrameId, bIncViewCount == 1, path, contentType, viewCount);
    out.Text(pszFilePath, path);
    out.Count(pViewCount, viewCount);
  });
}

HRESULT CoFrameManager::GetThumbnailImage(ULONG nLoopId, ULONG nFrameId, BSTR* pszFilePath) {
  return Run(SMethodLog{"GetThumbnailImage"}.Silent(), [&](CServiceOutputs& out) {
    std::string path;
    m_store.GetThumbnailImage(nLoopId, nFrameId, path);
    out.Text(pszFilePath, path);
  });
}

HRESULT CoFrameManager::SetThumbnailImage(ULONG nLoopId, ULONG nFrameId, BSTR pszFilePath) {
  return Run({"SetThumbnailImage"},
             [&](CServiceOutputs&) { m_store.SetThumbnailImage(nLoopId, nFrameId, ServiceText(pszFilePath)); });
}

HRESULT CoFrameManager::GetFrameCount(ULONG nLoopId, ULONG* pCount) {
  return QueryCount({"GetFrameCount"}, pCount, [&](ULONG& count) { m_store.GetFrameCount(nLoopId, count); });
}

// Does not go through Run, so the store never sees the call, whatever the ids.
HRESULT CoFrameManager::SetFavorite(ULONG, ULONG, LONG) { return S_OK; }

HRESULT CoFrameManager::GetURLFrameImage(ULONG nLoopId, ULONG nFrameId, BSTR szRedirectImageURL, BSTR* pszFilePath) {
  return Run({"GetURLFrameImage"}, [&](CServiceOutputs& out) {
    // The next line dereferences the pointer, so null has to become E_POINTER first. The caller
    // must also have initialised *pszFilePath, because it is read before it is written.
    if (!pszFilePath) _com_issue_error(E_POINTER);
    std::string path = ServiceText(*pszFilePath);
    m_store.GetURLFrameImage(nLoopId, nFrameId, ServiceText(szRedirectImageURL), path);
    out.Text(pszFilePath, path);
  });
}
