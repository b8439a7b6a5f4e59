/*
 * Wraps std::thread so that destruction detaches, since destroying a std::thread that is still
 * joinable ends the process.
 */
#include "base/ThreadEx.h"

#include <utility>

thread_ex::thread_ex(std::function<void()> body) : m_thread(std::move(body)) {}

thread_ex::~thread_ex() {
  if (m_thread.joinable()) m_thread.detach();
}

void thread_ex::join() {
  if (m_thread.joinable()) m_thread.join();
}
