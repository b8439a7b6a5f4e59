// LoopbackConnection: one accepted socket of a loopback test server, plain or
// wrapped in TLS, with its read buffer. It reads HTTP request heads and
// bodies (Content-Length or chunked) and writes raw bytes; what a request
// means and how it is answered is the server's business. Used by one
// connection thread at a time. The socket stays owned by whoever accepted it.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

typedef struct ssl_ctx_st SSL_CTX;
typedef struct ssl_st SSL;

namespace zbtest {

using HttpHeaderList = std::vector<std::pair<std::string, std::string>>;

// One request as it came off the wire, and where it came.
struct TestHttpRequest {
  std::string raw;      // request line, headers and body exactly as received
  std::string address;  // the server's address: "127.0.0.1"
  bool secure = false;  // it came over TLS
  std::string method;
  std::string target;  // as on the request line: a path, or a whole URL through a proxy
  std::string version;
  HttpHeaderList headers;  // in order of arrival
  std::string body;        // chunked bodies decoded
  size_t connection = 0;   // 1 for the first connection accepted, and so on

  // The first value of `name` (any case); empty when absent.
  std::string Header(const std::string& name) const;
  bool HasHeader(const std::string& name) const;
};

bool EqualsIgnoringCase(const std::string& a, const std::string& b);
// The first value of `name` (any case); empty when absent.
std::string HeaderValue(const HttpHeaderList& headers, const std::string& name);
bool HasHeaderNamed(const HttpHeaderList& headers, const std::string& name);
// True when the client wants the connection closed after the answer:
// "Connection: close", or HTTP/1.0 without "Connection: keep-alive".
bool ClientAsksToClose(const std::string& version, const HttpHeaderList& headers);
// "HTTP/1.1 <status> <reason>" and the headers in order, each line ended;
// the blank line that ends the head is the caller's.
std::string StatusAndHeaders(int status, const std::string& reason, const HttpHeaderList& headers);

// A server context for the PEM certificate chain and key given; null (with
// the TLS error queue cleared) when they cannot be loaded. The caller frees it.
SSL_CTX* LoadServerIdentity(const std::filesystem::path& certificate, const std::filesystem::path& key);

class LoopbackConnection {
 public:
  // `fd` must outlive the connection. `tls` null: plain; otherwise the
  // connection holds its own reference to the context.
  LoopbackConnection(int fd, SSL_CTX* tls);
  LoopbackConnection(const LoopbackConnection&) = delete;
  LoopbackConnection& operator=(const LoopbackConnection&) = delete;
  ~LoopbackConnection();

  // The TLS handshake (nothing when plain); false when it failed.
  bool Handshake();

  // Reads the request line and headers into `request` (and its raw bytes);
  // false when the client went away or sent garbage.
  bool ReadHead(TestHttpRequest* request);
  // Reads the body the head announces; false when the client went away or a
  // length (or one chunk) is larger than `maxBody`.
  bool ReadBody(TestHttpRequest* request, size_t maxBody);

  // Writes all of `bytes`; false when the peer is gone.
  bool Write(const std::string& bytes);

 private:
  // Appends what arrives to the buffer; false at the end of the stream.
  bool Fill();
  // Takes the first `count` bytes out of the buffer, reading more as needed.
  bool Take(size_t count, std::string* out);
  // Takes one line, CRLF included.
  bool TakeLine(std::string* out);

  const int m_fd;
  SSL* m_ssl = nullptr;
  std::string m_buffer;
};

}  // namespace zbtest
