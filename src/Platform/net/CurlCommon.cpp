#include "net/CurlCommon.h"

#include <openssl/x509_vfy.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <mutex>

#include "net/InternetErrors.h"
#include "net/InternetSession.h"

namespace zbnet {

namespace {

// Loopback never goes through a proxy: the local service and the tests live
// there.
constexpr const char kLoopback[] = "localhost,127.0.0.0/8,::1";

std::string EnvironmentNoProxy() {
  for (const char* name : {"no_proxy", "NO_PROXY"}) {
    const char* value = std::getenv(name);
    if (value && *value) return value;
  }
  return std::string();
}

DWORD MapCertificateError(CURL* easy) {
  long verify = X509_V_OK;
  curl_easy_getinfo(easy, CURLINFO_SSL_VERIFYRESULT, &verify);
  switch (verify) {
    case X509_V_OK:
    case X509_V_ERR_UNSPECIFIED:
    case X509_V_ERR_HOSTNAME_MISMATCH:
    case X509_V_ERR_IP_ADDRESS_MISMATCH:
      // The handshake accepted the chain, so the library's own name check,
      // which runs after it, refused the certificate; the result then still
      // holds its "not checked" value.
      return ERROR_INTERNET_SEC_CERT_CN_INVALID;
    case X509_V_ERR_CERT_NOT_YET_VALID:
    case X509_V_ERR_CERT_HAS_EXPIRED:
    case X509_V_ERR_ERROR_IN_CERT_NOT_BEFORE_FIELD:
    case X509_V_ERR_ERROR_IN_CERT_NOT_AFTER_FIELD:
      return ERROR_INTERNET_SEC_CERT_DATE_INVALID;
    default:
      return ERROR_INTERNET_INVALID_CA;
  }
}

}  // namespace

void EnsureCurlStarted() {
  static std::once_flag once;
  std::call_once(once, [] {
    curl_global_init(CURL_GLOBAL_DEFAULT);
    // TLS writes to a peer that went away raise SIGPIPE, and transfers run
    // without the library's own signal handling (it is not thread-safe), so
    // the process ignores the signal unless its owner already chose a handler.
    struct sigaction current {};
    if (::sigaction(SIGPIPE, nullptr, &current) == 0 && current.sa_handler == SIG_DFL) {
      ::signal(SIGPIPE, SIG_IGN);
    }
  });
}

void ApplyTrustStore(CURL* easy) {
  curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L);
  const char* bundle = std::getenv("SSL_CERT_FILE");
  if (bundle && *bundle) curl_easy_setopt(easy, CURLOPT_CAINFO, bundle);
}

void ApplyProxy(CURL* easy, DWORD accessType, const std::string& proxy) {
  if (accessType == INTERNET_OPEN_TYPE_PRECONFIG) {
    // Leaving CURLOPT_PROXY unset lets the library read http_proxy and
    // https_proxy; the bypass list replaces no_proxy, so it carries it on.
    std::string bypass = kLoopback;
    std::string configured = EnvironmentNoProxy();
    if (!configured.empty()) bypass += "," + configured;
    curl_easy_setopt(easy, CURLOPT_NOPROXY, bypass.c_str());
  } else if (accessType == INTERNET_OPEN_TYPE_PROXY && !proxy.empty()) {
    curl_easy_setopt(easy, CURLOPT_PROXY, proxy.c_str());
    curl_easy_setopt(easy, CURLOPT_NOPROXY, "");
  } else {
    curl_easy_setopt(easy, CURLOPT_PROXY, "");  // an empty proxy also ignores the environment
  }
}

void ApplyProtocols(CURL* easy) {
  curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
}

DWORD MapCurlError(CURL* easy, CURLcode code) {
  switch (code) {
    case CURLE_OPERATION_TIMEDOUT:
      return ERROR_INTERNET_TIMEOUT;
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
      return ERROR_INTERNET_NAME_NOT_RESOLVED;
    case CURLE_COULDNT_CONNECT:
      return ERROR_INTERNET_CANNOT_CONNECT;
    case CURLE_GOT_NOTHING:
    case CURLE_PARTIAL_FILE:
      return ERROR_INTERNET_CONNECTION_ABORTED;
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
      return ERROR_INTERNET_CONNECTION_RESET;
    case CURLE_WEIRD_SERVER_REPLY:
    case CURLE_BAD_CONTENT_ENCODING:
    case CURLE_FILESIZE_EXCEEDED:
      return ERROR_HTTP_INVALID_SERVER_RESPONSE;
    case CURLE_PEER_FAILED_VERIFICATION:
      return MapCertificateError(easy);
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ENGINE_INITFAILED:
    case CURLE_USE_SSL_FAILED:
      return ERROR_INTERNET_SECURITY_CHANNEL_ERROR;
    case CURLE_URL_MALFORMAT:
      return ERROR_INTERNET_INVALID_URL;
    case CURLE_UNSUPPORTED_PROTOCOL:
      return ERROR_INTERNET_UNRECOGNIZED_SCHEME;
    case CURLE_OUT_OF_MEMORY:
      return static_cast<DWORD>(ERROR_NOT_ENOUGH_MEMORY);
    default:
      return ERROR_INTERNET_INTERNAL_ERROR;
  }
}

namespace {

using Clock = std::chrono::steady_clock;

// Each thread keeps one transfer handle and one multi handle. A service and
// its requests stay on the thread that made them, so nothing here is shared.
class ThreadHandles {
 public:
  ThreadHandles() {
    EnsureCurlStarted();
    m_multi = curl_multi_init();
    m_easy = curl_easy_init();
    if (m_multi) curl_multi_setopt(m_multi, CURLMOPT_MAXCONNECTS, 8L);
  }
  ~ThreadHandles() {
    if (m_easy) curl_easy_cleanup(m_easy);
    if (m_multi) curl_multi_cleanup(m_multi);
  }
  CURLM* Multi() const { return m_multi; }
  CURL* Easy() const { return m_easy; }

 private:
  CURLM* m_multi = nullptr;
  CURL* m_easy = nullptr;
};

ThreadHandles& Handles() {
  thread_local ThreadHandles handles;
  return handles;
}

// When the transfer last moved, and whether its request may go out again.
struct Activity {
  bool connected = false;
  Clock::time_point last = Clock::now();
  curl_off_t down = -1;
  curl_off_t up = -1;
  long headers = -1;

  bool sendOnce = false;
  int requests = 0;  // how often the library was about to send the request
  bool resendRefused = false;

  // Runs on a connection ready for the request, before the request is
  // written; the library comes here again only to send it a second time.
  static int OnConnected(void* self, char*, char*, int, int) {
    auto* activity = static_cast<Activity*>(self);
    if (activity->sendOnce && activity->requests++ > 0) {
      activity->resendRefused = true;
      return CURL_PREREQFUNC_ABORT;
    }
    activity->connected = true;
    activity->last = Clock::now();
    return CURL_PREREQFUNC_OK;
  }

  static int OnProgress(void* self, curl_off_t, curl_off_t down, curl_off_t, curl_off_t up) {
    static_cast<Activity*>(self)->Note(down, up, -1);
    return 0;
  }

  void Note(curl_off_t newDown, curl_off_t newUp, long newHeaders) {
    bool moved = newDown != down || newUp != up || (newHeaders >= 0 && newHeaders != headers);
    down = newDown;
    up = newUp;
    if (newHeaders >= 0) headers = newHeaders;
    if (moved) last = Clock::now();
  }

  void Poll(CURL* easy) {
    curl_off_t newDown = 0;
    curl_off_t newUp = 0;
    long newHeaders = 0;
    curl_easy_getinfo(easy, CURLINFO_SIZE_DOWNLOAD_T, &newDown);
    curl_easy_getinfo(easy, CURLINFO_SIZE_UPLOAD_T, &newUp);
    curl_easy_getinfo(easy, CURLINFO_HEADER_SIZE, &newHeaders);
    Note(newDown, newUp, newHeaders);
  }
};

}  // namespace

CURL* ThreadTransferHandle() { return Handles().Easy(); }

CURLcode PerformTransfer(CURL* easy, DWORD idleMs, bool* timedOut, bool* resendRefused) {
  *timedOut = false;
  if (resendRefused) *resendRefused = false;
  CURLM* multi = Handles().Multi();
  if (!multi) return CURLE_OUT_OF_MEMORY;
  Activity activity;
  activity.sendOnce = resendRefused != nullptr;
  curl_easy_setopt(easy, CURLOPT_PREREQFUNCTION, &Activity::OnConnected);
  curl_easy_setopt(easy, CURLOPT_PREREQDATA, &activity);
  curl_easy_setopt(easy, CURLOPT_XFERINFOFUNCTION, &Activity::OnProgress);
  curl_easy_setopt(easy, CURLOPT_XFERINFODATA, &activity);
  curl_easy_setopt(easy, CURLOPT_NOPROGRESS, 0L);
  if (curl_multi_add_handle(multi, easy) != CURLM_OK) return CURLE_FAILED_INIT;

  const auto idleLimit = std::chrono::milliseconds(idleMs);
  CURLcode result = CURLE_OK;
  for (;;) {
    int running = 0;
    if (curl_multi_perform(multi, &running) != CURLM_OK) {
      result = CURLE_FAILED_INIT;
      break;
    }
    bool done = false;
    int queued = 0;
    while (CURLMsg* message = curl_multi_info_read(multi, &queued)) {
      if (message->msg == CURLMSG_DONE && message->easy_handle == easy) {
        result = message->data.result;
        done = true;
      }
    }
    if (done) break;
    long waitMs = 1000;
    if (activity.connected) {
      activity.Poll(easy);
      auto idle = Clock::now() - activity.last;
      if (idle >= idleLimit) {
        *timedOut = true;
        result = CURLE_OPERATION_TIMEDOUT;
        break;
      }
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(idleLimit - idle);
      waitMs = std::max<long>(1, std::min<long>(waitMs, static_cast<long>(left.count()) + 1));
    }
    curl_multi_poll(multi, nullptr, 0, static_cast<int>(waitMs), nullptr);
  }
  // Removing an unfinished transfer closes its connection.
  curl_multi_remove_handle(multi, easy);
  curl_easy_setopt(easy, CURLOPT_PREREQDATA, nullptr);
  curl_easy_setopt(easy, CURLOPT_XFERINFODATA, nullptr);
  curl_easy_setopt(easy, CURLOPT_PREREQFUNCTION, nullptr);
  curl_easy_setopt(easy, CURLOPT_XFERINFOFUNCTION, nullptr);
  curl_easy_setopt(easy, CURLOPT_NOPROGRESS, 1L);
  if (activity.resendRefused) {
    *resendRefused = true;
    return CURLE_GOT_NOTHING;
  }
  return result;
}

}  // namespace zbnet
