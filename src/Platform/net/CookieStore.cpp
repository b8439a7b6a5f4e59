/*
 * Adds single cookies to the user's Netscape cookie file through curl's cookie engine.
 * InternetSetCookieA checks the URL, parses the text into a ParsedCookie, formats that as one
 * tab-separated line and has curl load the file, merge the line and write everything back. The
 * load, merge and write happen under the one mutex from CookieFileMutex, so that cookies set by
 * parallel threads are not lost. Failures return FALSE and leave a code in the last internet
 * error.
 */
#include "net/CookieStore.h"

#include <curl/curl.h>
#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <ctime>
#include <filesystem>
#include <memory>
#include <string>
#include <system_error>

#include "net/CurlCommon.h"
#include "net/InternetErrors.h"
#include "win32/Paths.h"

namespace {

struct CurlUrlDeleter {
  void operator()(CURLU* url) const { curl_url_cleanup(url); }
};
struct CurlEasyDeleter {
  void operator()(CURL* easy) const { curl_easy_cleanup(easy); }
};

std::string Trim(const std::string& text) {
  size_t begin = text.find_first_not_of(" \t");
  if (begin == std::string::npos) return std::string();
  size_t end = text.find_last_not_of(" \t");
  return text.substr(begin, end - begin + 1);
}

bool HasControlCharacter(const std::string& text) {
  // Unsigned, because a signed char would make UTF-8 bytes from 0x80 up negative and so count them
  // as control characters.
  for (unsigned char c : text) {
    if (c < 0x20 || c == 0x7f) return true;
  }
  return false;
}

struct ParsedCookie {
  std::string name;
  std::string value;
  std::string domain;  // empty: the URL's host only
  std::string path = "/";
  bool secure = false;
  long long expires = 0;  // 0: a session cookie
};

// Reads "name=value; attr=...; ..." (or, with `name`, "value; attr...").
bool ParseCookie(const char* name, const std::string& data, ParsedCookie* cookie) {
  size_t start = 0;
  bool first = true;
  // The <= lets empty data run once, so a given name gets an empty value. A trailing ';' only adds
  // an empty item, which is skipped below.
  while (start <= data.size()) {
    size_t end = data.find(';', start);
    if (end == std::string::npos) end = data.size();
    std::string item = Trim(data.substr(start, end - start));
    start = end + 1;
    size_t equals = item.find('=');
    // Without '=' the end is npos and the whole item becomes the key, which is how a bare "secure"
    // is recognised.
    std::string key = Trim(item.substr(0, equals));
    std::string value = equals == std::string::npos ? std::string() : Trim(item.substr(equals + 1));
    if (first) {
      first = false;
      if (name) {
        cookie->name = name;
        // The whole first item is the value here, '=' included: name "n" with data "a=b" gives the
        // value "a=b".
        cookie->value = item;
      } else {
        if (equals == std::string::npos) return false;
        cookie->name = key;
        cookie->value = value;
      }
      continue;
    }
    if (key.empty()) continue;
    // Leading dots are dropped because InternetSetCookieA puts exactly one back: ".example.com"
    // and "example.com" give the same cookie.
    if (strcasecmp(key.c_str(), "domain") == 0) {
      while (!value.empty() && value[0] == '.') value.erase(0, 1);
      cookie->domain = value;
    } else if (strcasecmp(key.c_str(), "path") == 0) {
      if (!value.empty() && value[0] == '/') cookie->path = value;
    } else if (strcasecmp(key.c_str(), "secure") == 0) {
      cookie->secure = true;
    } else if (strcasecmp(key.c_str(), "expires") == 0) {
      // curl_getdate gives -1 for a date it cannot read; the expiry then stays as it was.
      time_t when = curl_getdate(value.c_str(), nullptr);
      if (when > 0) cookie->expires = when;
    } else if (strcasecmp(key.c_str(), "max-age") == 0) {
      char* rest = nullptr;
      long long seconds = std::strtoll(value.c_str(), &rest, 10);
      if (rest && *rest == '\0' && !value.empty()) {
        // Zero or less means expire now. It is stored as 1, a moment long past, because 0 would
        // mark a session cookie: "max-age=0" gives 1, "max-age=60" gives now + 60.
        cookie->expires = seconds > 0 ? static_cast<long long>(std::time(nullptr)) + seconds : 1;
      }
    }
  }
  // Tabs separate the fields of the file's line, so one inside the name or value would shift the
  // fields after it.
  return !cookie->name.empty() && cookie->name.find_first_of("\t ") == std::string::npos &&
         cookie->value.find('\t') == std::string::npos;
}

// The URL's host, lower-cased; empty for a malformed or non-web URL.
std::string WebHost(const char* url) {
  std::unique_ptr<CURLU, CurlUrlDeleter> handle(curl_url());
  if (!handle || curl_url_set(handle.get(), CURLUPART_URL, url, 0) != CURLUE_OK) return std::string();
  char* scheme = nullptr;
  char* host = nullptr;
  std::string result;
  if (curl_url_get(handle.get(), CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK &&
      curl_url_get(handle.get(), CURLUPART_HOST, &host, 0) == CURLUE_OK &&
      (strcasecmp(scheme, "http") == 0 || strcasecmp(scheme, "https") == 0)) {
    result = host;
    for (char& c : result) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  // Both strings belong to the caller; curl_free accepts the null left by a failed or skipped get.
  curl_free(scheme);
  curl_free(host);
  return result;
}

}  // namespace

std::string GetCookieFilePath() {
  std::string folder = GetAppDataFolder();
  if (folder.empty()) return std::string();
  return folder + "/Zembla/cookies.txt";
}

namespace zbnet {

std::mutex& CookieFileMutex() {
  // A function-local static is built once, on first use, even when threads race to it.
  static std::mutex mutex;
  return mutex;
}

// Opens without O_TRUNC, so cookies already stored survive. A failure to create the folder is not
// checked by itself; it shows up when the open fails.
std::string PrepareCookieFile() {
  std::string path = GetCookieFilePath();
  if (path.empty()) return path;
  std::error_code error;
  std::filesystem::create_directories(std::filesystem::path(path).parent_path(), error);
  // Cookies can carry a session's identity: the file is the user's alone.
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return std::string();
  ::close(fd);
  return path;
}

}  // namespace zbnet

BOOL InternetSetCookieA(const char* url, const char* name, const char* data) {
  if (!url || !data) {
    SetLastInternetError(static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    return FALSE;
  }
  // Must come before WebHost, which already uses the curl library.
  zbnet::EnsureCurlStarted();
  std::string host = WebHost(url);
  if (host.empty()) {
    SetLastInternetError(ERROR_INTERNET_INVALID_URL);
    return FALSE;
  }
  ParsedCookie cookie;
  // A line break in a field would end the line early and let the rest pass as another cookie, so
  // control characters are refused in all four text fields.
  if (!ParseCookie(name, data, &cookie) || HasControlCharacter(cookie.name) || HasControlCharacter(cookie.value) ||
      HasControlCharacter(cookie.domain) || HasControlCharacter(cookie.path)) {
    SetLastInternetError(static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    return FALSE;
  }
  bool domainCookie = !cookie.domain.empty();
  // The leading dot and TRUE include subdomains; a bare host and FALSE do not. "a=b;
  // domain=example.com" becomes ".example.com", TRUE, "/", FALSE, 0, "a", "b", joined by tabs.
  std::string domain = domainCookie ? "." + cookie.domain : host;
  // One line of the Netscape file: domain, subdomains too, path, secure only,
  // expiry, name, value.
  std::string line = domain + (domainCookie ? "\tTRUE\t" : "\tFALSE\t") + cookie.path +
                     (cookie.secure ? "\tTRUE\t" : "\tFALSE\t") + std::to_string(cookie.expires) + "\t" + cookie.name +
                     "\t" + cookie.value;

  std::string path = zbnet::PrepareCookieFile();
  std::unique_ptr<CURL, CurlEasyDeleter> easy(curl_easy_init());
  if (path.empty() || !easy) {
    SetLastInternetError(static_cast<DWORD>(ERROR_ACCESS_DENIED));
    return FALSE;
  }
  // Covers load, merge and write as one step. Locals are destroyed in reverse order, so this lock
  // would go before `easy`; the explicit reset below keeps the final write inside it.
  std::lock_guard<std::mutex> lock(zbnet::CookieFileMutex());
  // COOKIEFILE names the file RELOAD reads, COOKIEJAR the one FLUSH writes; both are the same
  // path, so the stored cookies are carried over.
  curl_easy_setopt(easy.get(), CURLOPT_COOKIEFILE, path.c_str());
  curl_easy_setopt(easy.get(), CURLOPT_COOKIEJAR, path.c_str());
  // Setting the list loads the pending file first, then adds the line.
  curl_easy_setopt(easy.get(), CURLOPT_COOKIELIST, "RELOAD");
  if (curl_easy_setopt(easy.get(), CURLOPT_COOKIELIST, line.c_str()) != CURLE_OK ||
      curl_easy_setopt(easy.get(), CURLOPT_COOKIELIST, "FLUSH") != CURLE_OK) {
    SetLastInternetError(static_cast<DWORD>(ERROR_ACCESS_DENIED));
    return FALSE;
  }
  easy.reset();  // the jar is written again on clean-up; the lock is still held
  SetLastInternetError(0);
  return TRUE;
}
