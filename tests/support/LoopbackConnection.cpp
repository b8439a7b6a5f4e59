/*
 * Reads HTTP requests from one accepted socket and writes answers to it, with or without TLS.
 * Handshake comes first, then ReadHead and ReadBody in turn for each request, both using the same
 * TestHttpRequest. Fill is the one place that receives bytes; Take and TakeLine cut pieces off the
 * front of the shared buffer, and whatever is left over stays there for the next read. The free
 * functions handle header lookup, answer heads and the server's TLS context.
 */
#include "LoopbackConnection.h"

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <strings.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstdlib>

namespace zbtest {

namespace {

// Limit of 1,048,576 bytes on what may pile up while looking for the end of a head or line. It is
// tested before each read, so the buffer can pass it by one read.
constexpr size_t kMaxHeaderBlock = 1 << 20;

std::string Trim(const std::string& text) {
  size_t begin = text.find_first_not_of(" \t");
  if (begin == std::string::npos) return std::string();
  // Trailing CR is dropped along with blanks: " text \t" has begin 1 and end 4, giving the 4
  // characters "text".
  size_t end = text.find_last_not_of(" \t\r");
  return text.substr(begin, end - begin + 1);
}

}  // namespace

bool EqualsIgnoringCase(const std::string& a, const std::string& b) { return strcasecmp(a.c_str(), b.c_str()) == 0; }

std::string HeaderValue(const HttpHeaderList& headers, const std::string& name) {
  for (const auto& [key, value] : headers) {
    if (EqualsIgnoringCase(key, name)) return value;
  }
  return std::string();
}

bool HasHeaderNamed(const HttpHeaderList& headers, const std::string& name) {
  for (const auto& header : headers) {
    if (EqualsIgnoringCase(header.first, name)) return true;
  }
  return false;
}

std::string TestHttpRequest::Header(const std::string& name) const { return HeaderValue(headers, name); }

bool TestHttpRequest::HasHeader(const std::string& name) const { return HasHeaderNamed(headers, name); }

bool ClientAsksToClose(const std::string& version, const HttpHeaderList& headers) {
  // A missing header gives "", which equals neither word, so the version decides: HTTP/1.1 stays
  // open and HTTP/1.0 closes.
  std::string connection = HeaderValue(headers, "Connection");
  return EqualsIgnoringCase(connection, "close") ||
         (version == "HTTP/1.0" && !EqualsIgnoringCase(connection, "keep-alive"));
}

std::string StatusAndHeaders(int status, const std::string& reason, const HttpHeaderList& headers) {
  std::string head = "HTTP/1.1 " + std::to_string(status) + " " + reason + "\r\n";
  for (const auto& [name, value] : headers) head += name + ": " + value + "\r\n";
  return head;
}

SSL_CTX* LoadServerIdentity(const std::filesystem::path& certificate, const std::filesystem::path& key) {
  SSL_CTX* tls = SSL_CTX_new(TLS_server_method());
  // The certificate is loaded before the key because OpenSSL then also refuses a key that does not
  // belong to it.
  if (!tls || SSL_CTX_use_certificate_chain_file(tls, certificate.c_str()) != 1 ||
      SSL_CTX_use_PrivateKey_file(tls, key.c_str(), SSL_FILETYPE_PEM) != 1) {
    if (tls) SSL_CTX_free(tls);
    ERR_clear_error();
    return nullptr;
  }
  return tls;
}

LoopbackConnection::LoopbackConnection(int fd, SSL_CTX* tls) : m_fd(fd) {
  if (tls) {
    m_ssl = SSL_new(tls);
    // SSL_set_fd attaches the socket without handing over ownership, so SSL_free in the destructor
    // leaves `fd` open for its owner to close.
    SSL_set_fd(m_ssl, fd);
  }
}

LoopbackConnection::~LoopbackConnection() {
  if (m_ssl) SSL_free(m_ssl);
}

bool LoopbackConnection::Handshake() {
  if (!m_ssl) return true;
  bool ok = SSL_accept(m_ssl) == 1;
  ERR_clear_error();  // a client refusing our certificate is a case tests make on purpose
  return ok;
}

// `request` should be fresh for each call, since headers, and later the body, are appended to what
// it already holds.
bool LoopbackConnection::ReadHead(TestHttpRequest* request) {
  size_t end;
  while ((end = m_buffer.find("\r\n\r\n")) == std::string::npos) {
    if (m_buffer.size() > kMaxHeaderBlock || !Fill()) return false;
  }
  std::string head;
  // Takes the blank line too, and needs no further read as these bytes are already buffered. Any
  // body bytes that arrived with the head remain for ReadBody.
  Take(end + 4, &head);
  request->raw = head;
  size_t lineEnd = head.find("\r\n");
  std::string line = head.substr(0, lineEnd);
  // Splitting at the first and last space gives, for "GET /a HTTP/1.1", positions 3 and 6 and so
  // the target "/a". A line with fewer than two spaces is refused.
  size_t first = line.find(' ');
  size_t last = line.rfind(' ');
  if (first == std::string::npos || last == first) return false;
  request->method = line.substr(0, first);
  request->target = line.substr(first + 1, last - first - 1);
  request->version = line.substr(last + 1);
  size_t position = lineEnd + 2;
  // Stops at the final CRLF: after the last header, or when there are none, `position` is exactly
  // two short of the size.
  while (position + 2 < head.size()) {
    size_t next = head.find("\r\n", position);
    std::string header = head.substr(position, next - position);
    position = next + 2;
    size_t colon = header.find(':');
    if (colon == std::string::npos) continue;
    request->headers.emplace_back(header.substr(0, colon), Trim(header.substr(colon + 1)));
  }
  return true;
}

bool LoopbackConnection::ReadBody(TestHttpRequest* request, size_t maxBody) {
  if (EqualsIgnoringCase(HeaderValue(request->headers, "Transfer-Encoding"), "chunked")) {
    for (;;) {
      std::string sizeLine;
      if (!TakeLine(&sizeLine)) return false;
      request->raw += sizeLine;
      // Hexadecimal parsing stops at the CR or at a ";" extension. For "5\r\nhello\r\n" the size
      // is 5, the take below is 7 bytes with the CRLF, and 5 go into the body. A size of 0 takes
      // the closing CRLF and ends the loop.
      size_t size = std::strtoul(sizeLine.c_str(), nullptr, 16);
      if (size > maxBody) return false;
      std::string chunk;
      if (!Take(size + 2, &chunk)) return false;
      request->raw += chunk;
      if (size == 0) break;
      request->body.append(chunk, 0, size);
    }
  } else if (HasHeaderNamed(request->headers, "Content-Length")) {
    size_t length = std::strtoul(HeaderValue(request->headers, "Content-Length").c_str(), nullptr, 10);
    if (length > maxBody || !Take(length, &request->body)) return false;
    request->raw += request->body;
  }
  return true;
}

bool LoopbackConnection::Write(const std::string& bytes) {
  size_t written = 0;
  while (written < bytes.size()) {
    int n;
    if (m_ssl) {
      n = SSL_write(m_ssl, bytes.data() + written, static_cast<int>(bytes.size() - written));
      if (n <= 0) ERR_clear_error();
    } else {
      // One send may accept just part of the bytes, hence the loop. MSG_NOSIGNAL turns a write to
      // a closed peer into an error return instead of a signal.
      n = static_cast<int>(::send(m_fd, bytes.data() + written, bytes.size() - written, MSG_NOSIGNAL));
      if (n < 0 && errno == EINTR) continue;
    }
    if (n <= 0) return false;
    written += static_cast<size_t>(n);
  }
  return true;
}

bool LoopbackConnection::Fill() {
  char chunk[16384];
  int n;
  if (m_ssl) {
    n = SSL_read(m_ssl, chunk, sizeof chunk);
    // OpenSSL's error queue belongs to the thread, so an entry left here could be mistaken for the
    // failure of a later call.
    if (n <= 0) ERR_clear_error();
  } else {
    do {
      n = static_cast<int>(::recv(m_fd, chunk, sizeof chunk, 0));
    } while (n < 0 && errno == EINTR);
  }
  if (n <= 0) return false;
  m_buffer.append(chunk, static_cast<size_t>(n));
  return true;
}

// Appends to `out` rather than replacing it. On failure `out` is unchanged and the bytes received
// so far stay buffered.
bool LoopbackConnection::Take(size_t count, std::string* out) {
  while (m_buffer.size() < count) {
    if (!Fill()) return false;
  }
  out->append(m_buffer, 0, count);
  m_buffer.erase(0, count);
  return true;
}

bool LoopbackConnection::TakeLine(std::string* out) {
  size_t end;
  // Searching the whole buffer again after each read finds a CRLF whose two bytes arrived
  // separately.
  while ((end = m_buffer.find("\r\n")) == std::string::npos) {
    if (m_buffer.size() > kMaxHeaderBlock || !Fill()) return false;
  }
  return Take(end + 2, out);
}

}  // namespace zbtest
