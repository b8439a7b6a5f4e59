// The per-thread message queue and the calls that post to it and take from
// it. A thread has a queue once it calls GetMessage, PeekMessage,
// WaitMessage, AddWaitFd or GetThreadMessageQueue; posting to a thread
// without one fails. Posted messages arrive in the order one thread posted
// them; WM_QUIT is an ordinary queued message, so calls posted before a quit
// run before it and those posted after it are freed, never run.
//
// Waiting for a message also waits on the file descriptors the thread added
// with AddWaitFd (a bus connection, for instance): their callbacks run on the
// queue's thread, inside the wait.
//
// A message may carry an owned payload in lParam (PostThreadPayload): it is
// freed exactly once, by its receiver or, when it is never taken (the queue
// is full, closed or gone, or the loop ended first), by the queue. A loop that
// runs posted calls:
//
//   MSG msg;
//   while (GetMessage(&msg, nullptr, 0, 0) == TRUE) {
//     if (msg.message == kRunCall) {
//       if (auto call = TakeMessagePayload<Call>(msg)) (*call)();
//       continue;  // freed here, run or not
//     }
//     TranslateMessage(&msg);
//     DispatchMessage(&msg);  // frees any payload the window left
//   }
//   DiscardThreadMessages();  // what came after the quit is freed, not run
//
// A thread message the thread's own loop runs (a posted call) would wait
// while a nested loop runs (a message box's, NestedLoop.h), since nested
// loops leave thread messages queued. A handler set for its number
// (SetThreadMessageHandler) lets every nested loop run it meanwhile, in
// posting order, as the thread's own loop does.
//
// Thread rules: posting is for any thread; taking, waiting, timers, the
// wait descriptors and the handlers belong to the queue's own thread.
#pragma once

#include <poll.h>

#include <chrono>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>

#include "ui/Message.h"

using WaitFdCallback = std::function<void(int fd, short revents)>;
// Whether a wait descriptor's owner holds input it has already read from the
// descriptor (a client library's buffered events), which a poll would not
// report.
using WaitFdPending = std::function<bool()>;
// Runs a thread message that a nested loop took; it owns the message's
// payload (what it leaves is freed after it).
using ThreadMessageHandler = std::function<void(MSG& msg)>;

class CMessageQueue {
 public:
  // Posted messages a queue holds at most; a post beyond this fails, as it
  // does on a full Win32 queue. A quit message always fits.
  static constexpr size_t kMaxPostedMessages = 10000;

  explicit CMessageQueue(DWORD threadId);
  CMessageQueue(const CMessageQueue&) = delete;
  CMessageQueue& operator=(const CMessageQueue&) = delete;
  // Frees the payload of every message still queued.
  ~CMessageQueue();

  DWORD GetThreadId() const { return m_threadId; }

  // Any thread. Appends `msg` and wakes the owner. False when the queue is
  // closed or full; the payload then stays with the caller.
  bool Post(const MSG& msg);

  // Owner thread. Takes (or with `remove` false, copies) the first message
  // that passes the filter; WM_QUIT passes every filter (but stays queued
  // under WindowMessagesOnly and NestedLoopMessages). False when none. A copied message keeps its
  // payload in the queue: the copy does not own it.
  //
  // As on Win32, posted messages come first, then WM_PAINT for a window of
  // this thread that needs painting, then a due WM_TIMER.
  bool Take(MSG* msg, HWND filter, UINT minMessage, UINT maxMessage, bool remove);

  // Owner thread. Blocks until a message is posted, a wait descriptor's
  // callback has run, a timer that passes `filter` is due, or `timeoutMs`
  // passed (INFINITE waits for ever). Returns false on a time-out.
  bool Wait(DWORD timeoutMs, HWND filter = nullptr);
  // Any thread. Ends a Wait at once, as a post does, without a message (a
  // window of this thread now needs painting, for instance).
  void Wake();

  // Any thread. Refuses further posts and frees what is queued.
  void Close();
  // Owner thread. Frees every queued message without running it; returns
  // how many there were.
  size_t DiscardAll();
  // Owner thread. Frees the queued messages of `hwnd` (a window being
  // destroyed) without running them; returns how many there were.
  size_t DiscardWindowMessages(HWND hwnd);
  size_t GetQueuedCount() const;

  // Owner thread. `callback` runs when `fd` reports any of `events` (POLLIN,
  // POLLOUT) or an error, and, with POLLIN, when `pending` (if given) says
  // that input already read waits: it is asked before every wait.
  // Returns a cookie (never 0) for RemoveWaitFd.
  // The descriptor stays the caller's: the queue never closes it.
  int AddWaitFd(int fd, short events, WaitFdCallback callback, WaitFdPending pending = nullptr);
  bool SetWaitFdEvents(int cookie, short events);
  bool RemoveWaitFd(int cookie);

  // Owner thread. Timers: WM_TIMER (wParam the timer id) for `hwnd` every
  // `intervalMs`, made when the timer is due and nothing else is queued, as
  // on Win32 (a late timer gives one message, not a backlog). Setting an
  // existing timer restarts it.
  void SetTimer(HWND hwnd, UINT_PTR id, UINT intervalMs);
  bool KillTimer(HWND hwnd, UINT_PTR id);
  void KillWindowTimers(HWND hwnd);

  // Owner thread. The handler of thread message `message`; an empty one
  // removes it. Returns the handler it replaces.
  ThreadMessageHandler SetHandler(UINT message, ThreadMessageHandler handler);
  // Owner thread. Runs the handler of `msg`, a thread message, and frees
  // what payload it leaves; false, with the message untouched, when none.
  bool RunHandler(MSG& msg);

 private:
  using Clock = std::chrono::steady_clock;
  struct Timer {
    std::chrono::milliseconds interval;
    Clock::time_point due;
  };
  struct WaitFd {
    int fd;
    short events;
    std::shared_ptr<WaitFdCallback> callback;
    WaitFdPending pending;
  };

  bool Passes(const MSG& msg, HWND filter, UINT minMessage, UINT maxMessage) const;
  void DrainWakeup();
  void RunReadyWaitFds(const std::vector<pollfd>& polled, const std::vector<int>& cookies);
  bool TakePaint(MSG* msg, HWND filter, UINT minMessage, UINT maxMessage);
  bool TakeDueTimer(MSG* msg, HWND filter, UINT minMessage, UINT maxMessage, bool remove);
  // Milliseconds until the next timer that passes `filter` is due (0 when
  // one is), -1 with none.
  int MillisecondsToNextTimer(HWND filter) const;

  const DWORD m_threadId;
  const int m_wakeFd;  // eventfd written by every post

  // m_mutex guards the queue and the closed flag.
  mutable std::mutex m_mutex;
  std::deque<MSG> m_messages;
  size_t m_postedCount = 0;  // messages other than WM_QUIT
  bool m_closed = false;

  // Owner thread only.
  std::map<int, WaitFd> m_waitFds;
  int m_nextWaitCookie = 1;
  std::map<std::pair<HWND, UINT_PTR>, Timer> m_timers;
  // Shared, so that a handler may replace itself while it runs.
  std::map<UINT, std::shared_ptr<ThreadMessageHandler>> m_handlers;
};

// The calling thread's queue, made on first use; it is freed (with every
// payload still in it) when the thread ends.
CMessageQueue& GetThreadMessageQueue();

// Posts a thread message (hwnd null). FALSE when the thread has no queue or
// the queue is full or closed.
BOOL PostThreadMessage(DWORD threadId, UINT message, WPARAM wParam, LPARAM lParam);
// The same with an owned payload in lParam: when the post fails, `deleter`
// frees it at once, so a payload is never lost.
BOOL PostThreadMessage(DWORD threadId, UINT message, WPARAM wParam, LPARAM lParam, PayloadDeleter deleter);

// Posts `payload` as the lParam of a thread message. A null payload posts
// lParam 0 with nothing to free.
template <typename T>
BOOL PostThreadPayload(DWORD threadId, UINT message, WPARAM wParam, std::unique_ptr<T> payload) {
  if (!payload) return PostThreadMessage(threadId, message, wParam, 0);
  return PostThreadMessage(threadId, message, wParam, reinterpret_cast<LPARAM>(payload.release()),
                           PayloadDeleterFor<T>());
}

// Posts `msg` as it stands (a window's message, for instance) to the queue
// of `threadId`, stamping its time. On failure its payload is freed at once.
BOOL PostToThreadQueue(DWORD threadId, MSG msg);

// Ends the wait of `threadId`'s loop without posting anything (a window of
// that thread needs painting). FALSE when the thread has no queue.
BOOL WakeThread(DWORD threadId);

// The calling thread's handler for thread message `message` (see
// CMessageQueue::SetHandler); returns the one it replaces.
ThreadMessageHandler SetThreadMessageHandler(UINT message, ThreadMessageHandler handler);

// Sets a thread message's handler for the life of the scope, then puts the
// one before back: a loop installs the handler of the calls it runs.
class CThreadMessageHandlerScope {
 public:
  CThreadMessageHandlerScope(UINT message, ThreadMessageHandler handler)
      : m_message(message), m_previous(SetThreadMessageHandler(message, std::move(handler))) {}
  CThreadMessageHandlerScope(const CThreadMessageHandlerScope&) = delete;
  CThreadMessageHandlerScope& operator=(const CThreadMessageHandlerScope&) = delete;
  ~CThreadMessageHandlerScope() { SetThreadMessageHandler(m_message, std::move(m_previous)); }

 private:
  const UINT m_message;
  ThreadMessageHandler m_previous;
};

// Posts WM_QUIT with `exitCode` as wParam to the calling thread's queue.
void PostQuitMessage(int exitCode);

// Waits for and takes the next message that passes the filter (hwnd null:
// every message; a window: that window's messages; ThreadMessagesOnly();
// WindowMessagesOnly() and NestedLoopMessages(), which leave the quit
// queued; a range of 0 and 0:
// every number). Returns FALSE for WM_QUIT, TRUE for any other message, -1
// for a null `msg`.
BOOL GetMessage(MSG* msg, HWND hwnd, UINT minMessage, UINT maxMessage);
// The same without waiting; FALSE when nothing is queued (ready wait
// descriptors are served first). PM_NOREMOVE leaves the message queued.
BOOL PeekMessage(MSG* msg, HWND hwnd, UINT minMessage, UINT maxMessage, UINT removeFlags);
// Waits until something is queued (or a window of the thread needs
// painting) or `timeoutMs` passed; FALSE on time-out.
BOOL WaitMessage(DWORD timeoutMs = INFINITE);
// There is no keyboard: nothing to translate. Returns FALSE.
BOOL TranslateMessage(const MSG* msg);
// Frees every message still queued on the calling thread without running
// it; returns how many there were.
size_t DiscardThreadMessages();

// A message number for `name`, the same for the same name (case-insensitive)
// for the process's life, from 0xC000 upward. 0 for a null or empty name.
UINT RegisterWindowMessage(const char* name);

// A timer on the calling thread (see CMessageQueue::SetTimer). With a null
// `hwnd` and an `id` of 0 a new id is chosen. Returns the id, 0 on failure
// (a window of another thread, or an interval of 0).
UINT_PTR SetTimer(HWND hwnd, UINT_PTR id, UINT intervalMs);
BOOL KillTimer(HWND hwnd, UINT_PTR id);

// The calling thread's queue's wait descriptors (see CMessageQueue).
int AddWaitFd(int fd, short events, WaitFdCallback callback, WaitFdPending pending = nullptr);
BOOL RemoveWaitFd(int cookie);
