// IPopupAdSlot: the popup's sponsored corner, the picture control over
// static 1188 and the background worker that fetches one ad per request.
// The popup drives it at fixed points of its life and knows nothing more of
// it; without a slot the corner stays empty and no worker runs.
//
// Main thread only (the popup's window thread); an implementation hands
// its worker's results back to the popup with WM_AD_READY.
#pragma once

#include <optional>
#include <string>

#include "ui/Window.h"

class CServiceBrokerImpl;

class IPopupAdSlot {
 public:
  virtual ~IPopupAdSlot() = default;

  // From the popup's initialisation: subclass `picture` and start fetching
  // for `popup` with `adService` (the broker's store; may be null, which
  // gives no ads). `adService` outlives the popup's window.
  virtual void Attach(HWND popup, HWND picture, CServiceBrokerImpl* adService) = 0;
  // The popup was shown or restored: clear the picture and ask for an ad.
  virtual void RequestAd(HWND popup) = 0;
  // WM_AD_READY arrived: show the finished ad and return its click address
  // (which may be empty) for the popup's link; none when there is nothing
  // to show, and the link keeps its address.
  virtual std::optional<std::string> OnAdReady(HWND popup) = 0;
  // The popup's window is being destroyed: stop the worker and wait for it.
  virtual void Detach(HWND popup) = 0;
};
