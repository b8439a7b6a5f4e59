// IEvictionPolicy: names the item a full cache should give up next. Not
// synchronised: the cache's owner serialises calls.
#pragma once

#include <utility>

#include "win32/WinTypes.h"

class IEvictionPolicy {
 public:
  // (collection, item)
  using Pair = std::pair<DWORD, DWORD>;

  virtual ~IEvictionPolicy() = default;

  // Sets `victim` and returns true, or false when the policy knows no item.
  // Removes nothing: the cache removes the item and the policy hears of it.
  virtual bool PeekVictim(Pair& victim) = 0;
};
