// TestHttpServer: a real HTTP or HTTPS server on a loopback address, for
// tests of everything that speaks HTTP and for the fake service, which runs
// one per address it serves. It keeps the last requests as they arrived (raw
// bytes and parsed parts) and answers from queued replies first, then from a
// handler callback. A reply is an ordinary answer, raw bytes written as they
// stand, or a fault: close without answering, reset the connection without
// answering, stall (hold the connection, answering nothing, until released),
// or announce a body and send only half of it.
//
// The server can be taken down (connections refused) and brought up again
// on the same port, and its TLS identity can be changed while it runs.
// Several servers on different 127.0.0.x addresses may share a port.
//
// Requests arrive as TestHttpRequest (LoopbackConnection.h).
//
// One thread accepts, one thread serves each connection; connections are
// kept alive unless the request or the reply says otherwise. All public
// methods are safe from any thread. The handler runs on a connection thread
// and must not call Stop.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "LoopbackConnection.h"
#include "LoopbackListener.h"
#include "RequestRing.h"

namespace zbtest {

struct TestHttpReply {
  enum class Kind {
    Answer,     // status line, headers, body
    Raw,        // `raw` as it stands
    Close,      // close the connection without a byte
    Reset,      // reset the connection without a byte
    Stall,      // hold the connection, answering nothing, until released, down or stopped
    ShortBody,  // an answer that announces its whole body, sends half of it and closes
  };

  Kind kind = Kind::Answer;
  int status = 200;
  std::string reason = "OK";
  // Written in order. A Content-Length is added unless one is here or a
  // Transfer-Encoding is.
  HttpHeaderList headers;
  std::string body;  // not written for a HEAD request; its length is announced all the same
  std::string raw;   // Kind::Raw: the whole answer
  bool closeAfter = false;

  static TestHttpReply Status(int status, std::string reason, std::string body = std::string());
  static TestHttpReply Text(std::string body) { return Status(200, "OK", std::move(body)); }
  static TestHttpReply Raw(std::string bytes, bool closeAfter = false);
  static TestHttpReply Close();
  static TestHttpReply Reset();
  static TestHttpReply Stall();
  // This answer, cut in the middle of its body.
  TestHttpReply& Cut();
  TestHttpReply& WithHeader(std::string name, std::string value);
};

class TestHttpServer {
 public:
  using Handler = std::function<TestHttpReply(const TestHttpRequest&)>;
  struct TlsIdentity {
    std::filesystem::path certificate;  // PEM chain
    std::filesystem::path key;
  };
  struct Options {
    std::string address = "127.0.0.1";
    uint16_t port = 0;  // 0: an ephemeral port
    std::optional<TlsIdentity> tls;
    // How many of the last requests Requests() keeps.
    size_t keptRequests = 1000;
  };

  // Starts listening at once. Without a handler every request gets an empty
  // 200 answer. Throws std::runtime_error when it cannot listen or load the
  // identity.
  explicit TestHttpServer(Handler handler = nullptr);
  TestHttpServer(Handler handler, const TlsIdentity& tls);
  TestHttpServer(Handler handler, Options options);
  TestHttpServer(const TestHttpServer&) = delete;
  TestHttpServer& operator=(const TestHttpServer&) = delete;
  ~TestHttpServer();

  const std::string& Address() const { return m_address; }
  uint16_t Port() const { return m_port; }
  bool IsSecure() const;
  // "http://<address>:<port>", or "https://localhost:<port>" on 127.0.0.1.
  std::string BaseUrl() const;

  void SetHandler(Handler handler);
  // Replies served to the next requests, in order, before the handler.
  void Enqueue(TestHttpReply reply);

  // The requests kept, oldest first.
  std::vector<TestHttpRequest> Requests() const;
  TestHttpRequest LastRequest() const;  // empty when none came
  size_t RequestCount() const;          // every request that came, kept or not
  size_t ConnectionCount() const;

  // Serves another identity to connections accepted from now on.
  void SetIdentity(const TlsIdentity& tls);
  // Down: the listening socket is closed, so connections are refused, and the
  // open ones are cut. Up: listening again on the same port.
  void SetDown(bool down);
  // Ends every stalled reply (their connections close).
  void ReleaseStalls();

  // Closes the listener and every connection and waits for the threads; a
  // stalled reply ends here. Called by the destructor.
  void Stop();

 private:
  void Listen();
  void Serve(int fd, size_t number);
  SSL_CTX* AcquireTls();
  TestHttpReply NextReply(const TestHttpRequest& request);
  unsigned StallGeneration();
  // Until ReleaseStalls is called after `generation` was taken, or the
  // server is down or stopped.
  void WaitWhileStalled(unsigned generation);

  const std::string m_address;
  uint16_t m_port;
  Handler m_handler;

  mutable std::mutex m_mutex;
  // m_mutex guards the state below.
  std::condition_variable m_changed;
  SSL_CTX* m_tls = nullptr;  // owned; connections hold their own reference
  bool m_stopping = false;
  bool m_down = false;
  unsigned m_stallGeneration = 0;
  std::deque<TestHttpReply> m_queue;
  RequestRing<TestHttpRequest> m_requests;

  // Last, so its connection threads end before the state they serve from.
  LoopbackListener m_listener;
};

}  // namespace zbtest
