// Conversions between the program's narrow texts and UTF-16. Narrow texts are
// UTF-8, which stands for every "ANSI code page" of the program (thread and
// system alike). Input is never trusted: a malformed UTF-8 sequence becomes one
// U+FFFD per maximal invalid subpart, and an unpaired surrogate in UTF-16
// becomes U+FFFD, so every conversion succeeds and never reads past its input.
// Pure functions; any thread.
#pragma once

#include <string>
#include <string_view>

#include "com/Bstr.h"

std::u16string Utf8ToUtf16(std::string_view text);
std::string Utf16ToUtf8(std::u16string_view text);

// A new BSTR holding `text` (never null on success); nullptr when memory
// runs out.
BSTR Utf8ToBstr(std::string_view text);
// The BSTR's characters as UTF-8 (embedded NULs kept); empty for null.
std::string BstrToUtf8(const OLECHAR* text);
// The same into `out`, whose storage is reused: records are read field by
// field into texts that already exist.
void BstrToUtf8(const OLECHAR* text, std::string& out);
