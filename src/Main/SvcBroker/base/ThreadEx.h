// thread_ex: a thread that starts running a function object as soon as it is
// constructed, held by shared pointer by its owner. mem_func_thread_adapter
// turns "call this member function on this object" into such a function
// object, for thread bodies that are members (the log writer, the
// replication thread).
//
// join is called by the owner's thread only. The function must not throw:
// an exception leaving a thread ends the process.
#pragma once

#include <functional>
#include <thread>

class thread_ex {
 public:
  explicit thread_ex(std::function<void()> body);
  thread_ex(const thread_ex&) = delete;
  thread_ex& operator=(const thread_ex&) = delete;
  // Does not wait: a thread still running is detached and runs on, so its
  // owner must join it first whenever the body uses the owner's data.
  virtual ~thread_ex();

  // Waits until the body has returned. Does nothing when already joined.
  void join();
  bool joinable() const { return m_thread.joinable(); }
  std::thread::id get_id() const { return m_thread.get_id(); }

 private:
  std::thread m_thread;
};

// Calls `(object->*method)()`. `object` is not owned and must outlive every
// call, which for a thread body means the thread's whole run.
template <class T>
class mem_func_thread_adapter {
 public:
  using Method = void (T::*)();

  mem_func_thread_adapter(Method method, T* object) : m_method(method), m_object(object) {}

  void operator()() const { (m_object->*m_method)(); }

 private:
  Method m_method;
  T* m_object;
};
