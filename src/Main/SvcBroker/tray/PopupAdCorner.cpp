#include "tray/PopupAdCorner.h"

#include "tray/AdFetcher.h"
#include "ui/Colors.h"

void CPopupAdCorner::Attach(HWND popup, HWND picture, CServiceBrokerImpl* adService) {
  m_picture.SubclassWindow(picture);
  m_picture.SetBackgroundColor(GetSysColor(COLOR_BTNFACE));
  m_picture.SetMaxImageHeight(kMaxImageHeight);
  m_picture.SetFixedHeight(true);
  CAdFetcher::Get().Init(adService, popup, kAdArea);
}

void CPopupAdCorner::RequestAd(HWND popup) {
  m_picture.ClearImage();
  CAdFetcher::Get().Request(popup);
}

std::optional<std::string> CPopupAdCorner::OnAdReady(HWND popup) {
  const SAdResult ad = CAdFetcher::Get().TakeResult(popup);
  // A failed fetch, or none: the picture stays empty.
  if (ad.imagePath.empty()) return std::nullopt;
  m_picture.SetImage(ad.imagePath.c_str());
  m_picture.SetTarget(ad.clickUrl);
  m_picture.SetTooltipText(ad.caption);
  return ad.clickUrl;
}

void CPopupAdCorner::Detach(HWND popup) {
  // The worker must have ended before the store and the database close.
  CAdFetcher::Get().Stop(popup);
  CAdFetcher::Destroy();
}
