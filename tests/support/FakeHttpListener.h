// FakeHttpListener: one HTTP or HTTPS listener of the fake service, bound to
// a chosen loopback address and port (several listeners on different
// 127.0.0.x addresses may share a port). Every request is handed to one
// handler, whose reply is either an ordinary answer (always sent with a
// Content-Length, kept alive unless the client asks otherwise) or a fault:
// drop the connection without answering, stall it until released, or send
// the head of an answer with a body shorter than its Content-Length.
//
// The listener can be taken down (connections refused) and brought up again
// on the same port, and its TLS identity can be changed while it runs. One
// thread accepts; one thread serves each connection. All public
// methods are safe from any thread; the handler runs on a connection thread
// and must not call Stop.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "LoopbackListener.h"

typedef struct ssl_ctx_st SSL_CTX;

namespace zbtest {

struct FakeHttpRequest {
  std::string address;  // the listener's address: "127.0.0.2"
  bool secure = false;
  std::string method;
  std::string target;  // as on the request line
  std::string version;
  std::vector<std::pair<std::string, std::string>> headers;  // in order of arrival
  std::string body;

  // The first value of `name` (any case); empty when absent.
  std::string Header(const std::string& name) const;
  bool HasHeader(const std::string& name) const;
};

struct FakeHttpReply {
  enum class Kind {
    Answer,     // status line, headers, Content-Length, body
    Drop,       // close the connection without a byte
    Stall,      // hold the connection, answering nothing, until released or stopped
    ShortBody,  // announce the whole body, send half of it, close
  };

  Kind kind = Kind::Answer;
  int status = 200;
  std::string reason = "OK";
  std::vector<std::pair<std::string, std::string>> headers;  // written in order
  std::string body;  // not written for HEAD; its length is announced all the same

  FakeHttpReply& WithHeader(std::string name, std::string value) {
    headers.emplace_back(std::move(name), std::move(value));
    return *this;
  }
};

class FakeHttpListener {
 public:
  using Handler = std::function<FakeHttpReply(const FakeHttpRequest&)>;

  // Listens on `address`:`port` (0: an ephemeral port) at once. Throws
  // std::runtime_error when it cannot. A listener with TLS serves the
  // identity given (PEM certificate chain and key).
  FakeHttpListener(std::string address, uint16_t port, Handler handler);
  FakeHttpListener(std::string address, uint16_t port, Handler handler,
                   const std::filesystem::path& certificate, const std::filesystem::path& key);
  FakeHttpListener(const FakeHttpListener&) = delete;
  FakeHttpListener& operator=(const FakeHttpListener&) = delete;
  ~FakeHttpListener();

  const std::string& Address() const { return m_address; }
  uint16_t Port() const { return m_port; }
  bool IsSecure() const;

  // Serves another identity to connections accepted from now on.
  void SetIdentity(const std::filesystem::path& certificate, const std::filesystem::path& key);
  // Down: the listening socket is closed, so connections are refused, and the
  // open ones are cut. Up: listening again on the same port.
  void SetDown(bool down);
  // Ends every stalled reply (their connections close).
  void ReleaseStalls();

  // Closes the listener and every connection and waits for the threads.
  void Stop();

 private:
  void Listen();
  void Serve(int fd);
  SSL_CTX* AcquireTls();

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

  // Last, so its connection threads end before the state they serve from.
  LoopbackListener m_listener;
};

}  // namespace zbtest
