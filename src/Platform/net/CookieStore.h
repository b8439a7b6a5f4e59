// The per-user cookie store: one Netscape cookie file,
// $XDG_DATA_HOME/Zembla/cookies.txt, read and written through the transfer
// library's cookie engine. Requests that turn cookies on load it before they
// are sent and write it back after their answer; InternetSetCookieA adds one
// cookie for a web address. Safe from any thread: writes of the file are
// serialised within the process. Two transfers with cookies that overlap may
// each write what they loaded plus what they received, so the later write
// wins for a cookie both changed.
#pragma once

#include <mutex>
#include <string>

#include "win32/WinTypes.h"

// The cookie file's path; empty when there is no application-data folder.
std::string GetCookieFilePath();

// Adds (or replaces) one cookie for `url` (http or https). `name` may be null
// when `data` is a whole "name=value; attributes" text; otherwise the cookie
// is `name`=`data`'s first item. The attributes "domain", "path", "expires",
// "max-age" and "secure" are honoured; without "domain" the cookie belongs to
// the URL's host alone, without "path" to "/", without an expiry to the
// session (it is still kept in the file). Returns FALSE (last engine error
// set) for a malformed URL or cookie, or when the file cannot be written.
BOOL InternetSetCookieA(const char* url, const char* name, const char* data);

namespace zbnet {

// Makes sure the cookie file exists with mode 0600 and returns its path;
// empty on failure.
std::string PrepareCookieFile();

// Held while the transfer library writes the cookie file.
std::mutex& CookieFileMutex();

}  // namespace zbnet
