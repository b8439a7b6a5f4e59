// The REGEDIT4 text form of a hive file, which users read and edit by hand:
//
//   REGEDIT4
//
//   [SOFTWARE\Zembla Player\Settings\Cache]
//   "CacheSize"=dword:0000001e
//   "ZoomCacheLocation"="C:\\Cache \"big\""
//   "Blob"=hex:01,02,ff
//   @="the default value"
//
// Sections come in the order of their folded paths, values in the order they
// were first set; a text that holds a control character, and any type
// without a form of its own, is written "hex(N):". Files users already have
// must keep reading and printing exactly as they do, so neither direction
// may change what it does with a file.
//
// Pure functions of their arguments; safe from any thread. Reading takes
// time and memory in proportion to the text.
#pragma once

#include <cstddef>
#include <string>

#include "win32/RegistryTree.h"

namespace registry {

// The keys a text held beyond the bounds of RegistryNames.h, dropped with
// their values.
struct DroppedKeys {
  size_t count = 0;
  size_t firstLine = 0;  // 1-based; 0 when none was dropped
};

// Reads the text form leniently: a line that does not parse is skipped, and
// a bad section skips the values under it, never the rest of the file.
// Deletions ("[-path]", "name"=-) are skipped. A leading root name in a
// section, as in "[HKEY_CURRENT_USER\...]", is dropped: the file itself says
// which hive it is. Throws only std::bad_alloc.
CRegistryTree ParseRegistryText(const std::string& text, DroppedKeys* dropped = nullptr);

// Every key but an empty root gets a section, so a key without values stays.
std::string FormatRegistryText(const CRegistryTree& tree);

}  // namespace registry
