// CPopupAdCorner: the popup's sponsored corner as the server runs it. The
// picture control over static 1188 shows the ad that the process-wide ad
// worker (CAdFetcher) fetched for the popup's area "msg", with the ad's
// caption as its tooltip and its click address as what a click opens; the
// popup's "Click Here" link gets the same address.
//
//   popup->SetAdSlot(std::make_unique<CPopupAdCorner>());  // before the window
//
// Main thread only (the popup's window thread); the worker hands its results
// back with WM_AD_READY, which the popup passes on to OnAdReady.
#pragma once

#include <string>

#include "tray/PictureCtrl.h"
#include "tray/PopupAdSlot.h"

class CPopupAdCorner : public IPopupAdSlot {
 public:
  // The ad kind the popup asks the advertising server for.
  static constexpr char kAdArea[] = "msg";
  // The height the ad is fitted in, whatever the control's own.
  static constexpr int kMaxImageHeight = 144;

  // Subclasses the picture (background of the dialog's face, images fitted
  // in kMaxImageHeight) and starts the worker for `popup`.
  void Attach(HWND popup, HWND picture, CServiceBrokerImpl* adService) override;
  // Empties the picture and queues a fetch for `popup`.
  void RequestAd(HWND popup) override;
  // Shows the ad waiting for `popup`, if any, and returns its click address.
  std::optional<std::string> OnAdReady(HWND popup) override;
  // Stops the worker, waiting for a fetch in flight, and destroys it.
  void Detach(HWND popup) override;

  const CPictureControl& GetPicture() const { return m_picture; }

 private:
  CPictureControl m_picture;
};
