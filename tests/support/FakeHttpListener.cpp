/*
 * Runs one loopback HTTP or HTTPS endpoint for tests. LoopbackListener hands an accepted socket to
 * Serve, which reads a request, calls the handler and then writes the answer or acts out the fault
 * it asked for. Serve, Stop, SetDown and ReleaseStalls meet in the state under m_mutex, and
 * m_changed wakes stalled replies when that state changes. Socket calls that close or stop the
 * listener are made after the mutex is released, because connection threads need it to finish.
 */
#include "FakeHttpListener.h"

#include <openssl/ssl.h>

#include <cerrno>
#include <stdexcept>

#include "LoopbackConnection.h"

namespace zbtest {

namespace {

constexpr size_t kMaxBody = 64u << 20;

LoopbackListener::Options ListenerOptions() {
  LoopbackListener::Options options;
  options.backlog = 128;
  options.reuseAddress = true;  // SetDown(false) listens again on the same port
  options.noDelay = true;
  return options;
}

// Turns a null context into an exception, so callers hold a context they own and must free.
SSL_CTX* LoadIdentity(const std::filesystem::path& certificate, const std::filesystem::path& key) {
  SSL_CTX* tls = LoadServerIdentity(certificate, key);
  if (!tls) throw std::runtime_error("fake service: cannot load " + certificate.string());
  return tls;
}

}  // namespace

std::string FakeHttpRequest::Header(const std::string& name) const { return HeaderValue(headers, name); }

bool FakeHttpRequest::HasHeader(const std::string& name) const { return HasHeaderNamed(headers, name); }

FakeHttpListener::FakeHttpListener(std::string address, uint16_t port, Handler handler)
    : m_address(std::move(address)),
      m_port(port),
      m_handler(std::move(handler)),
      m_listener([this](int fd, size_t) { Serve(fd); }, ListenerOptions()) {
  Listen();
}

FakeHttpListener::FakeHttpListener(std::string address, uint16_t port, Handler handler,
                                   const std::filesystem::path& certificate,
                                   const std::filesystem::path& key)
    : m_address(std::move(address)),
      m_port(port),
      m_handler(std::move(handler)),
      m_listener([this](int fd, size_t) { Serve(fd); }, ListenerOptions()) {
  m_tls = LoadIdentity(certificate, key);
  // The destructor does not run when a constructor throws, so the context has to be freed here if
  // the port cannot be bound.
  try {
    Listen();
  } catch (...) {
    SSL_CTX_free(m_tls);
    throw;
  }
}

FakeHttpListener::~FakeHttpListener() {
  // Stop comes first so that connection threads are finished with m_tls before this object's
  // reference to it is dropped.
  Stop();
  if (m_tls) SSL_CTX_free(m_tls);
}

bool FakeHttpListener::IsSecure() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_tls != nullptr;
}

void FakeHttpListener::Listen() {
  if (!m_listener.Listen(m_address, m_port)) {
    // Copied at once, since building the message below may change errno.
    int error = errno;
    throw std::runtime_error("fake service: cannot listen on " + m_address + ":" +
                             std::to_string(m_port) + ": " + std::to_string(error));
  }
  // Coming back up reuses the port, so it is written only the first time.
  if (m_port == 0) m_port = m_listener.Port();
}

void FakeHttpListener::SetIdentity(const std::filesystem::path& certificate,
                                   const std::filesystem::path& key) {
  // Loaded before the lock is taken: if the files cannot be read this throws and the old identity
  // stays in force.
  SSL_CTX* tls = LoadIdentity(certificate, key);
  std::lock_guard<std::mutex> lock(m_mutex);
  // Connections already accepted keep the identity they started with: each
  // SSL holds its own reference to its context.
  if (m_tls) SSL_CTX_free(m_tls);
  m_tls = tls;
}

SSL_CTX* FakeHttpListener::AcquireTls() {
  std::lock_guard<std::mutex> lock(m_mutex);
  // The extra reference is taken under the same lock that SetIdentity uses to swap, so the context
  // cannot be freed between reading the pointer and using it. The caller frees it.
  if (m_tls) SSL_CTX_up_ref(m_tls);
  return m_tls;
}

void FakeHttpListener::SetDown(bool down) {
  {
    std::lock_guard<std::mutex> lock(m_mutex);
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

void FakeHttpListener::ReleaseStalls() {
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    ++m_stallGeneration;
  }
  m_changed.notify_all();
}

void FakeHttpListener::Stop() {
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_stopping) return;
    m_stopping = true;
  }
  // Stalled connections wait on m_changed and must be woken before the listener waits for their
  // threads, or Stop would never return.
  m_changed.notify_all();
  m_listener.Stop();
}

void FakeHttpListener::Serve(int fd) {
  // Taken once per connection, so `secure` and the identity stay the same for its whole life even
  // if SetIdentity runs meanwhile.
  SSL_CTX* tls = AcquireTls();
  {
    LoopbackConnection connection(fd, tls);
    bool open = connection.Handshake();
    while (open) {
      LoopbackRequest received;
      if (!connection.ReadHead(&received)) break;
      if (EqualsIgnoringCase(HeaderValue(received.headers, "Expect"), "100-continue") &&
          !connection.Write("HTTP/1.1 100 Continue\r\n\r\n")) {
        break;
      }
      if (!connection.ReadBody(&received, kMaxBody)) break;
      FakeHttpRequest request;
      request.address = m_address;
      request.secure = tls != nullptr;
      request.method = std::move(received.method);
      request.target = std::move(received.target);
      request.version = std::move(received.version);
      request.headers = std::move(received.headers);
      request.body = std::move(received.body);
      bool clientCloses = ClientAsksToClose(request.version, request.headers);
      FakeHttpReply reply = m_handler(request);
      if (reply.kind == FakeHttpReply::Kind::Drop) break;
      if (reply.kind == FakeHttpReply::Kind::Stall) {
        std::unique_lock<std::mutex> lock(m_mutex);
        // A stall ends when the generation differs from the one seen here. One that starts at 3
        // ends when ReleaseStalls makes it 4, while one that starts afterwards waits for 5.
        unsigned generation = m_stallGeneration;
        m_changed.wait(lock, [&] {
          return m_stopping || m_down || m_stallGeneration != generation;
        });
        break;
      }
      std::string answer = StatusAndHeaders(reply.status, reply.reason, reply.headers);
      // The length is that of the whole body even for HEAD or ShortBody. A ShortBody reply of 10
      // bytes announces 10, sends 5 and closes.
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
}

}  // namespace zbtest
