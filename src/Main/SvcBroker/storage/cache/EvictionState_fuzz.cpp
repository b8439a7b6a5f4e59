// Loads arbitrary bytes as an eviction-state file, then checks that what
// was loaded saves and reloads to the same bytes and drains to empty, and
// that exactly the bytes a save writes are read as undamaged.
#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>

#include "storage/cache/LruEvictionPolicy.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);
  std::istringstream in(input);
  CLruEvictionPolicy policy;
  const bool intact = policy.Load(in);

  std::ostringstream saved;
  policy.Save(saved);
  if (intact && saved.str() != input) __builtin_trap();
  // Every saved pair costs 8 bytes of input, so nothing grows beyond it.
  if (saved.str().size() > size + 4 + 4 * (size / 4)) __builtin_trap();

  CLruEvictionPolicy reloaded;
  std::istringstream again(saved.str());
  if (!reloaded.Load(again)) __builtin_trap();
  std::ostringstream resaved;
  reloaded.Save(resaved);
  if (resaved.str() != saved.str()) __builtin_trap();

  // Removing victims one by one must empty the policy.
  IEvictionPolicy::Pair victim;
  size_t removed = 0;
  while (reloaded.PeekVictim(victim)) {
    reloaded.OnRemoved(victim.first, victim.second);
    if (++removed > size) __builtin_trap();
  }
  return 0;
}
