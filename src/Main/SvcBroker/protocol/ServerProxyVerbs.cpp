#include "protocol/ServerProxyVerbs.h"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <memory>
#include <new>

#include "base/ProcessLogger.h"
#include "base/RegistryKey.h"
#include "protocol/HttpException.h"
#include "protocol/HttpRequest.h"
#include "protocol/HttpResponse.h"
#include "protocol/HttpService.h"
#include "protocol/JsonCodec.h"
#include "protocol/SessionException.h"
#include "protocol/SessionPolicy.h"
#include "res/RegistrySettings.h"

namespace {

constexpr const char* kJsonType = "text/x-json";

// A header value that must be a whole unsigned decimal number; `fallback`
// when it is absent or anything else (an HTTP date, a sign, trailing text).
unsigned long ReadDecimal(const std::string& text, unsigned long fallback, unsigned long limit) {
  size_t begin = text.find_first_not_of(" \t");
  size_t end = text.find_last_not_of(" \t");
  if (begin == std::string::npos) return fallback;
  std::string digits = text.substr(begin, end - begin + 1);
  if (digits.size() > 10 || digits.find_first_not_of("0123456789") != std::string::npos) return fallback;
  unsigned long long value = std::strtoull(digits.c_str(), nullptr, 10);
  return value > limit ? fallback : static_cast<unsigned long>(value);
}

struct FreeDeleter {
  void operator()(void* block) const { std::free(block); }
};
using MallocBlock = std::unique_ptr<BYTE, FreeDeleter>;

// Reads at most `limit` bytes of the body into a block from malloc that grows
// with the bytes that arrive: the length an answer claims only bounds the
// read and never decides an allocation (a HEAD answer has no body at all),
// and the transport keeps no more than its cap of any body. `*size` is the
// bytes read; null when there were none.
MallocBlock ReadBodyBlock(IHttpResponse& response, size_t limit, size_t* size) {
  constexpr size_t kFirstBlock = 64 * 1024;
  MallocBlock block;
  size_t capacity = 0;
  *size = 0;
  while (*size < limit) {
    if (*size == capacity) {
      size_t grown = std::min(limit, capacity ? capacity * 2 : kFirstBlock);
      void* moved = std::realloc(block.get(), grown);
      if (!moved) throw std::bad_alloc();
      (void)block.release();
      block.reset(static_cast<BYTE*>(moved));
      capacity = grown;
    }
    DWORD read = response.Read(block.get() + *size, static_cast<DWORD>(capacity - *size));
    if (read == 0) break;
    *size += read;
  }
  if (*size == 0) block.reset();
  return block;
}

ULONG ReadViews(IHttpResponse& response) {
  return static_cast<ULONG>(ReadDecimal(response.GetHeader("X-ZB-Frame-Views"), 0, 0xFFFFFFFFul));
}

// Creates a request with verb, path and security, signed unless `sign` is
// false. The body pointer stays the caller's until Send returns.
std::shared_ptr<IHttpRequest> MakeRequest(CSessionPolicy& session, IHttpService& service, EHttpVerb verb,
                                          const std::string& path, bool secure, bool sign = true) {
  std::shared_ptr<IHttpRequest> request = service.CreateRequest();
  if (sign) session.AddSecurityHeaders(*request, path.c_str());
  request->SetVerb(verb);
  request->SetPath(path.c_str());
  request->SetSecure(secure);
  return request;
}

void SetBody(IHttpRequest& request, const void* body, DWORD length) {
  request.SetBody(body);
  request.SetBodyLength(length);
}

std::shared_ptr<IHttpResponse> SendAndCheck(CSessionPolicy& session, IHttpRequest& request) {
  std::shared_ptr<IHttpResponse> response = request.Send();
  CheckResponse(session, *response, request.IsSecure());
  return response;
}

// A POST to a data server with the content type given, sent and checked.
std::shared_ptr<IHttpResponse> SendPost(CSessionPolicy& session, IHttpService& service, const std::string& path,
                                        const char* contentType, const std::string& body) {
  auto request = MakeRequest(session, service, HttpVerbPost, path, false);
  request->SetHeader("Content-type", contentType);
  SetBody(*request, body.data(), static_cast<DWORD>(body.size()));
  GetProcessLogger()->Debug("HTTP Request: POST %s", path.c_str());
  GetProcessLogger()->Debug("%s", LoggableBody(body).c_str());
  return SendAndCheck(session, *request);
}

}  // namespace

std::string ReadResponseBody(IHttpResponse& response, bool logContent) {
  const int length = response.GetContentLength();
  GetProcessLogger()->Debug("Response Content-Length: %d", length);
  if (length <= 0) return std::string();
  size_t read = 0;
  MallocBlock block = ReadBodyBlock(response, static_cast<size_t>(length), &read);
  std::string text = block ? std::string(reinterpret_cast<const char*>(block.get()), read) : std::string();
  if (logContent) {
    // A long answer shows its beginning: the whole of a large notification
    // list would cost its size several times over in the log's buffers, and
    // one such line would fill the log file by itself.
    constexpr size_t kShownBytes = 64 * 1024;
    if (text.size() <= kShownBytes) {
      GetProcessLogger()->Debug("Response Content: %s", LoggableBody(text).c_str());
    } else {
      GetProcessLogger()->Debug("Response Content: %s... (%zu bytes in all)",
                                LoggableBody(text.substr(0, kShownBytes)).c_str(), text.size());
    }
  }
  return text;
}

void CheckResponse(CSessionPolicy& session, IHttpResponse& response, bool fromSite) {
  const int status = response.GetStatusCode();
  GetProcessLogger()->Debug("HTTP Status Code: %d", status);
  switch (status) {
    case 200:
    case 201:
    case 202:
    case 204:
      return;
    case 409: {
      std::string sequenceNumber = response.GetHeader("X-ZB-SN");
      std::string secretKey = response.GetHeader("X-ZB-MS");
      session.SetSequenceNumber(sequenceNumber);
      // A new key comes once, in the answer that refused the old one: a
      // caller that only sees the refusal (a queued request, a poll) would
      // otherwise sign with the old key for good. A data server's answer
      // travels in plain HTTP, so its key waits for the site's word.
      if (fromSite) {
        session.SetSecretKey(secretKey);
      } else {
        session.OfferSecretKey(secretKey);
      }
      throw CAuthException(status, response.GetStatusText(), sequenceNumber, secretKey);
    }
    case 503: {
      int seconds = static_cast<int>(ReadDecimal(response.GetHeader("Retry-After"), 0, INT_MAX));
      throw CRetryException(status, response.GetStatusText(), seconds);
    }
    default:
      break;
  }
  GetProcessLogger()->Error("Unexpected status code: %d", status);
  ServerError_t error;
  try {
    error = ParseServerError(ReadResponseBody(response));
  } catch (const CSessionException&) {
    // A gateway in front of the service answers 502 and 504 with a page of
    // its own: the service never saw the request, so it is worth another try.
    if (status == 502 || status == 504) throw CRetryException(status, response.GetStatusText(), 0);
    throw CSessionException(status, response.GetStatusText());
  }
  throw CSessionErrorException(status, response.GetStatusText(), error.code, error.reason, error.detail);
}

std::string get_json_resource_link(CSessionPolicy& session, IHttpService& service, const std::string& path, bool secure,
                                   std::string* link) {
  auto request = MakeRequest(session, service, HttpVerbGet, path, secure);
  GetProcessLogger()->Debug("HTTP Request (get_json_resource_link): GET %s", path.c_str());
  auto response = SendAndCheck(session, *request);
  if (link) *link = response->GetHeader("X-ZB-Link-URI");
  return ReadResponseBody(*response);
}

std::string get_json_resource(CSessionPolicy& session, IHttpService& service, const std::string& path, bool secure) {
  return get_json_resource_link(session, service, path, secure, nullptr);
}

std::string get_json_resource_version(CSessionPolicy& session, IHttpService& service, const std::string& path,
                                      const std::string& version, std::string* tag) {
  auto request = MakeRequest(session, service, HttpVerbGet, path, false);
  request->SetHeader("X-ZB-VERSION", version.c_str());
  GetProcessLogger()->Debug("HTTP Request (get_json_resource_version): GET %s", path.c_str());
  auto response = SendAndCheck(session, *request);
  if (tag) *tag = response->GetHeader("ETag");
  return ReadResponseBody(*response);
}

void put_json_resource(CSessionPolicy& session, IHttpService& service, const std::string& path, const std::string& body,
                       bool secure) {
  auto request = MakeRequest(session, service, HttpVerbPut, path, secure);
  SetBody(*request, body.data(), static_cast<DWORD>(body.size()));
  GetProcessLogger()->Debug("HTTP Request: PUT %s", path.c_str());
  GetProcessLogger()->Debug("%s", LoggableBody(body).c_str());
  SendAndCheck(session, *request);
}

void put_binary_resource(CSessionPolicy& session, IHttpService& service, const std::string& path, const void* bytes,
                         DWORD length) {
  auto request = MakeRequest(session, service, HttpVerbPut, path, false);
  request->SetHeader("Content-type", "image/jpeg");
  SetBody(*request, bytes, length);
  GetProcessLogger()->Debug("HTTP Request: PUT %s", path.c_str());
  SendAndCheck(session, *request);
}

void delete_resource(CSessionPolicy& session, IHttpService& service, const std::string& path) {
  auto request = MakeRequest(session, service, HttpVerbDelete, path, false);
  GetProcessLogger()->Debug("HTTP Request: DELETE %s", path.c_str());
  SendAndCheck(session, *request);
}

void get_binary_resource(CSessionPolicy& session, IHttpService& service, const std::string& path, BYTE** bytes,
                         DWORD* length, std::string* contentType, ULONG* views) {
  *bytes = nullptr;
  *length = 0;
  auto request = MakeRequest(session, service, HttpVerbGet, path, false);
  GetProcessLogger()->Debug("HTTP Request (get_binary_resource): GET %s", path.c_str());
  auto response = SendAndCheck(session, *request);
  if (contentType) *contentType = response->GetHeader("Content-Type");
  if (views) *views = ReadViews(*response);
  const int announced = response->GetContentLength();
  if (announced <= 0) return;
  size_t read = 0;
  *bytes = ReadBodyBlock(*response, static_cast<size_t>(announced), &read).release();
  *length = static_cast<DWORD>(read);
}

void head_resource(CSessionPolicy& session, IHttpService& service, const std::string& path, ULONG* views) {
  auto request = MakeRequest(session, service, HttpVerbHead, path, false);
  GetProcessLogger()->Debug("HTTP Request: HEAD %s", path.c_str());
  auto response = SendAndCheck(session, *request);
  if (views) *views = ReadViews(*response);
}

std::string post_resource(CSessionPolicy& session, IHttpService& service, const std::string& path,
                          const char* contentType, const std::string& body) {
  return ReadResponseBody(*SendPost(session, service, path, contentType, body));
}

std::string post_creation(CSessionPolicy& session, IHttpService& service, const std::string& path,
                          const char* contentType, const std::string& body, int* status) {
  auto response = SendPost(session, service, path, contentType, body);
  *status = response->GetStatusCode();
  try {
    return ReadResponseBody(*response);
  } catch (const CHttpException& e) {
    throw CUnusableAnswerException(*status, "The answer's body could not be read: " + HttpExceptionText(e));
  }
}

std::string post_json_resource(CSessionPolicy& session, IHttpService& service, const std::string& path,
                               const std::string& body) {
  return post_resource(session, service, path, kJsonType, body);
}

void post_untyped_resource(CSessionPolicy& session, IHttpService& service, const std::string& path,
                           const std::string& body) {
  auto request = MakeRequest(session, service, HttpVerbPost, path, false);
  SetBody(*request, body.data(), static_cast<DWORD>(body.size()));
  GetProcessLogger()->Debug("HTTP Request: POST %s", path.c_str());
  GetProcessLogger()->Debug("%s", LoggableBody(body).c_str());
  SendAndCheck(session, *request);
}

std::shared_ptr<IHttpResponse> post_registration(CSessionPolicy& session, IHttpService& service) {
  const std::string path = "/clients/registrations";
  auto request = MakeRequest(session, service, HttpVerbPost, path, true, false);
  request->SetCookies(false);
  GetProcessLogger()->Debug("HTTP Request: POST %s", path.c_str());
  return SendAndCheck(session, *request);
}

std::shared_ptr<IHttpResponse> get_server_list_response(CSessionPolicy& session, IHttpService& service,
                                                        const std::string& path) {
  auto request = MakeRequest(session, service, HttpVerbGet, path, true);
  GetProcessLogger()->Debug("HTTP Request (get_server_list_response): GET %s", path.c_str());
  return SendAndCheck(session, *request);
}

WORD ReadServerPort() {
  CRegistryKey key;
  DWORD port = kDefaultServerPort;
  if (key.Open(HKEY_LOCAL_MACHINE, kPlayerKey, KEY_READ, false)) {
    port = key.ReadDWORD(kServerPortValue, kDefaultServerPort);
  }
  // A value outside the port range is a broken setting: the default stands.
  return static_cast<WORD>(port >= 1 && port <= 65535 ? port : kDefaultServerPort);
}
