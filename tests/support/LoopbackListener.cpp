/*
 * Accepts loopback connections and runs the serve function for each on its own thread. Listen
 * binds and starts AcceptLoop, which starts a RunConnection thread per client and joins those that
 * have ended. Close cuts the sockets and ends accepting; Stop does the same and then waits for the
 * connection threads. The mutex guards the socket and thread records but is released before
 * joining, because the threads need it to finish.
 */
#include "LoopbackListener.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <utility>

namespace zbtest {

namespace {

constexpr int kBacklog = 128;

}  // namespace

LoopbackListener::LoopbackListener(ServeFunction serve) : m_serve(std::move(serve)) {}

LoopbackListener::~LoopbackListener() { Stop(); }

bool LoopbackListener::Listen(const std::string& address, uint16_t port) {
  // A client that hangs up must not end the test program through a write.
  ::signal(SIGPIPE, SIG_IGN);
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int one = 1;
  sockaddr_in bound{};
  bound.sin_family = AF_INET;
  bound.sin_port = htons(port);
  socklen_t length = sizeof bound;
  if (fd < 0 || ::inet_pton(AF_INET, address.c_str(), &bound.sin_addr) != 1 ||
      // A listener comes back up on its port while its old connections linger.
      ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one) != 0 ||
      ::bind(fd, reinterpret_cast<sockaddr*>(&bound), sizeof bound) != 0 || ::listen(fd, kBacklog) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &length) != 0) {
    // close may overwrite errno, which the caller is promised.
    int error = errno;
    if (fd >= 0) ::close(fd);
    errno = error;
    return false;
  }
  // Holding the lock until the thread is stored makes AcceptLoop's first locked section see the
  // complete state.
  std::lock_guard<std::mutex> lock(m_mutex);
  m_listener = fd;
  // Read back from the socket, so a request for port 0 reports the port the system chose. Close
  // leaves it in place, which lets a caller listen again on the same port.
  m_port = ntohs(bound.sin_port);
  m_accepting = true;
  // Assigning over a joinable thread would terminate the program, so Close must have emptied
  // m_acceptThread before another Listen.
  m_acceptThread = std::thread(&LoopbackListener::AcceptLoop, this, fd);
  return true;
}

uint16_t LoopbackListener::Port() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_port;
}

size_t LoopbackListener::ConnectionCount() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_connectionCount;
}

void LoopbackListener::Close() {
  std::thread accept;
  int listener;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_accepting = false;
    // Wakes the blocked accept and every blocked read; the serving threads
    // close their own sockets.
    if (m_listener >= 0) ::shutdown(m_listener, SHUT_RDWR);
    for (int fd : m_openSockets) ::shutdown(fd, SHUT_RDWR);
    accept.swap(m_acceptThread);
    listener = m_listener;
    m_listener = -1;
  }
  if (accept.joinable()) accept.join();
  // Closed after the join, so the descriptor number cannot be reused while AcceptLoop may still
  // call accept on it.
  if (listener >= 0) ::close(listener);
}

void LoopbackListener::Stop() {
  Close();
  std::vector<std::thread> threads;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    // Close has joined the accept thread, which is the one that adds entries here. The threads are
    // moved out and joined unlocked, since RunConnection takes the mutex at its end.
    for (auto& entry : m_connectionThreads) threads.push_back(std::move(entry.second));
    m_connectionThreads.clear();
  }
  for (auto& thread : threads) thread.join();
  std::lock_guard<std::mutex> lock(m_mutex);
  m_finishedConnections.clear();
}

void LoopbackListener::AcceptLoop(int listener) {
  for (;;) {
    int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    // Saved at once because the calls that follow may change errno.
    int acceptError = errno;
    std::vector<std::thread> finished;
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      // Close may have run between accept and this lock. It has then already gone through
      // m_openSockets, so a client accepted late is dropped here instead of being served uncut.
      if (!m_accepting) {
        if (fd >= 0) ::close(fd);
        return;
      }
      // Threads of connections that ended are joined here, so a long-lived
      // server does not collect them.
      for (size_t number : m_finishedConnections) {
        auto entry = m_connectionThreads.find(number);
        if (entry == m_connectionThreads.end()) continue;
        finished.push_back(std::move(entry->second));
        m_connectionThreads.erase(entry);
      }
      m_finishedConnections.clear();
      if (fd >= 0) {
        // Answers go out whole at once; holding their tails back only slows tests.
        int one = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        m_openSockets.insert(fd);
        size_t number = ++m_connectionCount;
        // The new thread may finish at once, but it cannot report its number until this lock is
        // released, so its map entry exists by then.
        m_connectionThreads.emplace(number, std::thread(&LoopbackListener::RunConnection, this, fd, number));
      }
    }
    for (auto& thread : finished) thread.join();
    // An interrupted accept, or a client that left before being accepted, is retried; other errors
    // end the accept thread.
    if (fd < 0 && acceptError != EINTR && acceptError != ECONNABORTED) return;
  }
}

void LoopbackListener::RunConnection(int fd, size_t number) {
  m_serve(fd, number);
  std::lock_guard<std::mutex> lock(m_mutex);
  // Removal and closing share one lock. Otherwise the system could reuse the number for another
  // socket while it is still listed, and Close would cut the wrong one.
  m_openSockets.erase(fd);
  m_finishedConnections.push_back(number);
  ::shutdown(fd, SHUT_RDWR);
  ::close(fd);
}

}  // namespace zbtest
