// ICacheAccessListener: hears every read of a cache, found or not, on the
// reading thread.
#pragma once

#include "win32/WinTypes.h"

class ICacheAccessListener {
 public:
  virtual ~ICacheAccessListener() = default;

  virtual void OnHit(DWORD collection, DWORD item) = 0;
  virtual void OnMiss(DWORD collection, DWORD item) = 0;
};
