/*
 * Downloads a web address through libcurl into a temporary file and renames that over the target
 * once every step has succeeded. URLDownloadToFileA refuses missing names and other schemes before
 * it touches the disk, then sets up one curl handle per call, whose body chunks reach
 * Sink::OnBody. The sink writes them to the descriptor and leaves flags that tell why it stopped,
 * since curl itself would report just a write error. MapFailure turns those flags and curl's code
 * into an HRESULT. The time-outs and the cap are process-wide; the rest of the state belongs to
 * the call.
 */
#include "net/UrlDownload.h"

#include <curl/curl.h>
#include <fcntl.h>
#include <strings.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <memory>

#include "net/CurlCommon.h"
#include "net/InternetRequest.h"
#include "net/InternetSession.h"

namespace {

constexpr long kMaxRedirects = 5;

// Atomic because a setter may run while other threads download. Each download copies the values
// before its transfer starts, so a change does not reach one already under way.
std::atomic<DWORD> g_connectTimeout{CInternetSession::kDefaultTimeout};
std::atomic<DWORD> g_stallTimeout{CInternetSession::kDefaultTimeout};
// A download is held to the same cap as any answer of the transport.
std::atomic<size_t> g_maxBytes{CInternetRequest::kMaxAnswerBytes};

struct CurlEasyDeleter {
  void operator()(CURL* easy) const { curl_easy_cleanup(easy); }
};

// State of one download, shared between the curl callback and URLDownloadToFileA. It must outlive
// the transfer, because curl holds a plain pointer to it.
struct Sink {
  int fd = -1;
  size_t limit = 0;
  size_t received = 0;
  bool tooLarge = false;
  bool writeFailed = false;
  bool stalled = false;

  static size_t OnBody(char* data, size_t size, size_t count, void* self) {
    auto* sink = static_cast<Sink*>(self);
    size_t length = size * count;
    // received never exceeds limit, so the subtraction cannot wrap, whereas adding length to
    // received could. With a limit of 12 and 7 bytes received, a chunk of 8 is refused because 5
    // remain.
    if (length > sink->limit - sink->received) {
      // A body that did not announce its length, or lied about it.
      sink->tooLarge = true;
      // Returning a count other than length makes curl abort with CURLE_WRITE_ERROR; the flag set
      // before it keeps the real cause.
      return 0;
    }
    sink->received += length;
    size_t written = 0;
    // write may take fewer bytes than asked or be interrupted by a signal, so the loop goes on
    // from the first unwritten byte.
    while (written < length) {
      ssize_t n = ::write(sink->fd, data + written, length - written);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        sink->writeFailed = true;
        return 0;
      }
      written += static_cast<size_t>(n);
    }
    return length;
  }
};

bool IsWebAddress(const char* url) {
  return strncasecmp(url, "http://", 7) == 0 || strncasecmp(url, "https://", 8) == 0;
}

HRESULT MapFailure(CURL* easy, CURLcode code, const Sink& sink) {
  // The flags come before the code: an oversized body stopped by OnBody arrives as
  // CURLE_WRITE_ERROR and would otherwise be reported as a disk fault.
  if (sink.writeFailed) return STG_E_WRITEFAULT;
  if (sink.stalled) return INET_E_CONNECTION_TIMEOUT;
  if (sink.tooLarge) return INET_E_DOWNLOAD_FAILURE;
  switch (code) {
    // Curl gives the same code for every refused status, so the status itself is read from the
    // handle, which must still be open. A 404 becomes "not found", a 500 a plain download failure.
    case CURLE_HTTP_RETURNED_ERROR: {
      long status = 0;
      curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
      return status == 404 || status == 410 ? INET_E_RESOURCE_NOT_FOUND : INET_E_DOWNLOAD_FAILURE;
    }
    case CURLE_UNSUPPORTED_PROTOCOL:
      return INET_E_UNKNOWN_PROTOCOL;
    case CURLE_URL_MALFORMAT:
      return INET_E_INVALID_URL;
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
      return INET_E_RESOURCE_NOT_FOUND;
    case CURLE_COULDNT_CONNECT:
      return INET_E_CANNOT_CONNECT;
    case CURLE_OPERATION_TIMEDOUT:
      return INET_E_CONNECTION_TIMEOUT;
    case CURLE_TOO_MANY_REDIRECTS:
      return INET_E_REDIRECT_FAILED;
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_CERTPROBLEM:
      return INET_E_SECURITY_PROBLEM;
    case CURLE_WRITE_ERROR:
      return STG_E_WRITEFAULT;
    // Also takes an answer cut short and an announced length over the cap, which gives the same
    // result as tooLarge.
    default:
      return INET_E_DOWNLOAD_FAILURE;
  }
}

}  // namespace

void SetDownloadTimeoutsForTesting(DWORD connectMs, DWORD stallMs) {
  g_connectTimeout = connectMs ? connectMs : CInternetSession::kDefaultTimeout;
  g_stallTimeout = stallMs ? stallMs : CInternetSession::kDefaultTimeout;
}

void SetDownloadLimitForTesting(size_t bytes) { g_maxBytes = bytes ? bytes : CInternetRequest::kMaxAnswerBytes; }

HRESULT URLDownloadToFileA(void*, const char* url, const char* file, DWORD, void*) {
  if (!url || !file || !*file) return E_INVALIDARG;
  if (!IsWebAddress(url)) return INET_E_UNKNOWN_PROTOCOL;
  zbnet::EnsureCurlStarted();
  std::unique_ptr<CURL, CurlEasyDeleter> easy(curl_easy_init());
  if (!easy) return E_OUTOFMEMORY;

  // The temporary file sits beside the target so that the rename replaces it
  // in one step.
  std::string temporary = std::string(file) + ".XXXXXX";
  Sink sink;
  sink.limit = g_maxBytes.load();
  // mkstemp replaces the X's in place, so temporary holds the real name for the later rename or
  // unlink.
  sink.fd = ::mkstemp(temporary.data());
  if (sink.fd < 0) return STG_E_WRITEFAULT;

  CURL* handle = easy.get();
  curl_easy_setopt(handle, CURLOPT_URL, url);
  curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(handle, CURLOPT_MAXREDIRS, kMaxRedirects);
  // Makes a status of 400 or more fail the transfer, so that a server's error page never replaces
  // the target.
  curl_easy_setopt(handle, CURLOPT_FAILONERROR, 1L);
  curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(g_connectTimeout.load()));
  // An announced length over the cap ends the download before its body.
  curl_easy_setopt(handle, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(sink.limit));
  zbnet::ApplyProtocols(handle);
  zbnet::ApplyTrustStore(handle);
  zbnet::ApplyProxy(handle, INTERNET_OPEN_TYPE_PRECONFIG, std::string());
  curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, &Sink::OnBody);
  curl_easy_setopt(handle, CURLOPT_WRITEDATA, &sink);

  CURLcode code = zbnet::PerformTransfer(handle, g_stallTimeout.load(), &sink.stalled);
  HRESULT result = code == CURLE_OK ? S_OK : MapFailure(handle, code, sink);
  // Flushed before the rename, so that after a crash the target's name does not lead to data that
  // never reached the disk.
  if (SUCCEEDED(result) && ::fsync(sink.fd) != 0) result = STG_E_WRITEFAULT;
  // close stands first in the condition so that the descriptor is released after a failure as
  // well; an earlier error is kept as the result.
  if (::close(sink.fd) != 0 && SUCCEEDED(result)) result = STG_E_WRITEFAULT;
  if (SUCCEEDED(result) && ::rename(temporary.c_str(), file) != 0) result = STG_E_WRITEFAULT;
  if (FAILED(result)) ::unlink(temporary.c_str());
  return result;
}

std::string GetDownloadResultText(HRESULT result) {
  struct Entry {
    HRESULT result;
    const char* text;
  };
  static const Entry kTexts[] = {
      {S_OK, "The download completed"},
      {E_INVALIDARG, "The address or the file name is missing"},
      {E_OUTOFMEMORY, "Not enough memory for the download"},
      {INET_E_INVALID_URL, "The address is not valid"},
      {INET_E_CANNOT_CONNECT, "The server could not be reached"},
      {INET_E_RESOURCE_NOT_FOUND, "The file was not found on the server"},
      {INET_E_DOWNLOAD_FAILURE, "The download failed"},
      {INET_E_CONNECTION_TIMEOUT, "The server did not answer in time"},
      {INET_E_UNKNOWN_PROTOCOL, "Only http and https addresses can be downloaded"},
      {INET_E_SECURITY_PROBLEM, "The server's certificate was not accepted"},
      {INET_E_REDIRECT_FAILED, "The server redirected too often"},
      {STG_E_WRITEFAULT, "The downloaded file could not be written"},
  };
  for (const auto& entry : kTexts) {
    if (entry.result == result) return entry.text;
  }
  // Reached by codes without an entry, such as INET_E_NO_SESSION, which gives "Download error
  // 0x800C0003".
  char text[48];
  std::snprintf(text, sizeof text, "Download error 0x%08X", static_cast<unsigned>(result));
  return text;
}
