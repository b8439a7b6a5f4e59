// RequestRing: the last requests a test server saw, oldest first, bounded so
// that a long run (a benchmark, the development service) does not grow
// without end. When full, each new request pushes out the oldest, which is
// counted as dropped. Not synchronised: its owner locks.
#pragma once

#include <cstddef>
#include <deque>
#include <vector>

namespace zbtest {

template <typename Request>
class RequestRing {
 public:
  explicit RequestRing(size_t capacity) : m_capacity(capacity) {}

  void Add(const Request& request) {
    if (m_capacity == 0) {
      ++m_dropped;  // not even copied: a server whose owner keeps its own record
      return;
    }
    m_items.push_back(request);
    Trim();
  }

  // Keeps at most `capacity` from now on; the oldest beyond it are dropped.
  void SetCapacity(size_t capacity) {
    m_capacity = capacity;
    Trim();
  }

  // Forgets every request, and the count of those dropped.
  void Clear() {
    m_items.clear();
    m_dropped = 0;
  }

  std::vector<Request> Items() const { return std::vector<Request>(m_items.begin(), m_items.end()); }
  const std::deque<Request>& Kept() const { return m_items; }
  size_t Capacity() const { return m_capacity; }
  size_t Dropped() const { return m_dropped; }
  // Every request added since the last Clear, kept or dropped.
  size_t Total() const { return m_items.size() + m_dropped; }

 private:
  void Trim() {
    while (m_items.size() > m_capacity) {
      m_items.pop_front();
      ++m_dropped;
    }
  }

  size_t m_capacity;
  std::deque<Request> m_items;
  size_t m_dropped = 0;
};

}  // namespace zbtest
