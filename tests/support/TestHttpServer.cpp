#include "TestHttpServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <csignal>
#include <cstring>
#include <stdexcept>

namespace zbtest {

namespace {

constexpr size_t kMaxHeaderBlock = 1 << 20;

std::string Trim(const std::string& text) {
  size_t begin = text.find_first_not_of(" \t");
  if (begin == std::string::npos) return std::string();
  size_t end = text.find_last_not_of(" \t\r");
  return text.substr(begin, end - begin + 1);
}

bool SameName(const std::string& a, const std::string& b) { return strcasecmp(a.c_str(), b.c_str()) == 0; }

}  // namespace

std::string TestHttpRequest::Header(const std::string& name) const {
  for (const auto& [key, value] : headers) {
    if (SameName(key, name)) return value;
  }
  return std::string();
}

bool TestHttpRequest::HasHeader(const std::string& name) const {
  for (const auto& header : headers) {
    if (SameName(header.first, name)) return true;
  }
  return false;
}

TestHttpReply TestHttpReply::Status(int status, std::string reason, std::string body) {
  TestHttpReply reply;
  reply.status = status;
  reply.reason = std::move(reason);
  reply.body = std::move(body);
  return reply;
}

TestHttpReply TestHttpReply::Raw(std::string bytes, bool closeAfter) {
  TestHttpReply reply;
  reply.kind = Kind::Raw;
  reply.raw = std::move(bytes);
  reply.closeAfter = closeAfter;
  return reply;
}

TestHttpReply TestHttpReply::Close() {
  TestHttpReply reply;
  reply.kind = Kind::Close;
  return reply;
}

TestHttpReply TestHttpReply::Stall() {
  TestHttpReply reply;
  reply.kind = Kind::Stall;
  return reply;
}

TestHttpReply& TestHttpReply::WithHeader(std::string name, std::string value) {
  headers.emplace_back(std::move(name), std::move(value));
  return *this;
}

// One accepted socket, plain or TLS, with a read buffer.
class TestHttpServer::Connection {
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
    ERR_clear_error();  // a client that refused our certificate is expected in tests
    return ok;
  }

  // Appends what arrives to the buffer; false at the end of the stream.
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
        n = static_cast<int>(::send(m_fd, bytes.data() + written, bytes.size() - written, MSG_NOSIGNAL));
        if (n < 0 && errno == EINTR) continue;
      }
      if (n <= 0) return false;
      written += static_cast<size_t>(n);
    }
    return true;
  }

  // Takes the first `count` bytes out of the buffer, reading more as needed.
  bool Take(size_t count, std::string* out) {
    while (m_buffer.size() < count) {
      if (!Fill()) return false;
    }
    out->append(m_buffer, 0, count);
    m_buffer.erase(0, count);
    return true;
  }

  // Takes one line, CRLF included.
  bool TakeLine(std::string* out) {
    size_t end;
    while ((end = m_buffer.find("\r\n")) == std::string::npos) {
      if (m_buffer.size() > kMaxHeaderBlock || !Fill()) return false;
    }
    return Take(end + 2, out);
  }

  // Reads one request; false when the client went away or sent garbage.
  bool ReadRequest(TestHttpRequest* request) {
    size_t end;
    while ((end = m_buffer.find("\r\n\r\n")) == std::string::npos) {
      if (m_buffer.size() > kMaxHeaderBlock || !Fill()) return false;
    }
    std::string head;
    Take(end + 4, &head);
    request->raw = head;
    size_t lineEnd = head.find("\r\n");
    std::string line = head.substr(0, lineEnd);
    size_t first = line.find(' ');
    size_t last = line.rfind(' ');
    if (first == std::string::npos || last == first) return false;
    request->method = line.substr(0, first);
    request->target = line.substr(first + 1, last - first - 1);
    request->version = line.substr(last + 1);
    size_t position = lineEnd + 2;
    while (position < head.size() - 2) {
      size_t next = head.find("\r\n", position);
      std::string header = head.substr(position, next - position);
      position = next + 2;
      size_t colon = header.find(':');
      if (colon == std::string::npos) continue;
      request->headers.emplace_back(header.substr(0, colon), Trim(header.substr(colon + 1)));
    }
    if (SameName(request->Header("Transfer-Encoding"), "chunked")) {
      for (;;) {
        std::string sizeLine;
        if (!TakeLine(&sizeLine)) return false;
        request->raw += sizeLine;
        size_t size = std::strtoul(sizeLine.c_str(), nullptr, 16);
        std::string chunk;
        if (!Take(size + 2, &chunk)) return false;
        request->raw += chunk;
        if (size == 0) break;
        request->body.append(chunk, 0, size);
      }
    } else if (request->HasHeader("Content-Length")) {
      size_t length = std::strtoul(request->Header("Content-Length").c_str(), nullptr, 10);
      if (!Take(length, &request->body)) return false;
      request->raw += request->body;
    }
    return true;
  }

 private:
  int m_fd;
  SSL* m_ssl = nullptr;
  std::string m_buffer;
};

TestHttpServer::TestHttpServer(Handler handler) : m_handler(std::move(handler)) { Start(); }

TestHttpServer::TestHttpServer(Handler handler, const TlsIdentity& tls)
    : m_handler(std::move(handler)) {
  m_tls = SSL_CTX_new(TLS_server_method());
  if (!m_tls || SSL_CTX_use_certificate_chain_file(m_tls, tls.certificate.c_str()) != 1 ||
      SSL_CTX_use_PrivateKey_file(m_tls, tls.key.c_str(), SSL_FILETYPE_PEM) != 1) {
    if (m_tls) SSL_CTX_free(m_tls);
    throw std::runtime_error("test server: cannot load " + tls.certificate.string());
  }
  Start();
}

TestHttpServer::~TestHttpServer() {
  Stop();
  if (m_tls) SSL_CTX_free(m_tls);
}

void TestHttpServer::Start() {
  // A client that hangs up must not end the test program through a TLS write.
  ::signal(SIGPIPE, SIG_IGN);
  m_listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (m_listener < 0 || ::bind(m_listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(m_listener, 64) != 0 ||
      ::getsockname(m_listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    if (m_listener >= 0) ::close(m_listener);
    throw std::runtime_error("test server: cannot listen on loopback");
  }
  m_port = ntohs(address.sin_port);
  m_acceptThread = std::thread(&TestHttpServer::AcceptLoop, this);
}

std::string TestHttpServer::BaseUrl() const {
  return (m_tls ? "https://localhost:" : "http://127.0.0.1:") + std::to_string(m_port);
}

void TestHttpServer::SetHandler(Handler handler) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_handler = std::move(handler);
}

void TestHttpServer::Enqueue(TestHttpReply reply) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_queue.push_back(std::move(reply));
}

std::vector<TestHttpRequest> TestHttpServer::Requests() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_requests;
}

TestHttpRequest TestHttpServer::LastRequest() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_requests.empty() ? TestHttpRequest() : m_requests.back();
}

size_t TestHttpServer::RequestCount() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_requests.size();
}

size_t TestHttpServer::ConnectionCount() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_connectionCount;
}

void TestHttpServer::Stop() {
  std::vector<std::thread> threads;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_stopping) return;
    m_stopping = true;
    // Wakes the blocked accept and every blocked read; the serving threads
    // close their own sockets.
    ::shutdown(m_listener, SHUT_RDWR);
    for (int fd : m_openSockets) ::shutdown(fd, SHUT_RDWR);
  }
  m_stopped.notify_all();
  if (m_acceptThread.joinable()) m_acceptThread.join();
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    for (auto& entry : m_connectionThreads) threads.push_back(std::move(entry.second));
    m_connectionThreads.clear();
  }
  for (auto& thread : threads) thread.join();
  ::close(m_listener);
}

void TestHttpServer::AcceptLoop() {
  for (;;) {
    int fd = ::accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
    int acceptError = errno;
    std::vector<std::thread> finished;
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      if (m_stopping) {
        if (fd >= 0) ::close(fd);
        return;
      }
      // Threads of connections that ended are joined here, so a long-lived
      // server does not collect them.
      for (size_t number : m_finishedConnections) {
        finished.push_back(std::move(m_connectionThreads[number]));
        m_connectionThreads.erase(number);
      }
      m_finishedConnections.clear();
      if (fd >= 0) {
        m_openSockets.insert(fd);
        size_t number = ++m_connectionCount;
        m_connectionThreads.emplace(number, std::thread(&TestHttpServer::Serve, this, fd, number));
      }
    }
    for (auto& thread : finished) thread.join();
    if (fd < 0 && acceptError != EINTR && acceptError != ECONNABORTED) return;
  }
}

TestHttpReply TestHttpServer::NextReply(const TestHttpRequest& request) {
  Handler handler;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_requests.push_back(request);
    if (!m_queue.empty()) {
      TestHttpReply reply = std::move(m_queue.front());
      m_queue.pop_front();
      return reply;
    }
    handler = m_handler;
  }
  return handler ? handler(request) : TestHttpReply();
}

bool TestHttpServer::WaitUntilStopped() {
  std::unique_lock<std::mutex> lock(m_mutex);
  m_stopped.wait(lock, [this] { return m_stopping; });
  return true;
}

void TestHttpServer::Serve(int fd, size_t number) {
  {
    Connection connection(fd, m_tls);
    bool open = connection.Handshake();
    while (open) {
      TestHttpRequest request;
      if (!connection.ReadRequest(&request)) break;
      request.connection = number;
      bool clientCloses = SameName(request.Header("Connection"), "close") ||
                          (request.version == "HTTP/1.0" &&
                           !SameName(request.Header("Connection"), "keep-alive"));
      TestHttpReply reply = NextReply(request);
      switch (reply.kind) {
        case TestHttpReply::Kind::Close:
          open = false;
          break;
        case TestHttpReply::Kind::Stall:
          WaitUntilStopped();
          open = false;
          break;
        case TestHttpReply::Kind::Raw:
          open = connection.Write(reply.raw) && !reply.closeAfter && !clientCloses;
          break;
        case TestHttpReply::Kind::Answer: {
          std::string answer =
              "HTTP/1.1 " + std::to_string(reply.status) + " " + reply.reason + "\r\n";
          bool sized = false;
          for (const auto& [name, value] : reply.headers) {
            sized = sized || SameName(name, "Content-Length") || SameName(name, "Transfer-Encoding");
            answer += name + ": " + value + "\r\n";
          }
          if (!sized) answer += "Content-Length: " + std::to_string(reply.body.size()) + "\r\n";
          if (reply.closeAfter || clientCloses) answer += "Connection: close\r\n";
          answer += "\r\n";
          if (request.method != "HEAD") answer += reply.body;
          open = connection.Write(answer) && !reply.closeAfter && !clientCloses;
          break;
        }
      }
    }
  }
  std::lock_guard<std::mutex> lock(m_mutex);
  m_openSockets.erase(fd);
  m_finishedConnections.push_back(number);
  ::shutdown(fd, SHUT_RDWR);
  ::close(fd);
}

}  // namespace zbtest
