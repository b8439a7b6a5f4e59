#include "TestHttpServer.h"

#include <openssl/ssl.h>
#include <sys/socket.h>

#include <cstdint>
#include <stdexcept>

#include "LoopbackConnection.h"

namespace zbtest {

namespace {

// Tests may send bodies of any size.
constexpr size_t kNoBodyLimit = SIZE_MAX;

}  // namespace

std::string TestHttpRequest::Header(const std::string& name) const { return HeaderValue(headers, name); }

bool TestHttpRequest::HasHeader(const std::string& name) const { return HasHeaderNamed(headers, name); }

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

TestHttpReply TestHttpReply::Reset() {
  TestHttpReply reply;
  reply.kind = Kind::Reset;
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

TestHttpServer::TestHttpServer(Handler handler)
    : m_handler(std::move(handler)),
      m_listener([this](int fd, size_t number) { Serve(fd, number); }, LoopbackListener::Options()) {
  Start();
}

TestHttpServer::TestHttpServer(Handler handler, const TlsIdentity& tls)
    : m_handler(std::move(handler)),
      m_listener([this](int fd, size_t number) { Serve(fd, number); }, LoopbackListener::Options()) {
  m_tls = LoadServerIdentity(tls.certificate, tls.key);
  if (!m_tls) throw std::runtime_error("test server: cannot load " + tls.certificate.string());
  Start();
}

TestHttpServer::~TestHttpServer() {
  Stop();
  if (m_tls) SSL_CTX_free(m_tls);
}

void TestHttpServer::Start() {
  if (!m_listener.Listen("127.0.0.1", 0)) throw std::runtime_error("test server: cannot listen on loopback");
  m_port = m_listener.Port();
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

size_t TestHttpServer::ConnectionCount() const { return m_listener.ConnectionCount(); }

void TestHttpServer::Stop() {
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_stopping) return;
    m_stopping = true;
  }
  m_stopped.notify_all();
  m_listener.Stop();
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
  LoopbackConnection connection(fd, m_tls);
  bool open = connection.Handshake();
  while (open) {
    LoopbackRequest received;
    if (!connection.ReadHead(&received) || !connection.ReadBody(&received, kNoBodyLimit)) break;
    TestHttpRequest request;
    request.raw = std::move(received.raw);
    request.method = std::move(received.method);
    request.target = std::move(received.target);
    request.version = std::move(received.version);
    request.headers = std::move(received.headers);
    request.body = std::move(received.body);
    request.connection = number;
    bool clientCloses = ClientAsksToClose(request.version, request.headers);
    TestHttpReply reply = NextReply(request);
    switch (reply.kind) {
      case TestHttpReply::Kind::Close:
        open = false;
        break;
      case TestHttpReply::Kind::Reset: {
        // Disconnecting resets the connection at once; the socket stays the
        // listener's to close.
        sockaddr unspecified{};
        unspecified.sa_family = AF_UNSPEC;
        ::connect(fd, &unspecified, sizeof unspecified);
        open = false;
        break;
      }
      case TestHttpReply::Kind::Stall:
        WaitUntilStopped();
        open = false;
        break;
      case TestHttpReply::Kind::Raw:
        open = connection.Write(reply.raw) && !reply.closeAfter && !clientCloses;
        break;
      case TestHttpReply::Kind::Answer: {
        std::string answer = StatusAndHeaders(reply.status, reply.reason, reply.headers);
        bool sized = HasHeaderNamed(reply.headers, "Content-Length") ||
                     HasHeaderNamed(reply.headers, "Transfer-Encoding");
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

}  // namespace zbtest
