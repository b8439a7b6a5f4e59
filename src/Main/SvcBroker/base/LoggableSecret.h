// How a secret that must be recognisable in the log, but never usable from
// it, is written there: its first 4 characters and "...". A join ticket
// admits anyone who holds it to a loop, so the log never holds one whole.
// Pure functions; any thread.
#pragma once

#include <string>

// "abcdefgh" gives "abcd..."; a text of 4 characters or fewer still gains
// "...", so the log never tells how short a secret was.
std::string LoggableSecret(const std::string& secret);
