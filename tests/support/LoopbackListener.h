// LoopbackListener: the listening side of a loopback test server. It listens
// on a 127.0.0.x address and port, accepts on one thread and runs the
// server's serve function for each connection on a thread of its own, and
// stops cleanly: the listening socket and every open connection are cut and
// every thread is joined. It can be closed (connections refused) and made to
// listen again. All public methods are safe from any thread but a connection
// thread: Close and Stop wait for threads that may be serving.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace zbtest {

class LoopbackListener {
 public:
  // Runs on the connection's own thread; `number` is 1 for the first
  // connection accepted, and so on. The listener closes `fd` once it returns.
  using ServeFunction = std::function<void(int fd, size_t number)>;

  explicit LoopbackListener(ServeFunction serve);
  LoopbackListener(const LoopbackListener&) = delete;
  LoopbackListener& operator=(const LoopbackListener&) = delete;
  ~LoopbackListener();  // stops

  // Listens on `address`:`port` (0: an ephemeral port) and starts accepting.
  // False, with errno set, when it cannot. Not while already listening.
  bool Listen(const std::string& address, uint16_t port);

  uint16_t Port() const;  // where the last Listen bound
  size_t ConnectionCount() const;

  // Closes the listening socket and cuts every open connection; their
  // threads end on their own, and are joined later.
  void Close();
  // Closes and waits for every connection thread.
  void Stop();

 private:
  void AcceptLoop(int listener);
  void RunConnection(int fd, size_t number);

  const ServeFunction m_serve;

  mutable std::mutex m_mutex;
  // m_mutex guards the state below.
  int m_listener = -1;
  uint16_t m_port = 0;
  bool m_accepting = false;
  std::thread m_acceptThread;
  std::set<int> m_openSockets;
  std::map<size_t, std::thread> m_connectionThreads;  // by connection number
  std::vector<size_t> m_finishedConnections;          // their threads are ending
  size_t m_connectionCount = 0;
};

}  // namespace zbtest
