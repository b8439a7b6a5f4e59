#include "net/InternetRequest.h"

#include <curl/curl.h>
#include <strings.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "net/CookieStore.h"
#include "net/CurlCommon.h"
#include "net/InternetErrors.h"

namespace {

struct CurlSlistDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using HeaderList = std::unique_ptr<curl_slist, CurlSlistDeleter>;

bool HasLineBreakOrNul(const std::string& text) {
  return text.find_first_of(std::string("\r\n\0", 3)) != std::string::npos;
}

std::string TrimSpaces(const char* begin, const char* end) {
  while (begin < end && (*begin == ' ' || *begin == '\t')) ++begin;
  while (end > begin && (end[-1] == ' ' || end[-1] == '\t' || end[-1] == '\r' || end[-1] == '\n')) {
    --end;
  }
  return std::string(begin, end);
}

// Reads a decimal Content-Length; false for anything else.
bool ParseLength(const std::string& text, unsigned long long* value) {
  if (text.empty() || text.size() > 19) return false;
  unsigned long long result = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    result = result * 10 + static_cast<unsigned>(c - '0');
  }
  *value = result;
  return true;
}

bool CopyOut(const std::string& text, char* buffer, DWORD* length) {
  if (!length) {
    SetLastInternetError(static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    return false;
  }
  if (!buffer || text.size() + 1 > *length) {
    *length = static_cast<DWORD>(text.size() + 1);
    SetLastInternetError(static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
    return false;
  }
  std::memcpy(buffer, text.c_str(), text.size() + 1);
  *length = static_cast<DWORD>(text.size());
  return true;
}

std::string EscapePath(const std::string& path) {
  std::string result = path.empty() || path[0] != '/' ? "/" : "";
  for (char c : path) {
    if (c == ' ') {
      result += "%20";
    } else if (c == '#') {
      result += "%23";
    } else {
      result += c;
    }
  }
  return result;
}

// The handle a transfer runs on. A transfer with cookies runs on a handle of
// its own, so that the cookie engine never comes to life on the thread's
// shared handle; the others use the thread's handle.
class TransferHandle {
 public:
  explicit TransferHandle(bool cookies) : m_own(nullptr, curl_easy_cleanup) {
    if (cookies) {
      m_cookieFile = zbnet::PrepareCookieFile();
      m_own.reset(curl_easy_init());
      m_easy = m_own.get();
    } else {
      m_easy = zbnet::ThreadTransferHandle();
    }
    if (m_easy) curl_easy_reset(m_easy);
  }
  TransferHandle(const TransferHandle&) = delete;
  TransferHandle& operator=(const TransferHandle&) = delete;
  ~TransferHandle() { Release(); }

  // Null when the library could not make one.
  CURL* Get() const { return m_easy; }
  // Empty without cookies, or when the cookie file cannot be made.
  const std::string& CookieFile() const { return m_cookieFile; }

  // Leaves the handle with no pointer into the request or the caller's
  // frame: a handle of its own writes the cookie file and goes; the thread's
  // handle is reset.
  void Release() {
    if (m_own) {
      std::lock_guard<std::mutex> lock(zbnet::CookieFileMutex());
      m_own.reset();
    } else if (m_easy) {
      curl_easy_reset(m_easy);
    }
    m_easy = nullptr;
  }

 private:
  std::unique_ptr<CURL, void (*)(CURL*)> m_own;
  CURL* m_easy = nullptr;
  std::string m_cookieFile;
};

}  // namespace

// What came back: filled by the transfer's callbacks during Send.
struct CInternetRequest::Answer {
  // Set before the transfer: no body follows the answer to a HEAD, so its
  // Content-Length may announce any size.
  bool head = false;

  // Set by the callbacks.
  bool statusExpected = true;  // the next line is a status line
  bool statusSeen = false;
  bool statusInvalid = false;
  bool headersDone = false;
  DWORD statusCode = 0;
  std::string statusText;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  bool tooLarge = false;

  // Set after the transfer.
  bool contentLengthInvalid = false;
  DWORD bodyError = 0;  // non-zero: the body did not arrive whole

  const std::string* Find(const char* name) const {
    for (const auto& [key, value] : headers) {
      if (strcasecmp(key.c_str(), name) == 0) return &value;
    }
    return nullptr;
  }

  // "HTTP/<version> <three digits>[ <text>]"; false for anything else. An
  // interim answer's headers are dropped with it.
  bool ReadStatusLine(const char* data, const char* end) {
    constexpr int kStatusDigits = 3;
    if (end - data < 5 || std::memcmp(data, "HTTP/", 5) != 0) return false;
    const char* space = static_cast<const char*>(std::memchr(data, ' ', end - data));
    if (!space) return false;
    const char* p = space + 1;
    DWORD code = 0;
    int digits = 0;
    for (; p < end && *p >= '0' && *p <= '9'; ++p) {
      if (++digits > kStatusDigits) return false;
      code = code * 10 + static_cast<DWORD>(*p - '0');
    }
    if (p < end && *p == ' ') ++p;
    statusSeen = true;
    statusCode = code;
    statusText = TrimSpaces(p, end);
    headers.clear();
    return true;
  }

  static size_t OnHeader(char* data, size_t size, size_t count, void* self) {
    auto* answer = static_cast<Answer*>(self);
    size_t length = size * count;
    const char* end = data + length;
    if (answer->statusExpected) {
      // Only the first line of an answer is its status line; any later line
      // that looks like one is an ordinary header line.
      answer->statusExpected = false;
      if (!answer->ReadStatusLine(data, end)) {
        answer->statusInvalid = true;
        return 0;
      }
      return length;
    }
    if (length <= 2 && (length == 0 || data[0] == '\r' || data[0] == '\n')) {
      // The end of the headers: of the answer, or of an interim 1xx answer
      // that a status line follows.
      if (answer->statusCode >= 200) {
        answer->headersDone = true;
      } else {
        answer->statusExpected = true;
      }
      return length;
    }
    const char* colon = static_cast<const char*>(std::memchr(data, ':', length));
    if (!colon) return length;
    std::string name = TrimSpaces(data, colon);
    std::string value = TrimSpaces(colon + 1, end);
    if (!answer->head && strcasecmp(name.c_str(), "Content-Length") == 0) {
      unsigned long long announced = 0;
      if (ParseLength(value, &announced) && announced > kMaxAnswerBytes) {
        answer->tooLarge = true;
        // A length no caller could be told ends the transfer here. Any other
        // keeps the status and headers, which tell the caller whether the
        // server did what it was asked (a creation it must not send twice);
        // the body is refused at its first byte, before anything is
        // allocated for it.
        if (announced > kMaxReportedLength) return 0;
      }
    }
    answer->headers.emplace_back(std::move(name), std::move(value));
    return length;
  }

  static size_t OnBody(char* data, size_t size, size_t count, void* self) {
    auto* answer = static_cast<Answer*>(self);
    size_t length = size * count;
    if (answer->tooLarge || answer->body.size() + length > kMaxAnswerBytes) {
      answer->tooLarge = true;
      return 0;
    }
    answer->body.append(data, length);
    return length;
  }
};

std::unique_ptr<CInternetRequest> CInternetRequest::Open(std::shared_ptr<const CInternetConnection> connection,
                                                         const std::string& verb, const std::string& path,
                                                         const std::string& version, bool secure, bool cookies) {
  if (!connection || verb.empty() || (version != "HTTP/1.0" && version != "HTTP/1.1")) {
    SetLastInternetError(static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    return nullptr;
  }
  for (unsigned char c : verb) {
    if (c <= 0x20 || c >= 0x7f) {
      SetLastInternetError(static_cast<DWORD>(ERROR_INVALID_PARAMETER));
      return nullptr;
    }
  }
  for (unsigned char c : path) {
    if (c < 0x20 || c == 0x7f) {
      SetLastInternetError(ERROR_INTERNET_INVALID_URL);
      return nullptr;
    }
  }
  const std::string& host = connection->GetHost();
  std::string url = secure ? "https://" : "http://";
  url += host.find(':') != std::string::npos && host[0] != '[' ? "[" + host + "]" : host;
  if (connection->GetPort() != 0) url += ":" + std::to_string(connection->GetPort());
  url += EscapePath(path);
  return std::unique_ptr<CInternetRequest>(
      new CInternetRequest(std::move(connection), verb, std::move(url), version == "HTTP/1.0", secure, cookies));
}

CInternetRequest::CInternetRequest(std::shared_ptr<const CInternetConnection> connection, std::string verb,
                                   std::string url, bool http10, bool secure, bool cookies)
    : m_connection(std::move(connection)),
      m_verb(std::move(verb)),
      m_url(std::move(url)),
      m_http10(http10),
      m_secure(secure),
      m_cookies(cookies) {}

CInternetRequest::~CInternetRequest() = default;

bool CInternetRequest::AddHeader(const std::string& name, const std::string& value) {
  if (name.empty() || name.find(':') != std::string::npos || HasLineBreakOrNul(name) || HasLineBreakOrNul(value)) {
    SetLastInternetError(ERROR_HTTP_INVALID_HEADER);
    return false;
  }
  m_headers.emplace_back(name, value);
  return true;
}

bool CInternetRequest::Send(const void* body, DWORD length) {
  if (!body && length) {
    // The library would read `length` bytes from wherever it was pointed.
    SetLastInternetError(static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    return false;
  }
  TransferHandle handle(m_cookies);
  if (!handle.Get()) {
    SetLastInternetError(static_cast<DWORD>(ERROR_NOT_ENOUGH_MEMORY));
    return false;
  }
  m_answer = std::make_unique<Answer>();
  m_readOffset = 0;
  char errorText[CURL_ERROR_SIZE] = "";

  SetTransferOptions(handle.Get(), handle.CookieFile(), errorText);
  bool withBody = SetMethodAndBody(handle.Get(), body, length);
  HeaderList headers(BuildHeaderList(withBody, length));
  if (!headers) {
    SetLastInternetError(static_cast<DWORD>(ERROR_NOT_ENOUGH_MEMORY));
    m_answer.reset();
    return false;
  }
  curl_easy_setopt(handle.Get(), CURLOPT_HTTPHEADER, headers.get());

  DWORD error = Transfer(handle.Get(), errorText, sizeof errorText);
  handle.Release();
  return Conclude(error, errorText);
}

void CInternetRequest::SetTransferOptions(void* handle, const std::string& cookieFile, char* errorText) {
  CURL* easy = static_cast<CURL*>(handle);
  const CInternetSession& session = m_connection->GetSession();
  curl_easy_setopt(easy, CURLOPT_URL, m_url.c_str());
  curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, errorText);
  curl_easy_setopt(easy, CURLOPT_PATH_AS_IS, 1L);
  curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(easy, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  curl_easy_setopt(easy, CURLOPT_HTTP_VERSION, m_http10 ? CURL_HTTP_VERSION_1_0 : CURL_HTTP_VERSION_1_1);
  curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(session.GetConnectTimeout()));
  zbnet::ApplyProtocols(easy);
  zbnet::ApplyTrustStore(easy);
  zbnet::ApplyProxy(easy, session.GetAccessType(), session.GetProxy());
  if (!session.GetUserAgent().empty()) {
    curl_easy_setopt(easy, CURLOPT_USERAGENT, session.GetUserAgent().c_str());
  }
  if (m_cookies && !cookieFile.empty()) {
    curl_easy_setopt(easy, CURLOPT_COOKIEFILE, cookieFile.c_str());
    curl_easy_setopt(easy, CURLOPT_COOKIEJAR, cookieFile.c_str());
  }
  curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &Answer::OnHeader);
  curl_easy_setopt(easy, CURLOPT_HEADERDATA, m_answer.get());
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &Answer::OnBody);
  curl_easy_setopt(easy, CURLOPT_WRITEDATA, m_answer.get());
}

bool CInternetRequest::SetMethodAndBody(void* handle, const void* body, DWORD length) {
  CURL* easy = static_cast<CURL*>(handle);
  bool isHead = m_verb == "HEAD";
  m_answer->head = isHead;
  bool withBody = !isHead && (length > 0 || m_verb == "POST" || m_verb == "PUT");
  if (isHead) {
    curl_easy_setopt(easy, CURLOPT_NOBODY, 1L);
  } else if (withBody) {
    // The body is sent from the caller's buffer.
    curl_easy_setopt(easy, CURLOPT_POST, 1L);
    curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(length));
    curl_easy_setopt(easy, CURLOPT_POSTFIELDS, body ? body : "");
    if (m_verb != "POST") curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, m_verb.c_str());
  } else {
    curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
    if (m_verb != "GET") curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, m_verb.c_str());
  }
  return withBody;
}

curl_slist* CInternetRequest::BuildHeaderList(bool withBody, DWORD length) const {
  // "Name:" removes a header the library would add; "Name;" sends an empty
  // value.
  curl_slist* list = nullptr;
  auto append = [&list](const std::string& line) {
    curl_slist* grown = curl_slist_append(list, line.c_str());
    if (grown) list = grown;
    return grown != nullptr;
  };
  bool built = append("Accept:") && append("Expect:") && append("Pragma: no-cache");
  if (withBody) {
    built = built && append("Content-Type:") && append("Content-Length: " + std::to_string(length));
  }
  if (m_http10) built = built && append("Connection: Keep-Alive");
  for (const auto& [name, value] : m_headers) {
    built = built && append(value.empty() ? name + ";" : name + ": " + value);
  }
  if (!built) {
    curl_slist_free_all(list);
    return nullptr;
  }
  return list;
}

DWORD CInternetRequest::Transfer(void* easy, char* errorText, size_t errorSize) {
  // Every wait for more of the answer is bounded by the receive time-out.
  // The request goes out once: when the connection breaks before the
  // answer, the caller decides whether to send it again.
  bool timedOut = false;
  bool resendRefused = false;
  CURLcode result = zbnet::PerformTransfer(static_cast<CURL*>(easy), m_connection->GetSession().GetReceiveTimeout(),
                                           &timedOut, &resendRefused);
  if (resendRefused) {
    std::snprintf(errorText, errorSize,
                  "the kept-alive connection broke before the answer; the request was not sent again");
  }
  return ClassifyResult(easy, result, timedOut, errorText, errorSize);
}

bool CInternetRequest::Conclude(DWORD error, const char* errorText) {
  if (error != 0 && m_answer->headersDone) {
    // The status and headers are whole; the body is not.
    m_answer->bodyError = error;
    return true;
  }
  if (error != 0 || !m_answer->headersDone) {
    SetLastInternetError(error ? error : ERROR_HTTP_INVALID_SERVER_RESPONSE, errorText);
    m_answer.reset();
    return false;
  }
  return true;
}

DWORD CInternetRequest::ClassifyResult(void* easy, int code, bool timedOut, char* errorText, size_t errorSize) {
  Answer& answer = *m_answer;
  CURLcode result = static_cast<CURLcode>(code);
  if (timedOut) {
    std::snprintf(errorText, errorSize, "no answer within the receive time-out");
    return ERROR_INTERNET_TIMEOUT;
  }
  if (result == CURLE_OK) return 0;
  if (answer.statusInvalid) {
    std::snprintf(errorText, errorSize, "invalid status line");
    return ERROR_HTTP_INVALID_SERVER_RESPONSE;
  }
  if (answer.tooLarge) {
    std::snprintf(errorText, errorSize, "answer larger than %zu bytes", kMaxAnswerBytes);
    return ERROR_HTTP_INVALID_SERVER_RESPONSE;
  }
  if (result == CURLE_WEIRD_SERVER_REPLY && answer.statusSeen && !answer.headersDone &&
      std::strstr(errorText, "Content-Length") != nullptr) {
    // The library refuses an unreadable Content-Length while it reads the
    // headers. The status is known; the caller learns of the length when it
    // asks for it, and the body cannot be read.
    answer.contentLengthInvalid = true;
    answer.headersDone = true;
    return ERROR_HTTP_INVALID_SERVER_RESPONSE;
  }
  if (result == CURLE_UNSUPPORTED_PROTOCOL) {
    // The URL is ours and always http or https: the answer was not HTTP.
    return ERROR_HTTP_INVALID_SERVER_RESPONSE;
  }
  return zbnet::MapCurlError(static_cast<CURL*>(easy), result);
}

bool CInternetRequest::QueryStatusCode(DWORD* code) const {
  if (!m_answer || !code) {
    SetLastInternetError(static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    return false;
  }
  *code = m_answer->statusCode;
  return true;
}

bool CInternetRequest::QueryStatusText(char* buffer, DWORD* length) const {
  if (!m_answer) {
    SetLastInternetError(static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    return false;
  }
  return CopyOut(m_answer->statusText, buffer, length);
}

bool CInternetRequest::QueryContentLength(DWORD* length) const {
  if (!m_answer || !length) {
    SetLastInternetError(static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    return false;
  }
  if (m_answer->contentLengthInvalid) {
    SetLastInternetError(ERROR_HTTP_INVALID_SERVER_RESPONSE);
    return false;
  }
  const std::string* value = m_answer->Find("Content-Length");
  if (!value) {
    SetLastInternetError(ERROR_HTTP_HEADER_NOT_FOUND);
    return false;
  }
  unsigned long long number = 0;
  if (!ParseLength(*value, &number) || number > kMaxReportedLength) {
    SetLastInternetError(ERROR_HTTP_INVALID_SERVER_RESPONSE);
    return false;
  }
  *length = static_cast<DWORD>(number);
  return true;
}

bool CInternetRequest::QueryHeader(const char* name, char* buffer, DWORD* length) const {
  if (!m_answer || !name) {
    SetLastInternetError(static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    return false;
  }
  const std::string* value = m_answer->Find(name);
  if (!value) {
    SetLastInternetError(ERROR_HTTP_HEADER_NOT_FOUND);
    return false;
  }
  return CopyOut(*value, buffer, length);
}

bool CInternetRequest::Read(void* buffer, DWORD size, DWORD* read) {
  if (!m_answer || !read || (!buffer && size)) {
    SetLastInternetError(static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    return false;
  }
  *read = 0;
  if (m_answer->bodyError) {
    SetLastInternetError(m_answer->bodyError);
    return false;
  }
  size_t left = m_answer->body.size() - m_readOffset;
  size_t count = std::min<size_t>(left, size);
  if (count) std::memcpy(buffer, m_answer->body.data() + m_readOffset, count);
  m_readOffset += count;
  *read = static_cast<DWORD>(count);
  return true;
}
