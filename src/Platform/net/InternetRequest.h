// CInternetRequest: one HTTP request on a connection and, once sent, its
// answer. Send writes the request and reads the whole answer into memory
// (at most kMaxAnswerBytes of body), so Read only copies; the connection goes
// back to the calling thread's pool of idle connections at once, kept alive
// for the next request to the same server. No redirect is followed and no
// cache is used.
//
// What goes out: the request line, Host, User-Agent (when the session has
// one), "Pragma: no-cache", "Content-Length" whenever there is a body or the
// verb is POST or PUT (never for HEAD), "Connection: Keep-Alive" for
// HTTP/1.0, then the request's own headers in the order they were added;
// nothing else of the library's own (no Accept, no Expect).
//
// Failures return false and set the calling thread's last engine error
// (InternetErrors.h). A request and its answer belong to the thread that
// opened it.
#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "net/InternetConnection.h"
#include "win32/WinTypes.h"

struct curl_slist;

class CInternetRequest {
 public:
  // The largest answer body Send keeps; a larger one, announced or not, is an
  // invalid answer rather than an allocation the server chose. Its status and
  // headers are kept when they arrived whole (and the announced length is
  // one QueryContentLength can report): Read then fails.
  static constexpr size_t kMaxAnswerBytes = 64u << 20;
  // The largest Content-Length QueryContentLength reports: the transport
  // hands it on as a signed 32-bit number.
  static constexpr unsigned long long kMaxReportedLength = 0x7fffffff;

  // `verb` is the method text, `path` the object (a "/" is put in front when
  // it has none; spaces and '#' are escaped), `version` "HTTP/1.0" or
  // "HTTP/1.1". Returns null (ERROR_INTERNET_INVALID_URL) when the path holds
  // a control character, or (ERROR_INVALID_PARAMETER) for another version or
  // an empty verb.
  static std::unique_ptr<CInternetRequest> Open(std::shared_ptr<const CInternetConnection> connection,
                                                const std::string& verb, const std::string& path,
                                                const std::string& version, bool secure, bool cookies);

  CInternetRequest(const CInternetRequest&) = delete;
  CInternetRequest& operator=(const CInternetRequest&) = delete;
  ~CInternetRequest();

  // Adds one request header. A name that is empty or holds ':', and a name or
  // value holding CR, LF or NUL, are refused (ERROR_HTTP_INVALID_HEADER) so
  // that no caller's text can start a header of its own on the wire.
  bool AddHeader(const std::string& name, const std::string& value);

  // Sends the request with `length` bytes of `body` (not copied; alive until
  // Send returns) and reads the answer. False (ERROR_INVALID_PARAMETER) for a
  // length without a body, and when no complete status and header block came
  // back: no connection, time-out, certificate refused, invalid answer. A
  // body that breaks off after the headers is not a Send failure: Read
  // reports it. The request goes out at most once: when the kept-alive
  // connection it was written to closes or resets before any answer byte,
  // Send fails (ERROR_INTERNET_CONNECTION_ABORTED) and the request is not
  // sent again on a new connection.
  bool Send(const void* body, DWORD length);

  // After a successful Send:
  // The status code of the final answer.
  bool QueryStatusCode(DWORD* code) const;
  // The status text; `*length` is the buffer size in, the text length out.
  // ERROR_INSUFFICIENT_BUFFER with the size needed (terminator included)
  // when it does not fit.
  bool QueryStatusText(char* buffer, DWORD* length) const;
  // ERROR_HTTP_HEADER_NOT_FOUND when the answer has no Content-Length,
  // ERROR_HTTP_INVALID_SERVER_RESPONSE when it is not a number or above
  // kMaxReportedLength.
  bool QueryContentLength(DWORD* length) const;
  // The first value of the header `name` (any case), sized like
  // QueryStatusText; ERROR_HTTP_HEADER_NOT_FOUND when there is none.
  bool QueryHeader(const char* name, char* buffer, DWORD* length) const;

  // Copies up to `size` bytes of the body; `*read` is 0 at its end. Fails
  // (the error that broke the transfer) when the body did not arrive whole,
  // so a cut answer is never mistaken for a complete one.
  bool Read(void* buffer, DWORD size, DWORD* read);

 private:
  CInternetRequest(std::shared_ptr<const CInternetConnection> connection, std::string verb, std::string url,
                   bool http10, bool secure, bool cookies);

  struct Answer;

  // Send's steps; `easy` is the library's transfer handle, passed untyped.
  // Sets everything but the method, the body and the headers, the answer's
  // callbacks included.
  void SetTransferOptions(void* easy, const std::string& cookieFile, char* errorText);
  // True when a body goes out (with Content-Length).
  bool SetMethodAndBody(void* easy, const void* body, DWORD length);
  // The request's header lines; null when out of memory.
  curl_slist* BuildHeaderList(bool withBody, DWORD length) const;
  // Runs the transfer; the engine error (0 for success).
  DWORD Transfer(void* easy, char* errorText, size_t errorSize);
  // The engine error for the transfer's result (0 for success), after the
  // answer's callbacks have run.
  DWORD ClassifyResult(void* easy, int result, bool timedOut, char* errorText, size_t errorSize);
  // Keeps the answer, or drops it and sets the last engine error; Send's
  // result.
  bool Conclude(DWORD error, const char* errorText);

  const std::shared_ptr<const CInternetConnection> m_connection;
  const std::string m_verb;
  const std::string m_url;
  const bool m_http10;
  const bool m_secure;
  const bool m_cookies;
  std::vector<std::pair<std::string, std::string>> m_headers;
  std::unique_ptr<Answer> m_answer;
  size_t m_readOffset = 0;
};
