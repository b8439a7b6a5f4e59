/*
 * Answers HTTP requests over real sockets with scripted replies or faults. The listener hands a
 * connection to Serve, which reads a request, lets NextReply record it and choose the reply, then
 * carries that reply out and loops while the connection stays open. Once the server listens, the
 * handler, queue, request record, TLS context and flags are shared with the connection threads
 * under m_mutex. SetDown, ReleaseStalls and Stop change their flag or counter first and then
 * signal m_changed, which wakes the threads held in WaitWhileStalled.
 */
#include "TestHttpServer.h"

#include <openssl/ssl.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace zbtest {

namespace {

// Large enough for any upload a test makes, small enough that a client gone
// wrong cannot exhaust the development service's memory.
constexpr size_t kMaxBody = 64u << 20;

// Throws instead of returning null, so a caller that gets a context back owns one reference to it
// and must free it.
SSL_CTX* LoadIdentity(const TestHttpServer::TlsIdentity& tls) {
  SSL_CTX* context = LoadServerIdentity(tls.certificate, tls.key);
  if (!context) throw std::runtime_error("test server: cannot load " + tls.certificate.string());
  return context;
}

TestHttpServer::Options WithTls(const TestHttpServer::TlsIdentity& tls) {
  TestHttpServer::Options options;
  options.tls = tls;
  return options;
}

}  // namespace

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

// Changes the kind alone and keeps status, headers and body, so it can be chained:
// Text("abcdef").Cut() announces 6 bytes and sends "abc".
TestHttpReply& TestHttpReply::Cut() {
  kind = Kind::ShortBody;
  return *this;
}

TestHttpReply& TestHttpReply::WithHeader(std::string name, std::string value) {
  headers.emplace_back(std::move(name), std::move(value));
  return *this;
}

TestHttpServer::TestHttpServer(Handler handler) : TestHttpServer(std::move(handler), Options()) {}

TestHttpServer::TestHttpServer(Handler handler, const TlsIdentity& tls)
    : TestHttpServer(std::move(handler), WithTls(tls)) {}

TestHttpServer::TestHttpServer(Handler handler, Options options)
    : m_address(std::move(options.address)),
      m_port(options.port),
      m_handler(std::move(handler)),
      m_requests(options.keptRequests),
      m_listener([this](int fd, size_t number) { Serve(fd, number); }) {
  if (options.tls) m_tls = LoadIdentity(*options.tls);
  try {
    Listen();
  } catch (...) {
    // The destructor does not run for an object whose constructor throws, so the context has to be
    // released here.
    if (m_tls) SSL_CTX_free(m_tls);
    throw;
  }
}

TestHttpServer::~TestHttpServer() {
  Stop();
  if (m_tls) SSL_CTX_free(m_tls);
}

void TestHttpServer::Listen() {
  if (!m_listener.Listen(m_address, m_port)) {
    // Copied at once, because building the message below may overwrite errno.
    int error = errno;
    throw std::runtime_error("test server: cannot listen on " + m_address + ":" + std::to_string(m_port) + ": " +
                             std::strerror(error));
  }
  // Coming back up reuses the port, so it is written only the first time.
  if (m_port == 0) m_port = m_listener.Port();
}

bool TestHttpServer::IsSecure() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_tls != nullptr;
}

// IsSecure locks m_mutex, which is not recursive, so this must not be called with the lock held.
std::string TestHttpServer::BaseUrl() const {
  // The test certificates name localhost, not the address.
  if (IsSecure() && m_address == "127.0.0.1") return "https://localhost:" + std::to_string(m_port);
  return (IsSecure() ? "https://" : "http://") + m_address + ":" + std::to_string(m_port);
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
  return m_requests.Items();
}

TestHttpRequest TestHttpServer::LastRequest() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  // back() on an empty deque is undefined, hence the test. With keptRequests at 0 this gives an
  // empty request even after some have come.
  return m_requests.Kept().empty() ? TestHttpRequest() : m_requests.Kept().back();
}

size_t TestHttpServer::RequestCount() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  // Counts the dropped ones too: 1200 requests with 1000 kept give 1000 + 200 = 1200.
  return m_requests.Total();
}

size_t TestHttpServer::ConnectionCount() const { return m_listener.ConnectionCount(); }

void TestHttpServer::SetIdentity(const TlsIdentity& tls) {
  // Loaded before the lock is taken and before the old context is freed, so a failure throws with
  // the current identity still in service.
  SSL_CTX* context = LoadIdentity(tls);
  std::lock_guard<std::mutex> lock(m_mutex);
  // Connections already accepted keep the identity they started with: each
  // SSL holds its own reference to its context.
  if (m_tls) SSL_CTX_free(m_tls);
  m_tls = context;
}

SSL_CTX* TestHttpServer::AcquireTls() {
  std::lock_guard<std::mutex> lock(m_mutex);
  // The reference is added under the lock; otherwise SetIdentity could free the context between
  // reading the pointer and counting it. Serve gives the reference back.
  if (m_tls) SSL_CTX_up_ref(m_tls);
  return m_tls;
}

void TestHttpServer::SetDown(bool down) {
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    // Asking for the state the server is already in does nothing, and a stopped server cannot be
    // brought up again.
    if (m_stopping || down == m_down) return;
    m_down = down;
  }
  m_changed.notify_all();
  if (down) {
    m_listener.Close();
  } else {
    Listen();
  }
}

void TestHttpServer::ReleaseStalls() {
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    // A counter needs no resetting, as a flag would: a stall that took 3 ends when this becomes 4,
    // while a request arriving later takes 4 and waits for 5.
    ++m_stallGeneration;
  }
  m_changed.notify_all();
}

void TestHttpServer::Stop() {
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    // Makes a second call harmless, so the destructor may follow an explicit Stop.
    if (m_stopping) return;
    m_stopping = true;
  }
  m_changed.notify_all();
  m_listener.Stop();
}

TestHttpReply TestHttpServer::NextReply(const TestHttpRequest& request) {
  Handler handler;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_requests.Add(request);
    // A queued reply uses up its place and the handler is not called for that request.
    if (!m_queue.empty()) {
      TestHttpReply reply = std::move(m_queue.front());
      m_queue.pop_front();
      return reply;
    }
    // Copied so that it runs without the lock: a handler may then call Requests, Enqueue or
    // SetHandler without deadlock, and a slow one does not hold up other connections.
    handler = m_handler;
  }
  return handler ? handler(request) : TestHttpReply();
}

unsigned TestHttpServer::StallGeneration() {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_stallGeneration;
}

void TestHttpServer::WaitWhileStalled(unsigned generation) {
  std::unique_lock<std::mutex> lock(m_mutex);
  // The condition is tested before sleeping, so a release that came after `generation` was taken
  // but before this call still ends the wait.
  m_changed.wait(lock, [&] { return m_stopping || m_down || m_stallGeneration != generation; });
}

void TestHttpServer::Serve(int fd, size_t number) {
  // Taken once for the whole connection; null means plain HTTP.
  SSL_CTX* tls = AcquireTls();
  {
    LoopbackConnection connection(fd, tls);
    bool open = connection.Handshake();
    while (open) {
      TestHttpRequest request;
      if (!connection.ReadHead(&request)) break;
      // A client that sent this header may hold its body back until the interim answer comes, so
      // it must be written before ReadBody.
      if (EqualsIgnoringCase(request.Header("Expect"), "100-continue") &&
          !connection.Write("HTTP/1.1 100 Continue\r\n\r\n")) {
        break;
      }
      if (!connection.ReadBody(&request, kMaxBody)) break;
      request.address = m_address;
      request.secure = tls != nullptr;
      request.connection = number;
      bool clientCloses = ClientAsksToClose(request.version, request.headers);
      // Taken before the handler runs: a test that sees the request arrive
      // and releases the stalls at once must not find the reply not yet
      // waiting, and the release lost.
      const unsigned stallGeneration = StallGeneration();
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
          WaitWhileStalled(stallGeneration);
          open = false;
          break;
        case TestHttpReply::Kind::Raw:
          // Nothing is added to raw bytes, so unless they state their own length the client needs
          // closeAfter to find the end.
          open = connection.Write(reply.raw) && !reply.closeAfter && !clientCloses;
          break;
        case TestHttpReply::Kind::Answer:
        case TestHttpReply::Kind::ShortBody: {
          bool cut = reply.kind == TestHttpReply::Kind::ShortBody;
          bool closes = reply.closeAfter || clientCloses || cut;
          std::string answer = StatusAndHeaders(reply.status, reply.reason, reply.headers);
          bool sized =
              HasHeaderNamed(reply.headers, "Content-Length") || HasHeaderNamed(reply.headers, "Transfer-Encoding");
          // The full size is announced even when less is sent. A cut 5-byte body announces 5 and
          // sends 5 / 2 = 2 bytes; a HEAD answer announces 5 and sends none.
          if (!sized) answer += "Content-Length: " + std::to_string(reply.body.size()) + "\r\n";
          if (closes) answer += "Connection: close\r\n";
          answer += "\r\n";
          if (request.method != "HEAD") answer += cut ? reply.body.substr(0, reply.body.size() / 2) : reply.body;
          open = connection.Write(answer) && !closes;
          break;
        }
      }
    }
  }
  if (tls) SSL_CTX_free(tls);
}

}  // namespace zbtest
