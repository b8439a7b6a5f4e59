#include "FakeHttpListener.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <stdexcept>

namespace zbtest {

namespace {

constexpr size_t kMaxHeaderBlock = 1 << 20;
constexpr size_t kMaxBody = 64u << 20;

bool SameName(const std::string& a, const std::string& b) {
  return strcasecmp(a.c_str(), b.c_str()) == 0;
}

std::string Trim(const std::string& text) {
  size_t begin = text.find_first_not_of(" \t");
  if (begin == std::string::npos) return std::string();
  size_t end = text.find_last_not_of(" \t\r");
  return text.substr(begin, end - begin + 1);
}

SSL_CTX* LoadIdentity(const std::filesystem::path& certificate, const std::filesystem::path& key) {
  SSL_CTX* tls = SSL_CTX_new(TLS_server_method());
  if (!tls || SSL_CTX_use_certificate_chain_file(tls, certificate.c_str()) != 1 ||
      SSL_CTX_use_PrivateKey_file(tls, key.c_str(), SSL_FILETYPE_PEM) != 1) {
    if (tls) SSL_CTX_free(tls);
    ERR_clear_error();
    throw std::runtime_error("fake service: cannot load " + certificate.string());
  }
  return tls;
}

}  // namespace

std::string FakeHttpRequest::Header(const std::string& name) const {
  for (const auto& [key, value] : headers) {
    if (SameName(key, name)) return value;
  }
  return std::string();
}

bool FakeHttpRequest::HasHeader(const std::string& name) const {
  for (const auto& header : headers) {
    if (SameName(header.first, name)) return true;
  }
  return false;
}

// One accepted socket, plain or TLS, with its read buffer.
class FakeHttpListener::Connection {
 public:
  Connection(int fd, SSL_CTX* tls) : m_fd(fd) {
    if (tls) {
      m_ssl = SSL_new(tls);
      SSL_set_fd(m_ssl, fd);
    }
  }
  ~Connection() {
    if (m_ssl) SSL_free(m_ssl);
  }

  bool Handshake() {
    if (!m_ssl) return true;
    bool ok = SSL_accept(m_ssl) == 1;
    ERR_clear_error();  // a client refusing our certificate is a case tests make on purpose
    return ok;
  }

  bool Fill() {
    char chunk[16384];
    int n;
    if (m_ssl) {
      n = SSL_read(m_ssl, chunk, sizeof chunk);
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

  bool Write(const std::string& bytes) {
    size_t written = 0;
    while (written < bytes.size()) {
      int n;
      if (m_ssl) {
        n = SSL_write(m_ssl, bytes.data() + written, static_cast<int>(bytes.size() - written));
        if (n <= 0) ERR_clear_error();
      } else {
        n = static_cast<int>(
            ::send(m_fd, bytes.data() + written, bytes.size() - written, MSG_NOSIGNAL));
        if (n < 0 && errno == EINTR) continue;
      }
      if (n <= 0) return false;
      written += static_cast<size_t>(n);
    }
    return true;
  }

  bool Take(size_t count, std::string* out) {
    while (m_buffer.size() < count) {
      if (!Fill()) return false;
    }
    out->append(m_buffer, 0, count);
    m_buffer.erase(0, count);
    return true;
  }

  bool TakeLine(std::string* out) {
    size_t end;
    while ((end = m_buffer.find("\r\n")) == std::string::npos) {
      if (m_buffer.size() > kMaxHeaderBlock || !Fill()) return false;
    }
    return Take(end + 2, out);
  }

  // Reads one request; false when the client went away or sent garbage.
  bool ReadRequest(FakeHttpRequest* request) {
    size_t end;
    while ((end = m_buffer.find("\r\n\r\n")) == std::string::npos) {
      if (m_buffer.size() > kMaxHeaderBlock || !Fill()) return false;
    }
    std::string head;
    Take(end + 4, &head);
    size_t lineEnd = head.find("\r\n");
    std::string line = head.substr(0, lineEnd);
    size_t first = line.find(' ');
    size_t last = line.rfind(' ');
    if (first == std::string::npos || last == first) return false;
    request->method = line.substr(0, first);
    request->target = line.substr(first + 1, last - first - 1);
    request->version = line.substr(last + 1);
    size_t position = lineEnd + 2;
    while (position + 2 < head.size()) {
      size_t next = head.find("\r\n", position);
      std::string header = head.substr(position, next - position);
      position = next + 2;
      size_t colon = header.find(':');
      if (colon == std::string::npos) continue;
      request->headers.emplace_back(header.substr(0, colon), Trim(header.substr(colon + 1)));
    }
    if (SameName(request->Header("Expect"), "100-continue") &&
        !Write("HTTP/1.1 100 Continue\r\n\r\n")) {
      return false;
    }
    if (SameName(request->Header("Transfer-Encoding"), "chunked")) {
      for (;;) {
        std::string sizeLine;
        if (!TakeLine(&sizeLine)) return false;
        size_t size = std::strtoul(sizeLine.c_str(), nullptr, 16);
        if (size > kMaxBody) return false;
        std::string chunk;
        if (!Take(size + 2, &chunk)) return false;
        if (size == 0) break;
        request->body.append(chunk, 0, size);
      }
    } else if (request->HasHeader("Content-Length")) {
      size_t length = std::strtoul(request->Header("Content-Length").c_str(), nullptr, 10);
      if (length > kMaxBody || !Take(length, &request->body)) return false;
    }
    return true;
  }

 private:
  int m_fd;
  SSL* m_ssl = nullptr;
  std::string m_buffer;
};

FakeHttpListener::FakeHttpListener(std::string address, uint16_t port, Handler handler)
    : m_address(std::move(address)), m_port(port), m_handler(std::move(handler)) {
  Listen();
}

FakeHttpListener::FakeHttpListener(std::string address, uint16_t port, Handler handler,
                                   const std::filesystem::path& certificate,
                                   const std::filesystem::path& key)
    : m_address(std::move(address)), m_port(port), m_handler(std::move(handler)) {
  m_tls = LoadIdentity(certificate, key);
  try {
    Listen();
  } catch (...) {
    SSL_CTX_free(m_tls);
    throw;
  }
}

FakeHttpListener::~FakeHttpListener() {
  Stop();
  if (m_tls) SSL_CTX_free(m_tls);
}

bool FakeHttpListener::IsSecure() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_tls != nullptr;
}

void FakeHttpListener::Listen() {
  // A client that hangs up must not end the program through a write.
  ::signal(SIGPIPE, SIG_IGN);
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int one = 1;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(m_port);
  socklen_t length = sizeof address;
  if (fd < 0 || ::inet_pton(AF_INET, m_address.c_str(), &address.sin_addr) != 1 ||
      ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one) != 0 ||
      ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(fd, 128) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    int error = errno;
    if (fd >= 0) ::close(fd);
    throw std::runtime_error("fake service: cannot listen on " + m_address + ":" +
                             std::to_string(m_port) + ": " + std::to_string(error));
  }
  // Coming back up reuses the port, so it is written only the first time.
  if (m_port == 0) m_port = ntohs(address.sin_port);
  m_listener = fd;
  m_acceptThread = std::thread(&FakeHttpListener::AcceptLoop, this);
}

void FakeHttpListener::SetIdentity(const std::filesystem::path& certificate,
                                   const std::filesystem::path& key) {
  SSL_CTX* tls = LoadIdentity(certificate, key);
  std::lock_guard<std::mutex> lock(m_mutex);
  // Connections already accepted keep the identity they started with: each
  // SSL holds its own reference to its context.
  if (m_tls) SSL_CTX_free(m_tls);
  m_tls = tls;
}

SSL_CTX* FakeHttpListener::AcquireTls() {
  std::lock_guard<std::mutex> lock(m_mutex);
  if (m_tls) SSL_CTX_up_ref(m_tls);
  return m_tls;
}

void FakeHttpListener::SetDown(bool down) {
  std::thread accept;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_stopping || down == m_down) return;
    m_down = down;
    if (down) {
      ::shutdown(m_listener, SHUT_RDWR);
      for (int fd : m_openSockets) ::shutdown(fd, SHUT_RDWR);
      accept.swap(m_acceptThread);
    }
  }
  m_changed.notify_all();
  if (down) {
    if (accept.joinable()) accept.join();
    ::close(m_listener);
    m_listener = -1;
  } else {
    Listen();
  }
}

void FakeHttpListener::ReleaseStalls() {
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    ++m_stallGeneration;
  }
  m_changed.notify_all();
}

void FakeHttpListener::Stop() {
  std::thread accept;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_stopping) return;
    m_stopping = true;
    if (m_listener >= 0) ::shutdown(m_listener, SHUT_RDWR);
    for (int fd : m_openSockets) ::shutdown(fd, SHUT_RDWR);
    accept.swap(m_acceptThread);
  }
  m_changed.notify_all();
  if (accept.joinable()) accept.join();
  if (m_listener >= 0) ::close(m_listener);
  m_listener = -1;
  std::unique_lock<std::mutex> lock(m_mutex);
  m_changed.wait(lock, [this] { return m_activeConnections == 0; });
}

void FakeHttpListener::AcceptLoop() {
  const int listener = m_listener;
  for (;;) {
    int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_stopping || m_down) {
      if (fd >= 0) ::close(fd);
      return;
    }
    if (fd < 0) {
      if (errno == EINTR || errno == ECONNABORTED) continue;
      return;
    }
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    m_openSockets.insert(fd);
    ++m_activeConnections;
    std::thread(&FakeHttpListener::Serve, this, fd).detach();
  }
}

void FakeHttpListener::Serve(int fd) {
  SSL_CTX* tls = AcquireTls();
  {
    Connection connection(fd, tls);
    bool open = connection.Handshake();
    while (open) {
      FakeHttpRequest request;
      request.address = m_address;
      request.secure = tls != nullptr;
      if (!connection.ReadRequest(&request)) break;
      bool clientCloses = SameName(request.Header("Connection"), "close") ||
                          (request.version == "HTTP/1.0" &&
                           !SameName(request.Header("Connection"), "keep-alive"));
      FakeHttpReply reply = m_handler(request);
      if (reply.kind == FakeHttpReply::Kind::Drop) break;
      if (reply.kind == FakeHttpReply::Kind::Stall) {
        std::unique_lock<std::mutex> lock(m_mutex);
        unsigned generation = m_stallGeneration;
        m_changed.wait(lock, [&] {
          return m_stopping || m_down || m_stallGeneration != generation;
        });
        break;
      }
      std::string answer =
          "HTTP/1.1 " + std::to_string(reply.status) + " " + reply.reason + "\r\n";
      for (const auto& [name, value] : reply.headers) answer += name + ": " + value + "\r\n";
      answer += "Content-Length: " + std::to_string(reply.body.size()) + "\r\n";
      bool shortBody = reply.kind == FakeHttpReply::Kind::ShortBody;
      if (clientCloses || shortBody) answer += "Connection: close\r\n";
      answer += "\r\n";
      if (request.method != "HEAD") {
        answer += shortBody ? reply.body.substr(0, reply.body.size() / 2) : reply.body;
      }
      open = connection.Write(answer) && !clientCloses && !shortBody;
    }
  }
  if (tls) SSL_CTX_free(tls);
  std::lock_guard<std::mutex> lock(m_mutex);
  m_openSockets.erase(fd);
  ::shutdown(fd, SHUT_RDWR);
  ::close(fd);
  if (--m_activeConnections == 0) m_changed.notify_all();
}

}  // namespace zbtest
