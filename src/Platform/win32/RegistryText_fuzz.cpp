// Reads arbitrary bytes as a hive file, then checks that what was kept
// prints, reads back without loss and prints to the same bytes, and that
// printing costs at most what the bounds allow.
#include <cstddef>
#include <cstdint>
#include <string>

#include "win32/RegistryNames.h"
#include "win32/RegistryText.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace registry;
  const std::string text(reinterpret_cast<const char*>(data), size);
  DroppedKeys dropped;
  const CRegistryTree tree = ParseRegistryText(text, &dropped);
  if ((dropped.count == 0) != (dropped.firstLine == 0)) __builtin_trap();

  const std::string printed = FormatRegistryText(tree);
  // Each section names its whole path, so a key's line is at most the path
  // bound longer than the input that created it, and a value at most about
  // three times its input (a control character in a text turns it to hex).
  if (printed.size() > 16 + 4 * size + (kMaxKeyPathLength + 4) * (size / 2)) __builtin_trap();

  DroppedKeys droppedAgain;
  const CRegistryTree again = ParseRegistryText(printed, &droppedAgain);
  if (droppedAgain.count != 0) __builtin_trap();
  if (FormatRegistryText(again) != printed) __builtin_trap();
  return 0;
}
