// The libcurl options the transport sets for every plain GET (in
// CInternetRequest::Send and the net folder's common settings), for the bare
// libcurl loops that the benchmarks measure it against. With the same options
// both sides ask the library for the same work and the same system calls:
// without CURLOPT_NOSIGNAL alone the library adds about nine a request.
//
// What stays the transport's own is left out: its handle reset and the
// options set again for each request, the multi-handle loop with its idle
// time-out and progress callback, and the collection of the answer's headers.
#pragma once

#include <curl/curl.h>

#include <memory>
#include <string>
#include <vector>

namespace zbbench {

// The transport's time-out for connecting.
constexpr long kConnectTimeoutMs = 30000;

struct CurlHandleDeleter {
  void operator()(CURL* easy) const { curl_easy_cleanup(easy); }
};
struct CurlListDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using CurlHandle = std::unique_ptr<CURL, CurlHandleDeleter>;
using CurlList = std::unique_ptr<curl_slist, CurlListDeleter>;

// A GET of `url` on HTTP/1.1, direct (the settings' default connection type),
// with the transport's protocol, redirect, verification and time-out choices.
inline void SetTransportOptions(CURL* easy, const std::string& url, const char* userAgent) {
  curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
  curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(easy, CURLOPT_PATH_AS_IS, 1L);
  curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(easy, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  curl_easy_setopt(easy, CURLOPT_HTTP_VERSION, CURL_HTTP_VERSION_1_1);
  curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, kConnectTimeoutMs);
  curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L);
  curl_easy_setopt(easy, CURLOPT_PROXY, "");
  curl_easy_setopt(easy, CURLOPT_USERAGENT, userAgent);
  curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
}

// The request's header lines as the transport sends them: its three fixed
// lines first (no Accept, no Expect, no caching), then `headers` ("Name:
// value"). Null when the list cannot be made.
inline CurlList TransportHeaders(const std::vector<std::string>& headers) {
  CurlList list;
  auto append = [&list](const char* line) {
    // The head stays the same once there is one; a failure leaves the list.
    curl_slist* grown = curl_slist_append(list.get(), line);
    if (grown) {
      list.release();
      list.reset(grown);
    }
    return grown != nullptr;
  };
  for (const char* fixed : {"Accept:", "Expect:", "Pragma: no-cache"}) {
    if (!append(fixed)) return nullptr;
  }
  for (const std::string& header : headers) {
    if (!append(header.c_str())) return nullptr;
  }
  return list;
}

}  // namespace zbbench
