// TestHttpServer: a real HTTP or HTTPS server on 127.0.0.1 with an ephemeral
// port, for tests of everything that speaks HTTP. It records every request
// as it arrived (raw bytes and parsed parts) and answers from queued replies
// first, then from a handler callback; a reply is an ordinary answer, raw
// bytes written as they stand, or a fault: close without answering, reset
// the connection without answering, or stall (hold the connection, answering
// nothing, until the server stops).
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
#include <string>
#include <utility>
#include <vector>

#include "LoopbackListener.h"

typedef struct ssl_ctx_st SSL_CTX;

namespace zbtest {

struct TestHttpRequest {
  std::string raw;  // request line, headers and body exactly as received
  std::string method;
  std::string target;  // as on the request line: a path, or a whole URL through a proxy
  std::string version;
  std::vector<std::pair<std::string, std::string>> headers;  // in order of arrival
  std::string body;                                          // chunked bodies decoded
  size_t connection = 0;  // 1 for the first connection accepted, and so on

  // The first value of `name` (any case); empty when absent.
  std::string Header(const std::string& name) const;
  bool HasHeader(const std::string& name) const;
};

struct TestHttpReply {
  enum class Kind { Answer, Raw, Close, Reset, Stall };

  Kind kind = Kind::Answer;
  int status = 200;
  std::string reason = "OK";
  // Written in order. A Content-Length is added unless one is here or a
  // Transfer-Encoding is.
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;  // not written for a HEAD request
  std::string raw;   // Kind::Raw: the whole answer
  bool closeAfter = false;

  static TestHttpReply Status(int status, std::string reason, std::string body = std::string());
  static TestHttpReply Text(std::string body) { return Status(200, "OK", std::move(body)); }
  static TestHttpReply Raw(std::string bytes, bool closeAfter = false);
  static TestHttpReply Close();
  static TestHttpReply Reset();
  static TestHttpReply Stall();
  TestHttpReply& WithHeader(std::string name, std::string value);
};

class TestHttpServer {
 public:
  using Handler = std::function<TestHttpReply(const TestHttpRequest&)>;
  struct TlsIdentity {
    std::filesystem::path certificate;
    std::filesystem::path key;
  };

  // Starts listening at once. Without a handler every request gets an empty
  // 200 answer. Throws std::runtime_error when it cannot listen.
  explicit TestHttpServer(Handler handler = nullptr);
  TestHttpServer(Handler handler, const TlsIdentity& tls);
  TestHttpServer(const TestHttpServer&) = delete;
  TestHttpServer& operator=(const TestHttpServer&) = delete;
  ~TestHttpServer();

  uint16_t Port() const { return m_port; }
  bool IsSecure() const { return m_tls != nullptr; }
  // "http://127.0.0.1:<port>" or "https://localhost:<port>".
  std::string BaseUrl() const;

  void SetHandler(Handler handler);
  // Replies served to the next requests, in order, before the handler.
  void Enqueue(TestHttpReply reply);

  std::vector<TestHttpRequest> Requests() const;
  TestHttpRequest LastRequest() const;  // empty when none came
  size_t RequestCount() const;
  size_t ConnectionCount() const;

  // Closes the listener and every connection and waits for the threads; a
  // stalled reply ends here. Called by the destructor.
  void Stop();

 private:
  void Start();
  void Serve(int fd, size_t number);
  TestHttpReply NextReply(const TestHttpRequest& request);
  bool WaitUntilStopped();

  Handler m_handler;
  SSL_CTX* m_tls = nullptr;
  uint16_t m_port = 0;

  mutable std::mutex m_mutex;
  // m_mutex guards the state below.
  std::condition_variable m_stopped;
  bool m_stopping = false;
  std::deque<TestHttpReply> m_queue;
  std::vector<TestHttpRequest> m_requests;

  // Last, so its connection threads end before the state they serve from.
  LoopbackListener m_listener;
};

}  // namespace zbtest
