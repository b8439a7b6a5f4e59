/*
 * Gives each thread a message queue that other threads can post to, and the waiting that lets one
 * loop serve messages, painting, timers and file descriptors. A post finds the target's queue in a
 * process-wide registry, appends under the queue's lock and then writes to an eventfd, which ends
 * a poll in progress. The owning thread alternates between Take, which looks at posted messages,
 * then painting, then due timers, and Wait, which polls and runs descriptor callbacks. The message
 * list is guarded by the mutex; timers, handlers and descriptors are used without it and belong to
 * the owning thread. A payload is owned by the queue until its message is removed, and is freed if
 * the message is refused or dropped.
 */
#include "ui/MessageQueue.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <string>
#include <unordered_map>
#include <vector>

#include "ui/Paint.h"
#include "ui/Window.h"
#include "win32/Thread.h"

namespace {

// The cast to DWORD keeps the low 32 bits, so the value wraps about every 49.7 days. Compare two
// times by their difference, not by which is larger.
DWORD MonotonicMilliseconds() {
  using namespace std::chrono;
  return static_cast<DWORD>(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

void FreePayloads(std::deque<MSG>& messages) {
  for (MSG& msg : messages) FreeMessagePayload(msg);
  messages.clear();
}

// Every thread's queue by thread id, so any thread can post to any other.
// Never destroyed: threads may post while static destructors run.
struct QueueRegistry {
  std::mutex mutex;
  std::unordered_map<DWORD, std::shared_ptr<CMessageQueue>> queues;
};
QueueRegistry& Registry() {
  static QueueRegistry* registry = new QueueRegistry();
  return *registry;
}

// Hands out shared ownership, so a queue found here stays valid for the poster even if its thread
// exits before the post. Null when the thread has no queue.
std::shared_ptr<CMessageQueue> FindQueue(DWORD threadId) {
  QueueRegistry& registry = Registry();
  std::lock_guard<std::mutex> lock(registry.mutex);
  auto it = registry.queues.find(threadId);
  return it == registry.queues.end() ? nullptr : it->second;
}

// Owns the calling thread's queue; its destruction at thread exit takes the
// queue out of the registry and frees what is left in it.
struct ThreadQueueHolder {
  std::shared_ptr<CMessageQueue> queue;
  ~ThreadQueueHolder() {
    if (!queue) return;
    {
      QueueRegistry& registry = Registry();
      std::lock_guard<std::mutex> lock(registry.mutex);
      auto it = registry.queues.find(queue->GetThreadId());
      // The system may reuse a thread id, so the entry is erased only if it still holds this very
      // queue and not that of a newer thread.
      if (it != registry.queues.end() && it->second == queue) registry.queues.erase(it);
    }
    // A poster may still hold the queue from FindQueue, so its destructor may run much later.
    // Closing now makes such a late post fail instead of leaving a message nobody will read.
    queue->Close();
  }
};
thread_local ThreadQueueHolder t_queueHolder;

}  // namespace

CMessageQueue::CMessageQueue(DWORD threadId)
    : m_threadId(threadId), m_wakeFd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

CMessageQueue::~CMessageQueue() {
  Close();
  if (m_wakeFd >= 0) ::close(m_wakeFd);
}

// On false, the queue is closed or full and the payload still belongs to the caller. On true, the
// queue owns it.
bool CMessageQueue::Post(const MSG& msg) {
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_closed) return false;
    const bool isQuit = msg.message == WM_QUIT;
    // A quit is neither limited nor counted, so a full queue can still be told to end. Every
    // removal must therefore skip the count for WM_QUIT, or m_postedCount drifts.
    if (!isQuit && m_postedCount >= kMaxPostedMessages) return false;
    m_messages.push_back(msg);
    if (!isQuit) ++m_postedCount;
  }
  // A full counter still reads as "ready", so a failed write loses nothing.
  Wake();
  return true;
}

bool CMessageQueue::Passes(const MSG& msg, HWND filter, UINT minMessage, UINT maxMessage) const {
  // Quit is tested first, so neither the window filter nor the message range can hide it from a
  // loop.
  if (msg.message == WM_QUIT) return true;
  if (filter == ThreadMessagesOnly()) {
    if (msg.hwnd) return false;
  } else if (filter == WindowMessagesOnly()) {
    if (!msg.hwnd) return false;
  } else if (filter == NestedLoopMessages()) {
    if (!msg.hwnd && m_handlers.count(msg.message) == 0) return false;
  } else if (filter && msg.hwnd != filter) {
    return false;
  }
  // Zero for both bounds means no range; otherwise both ends are included.
  if (minMessage == 0 && maxMessage == 0) return true;
  return msg.message >= minMessage && msg.message <= maxMessage;
}

// Messages that pass come out in posting order. Paint and timer messages are made on demand, and
// only when no posted message passes, so they wait behind posted work.
bool CMessageQueue::Take(MSG* msg, HWND filter, UINT minMessage, UINT maxMessage, bool remove) {
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    for (auto it = m_messages.begin(); it != m_messages.end(); ++it) {
      if (!Passes(*it, filter, minMessage, maxMessage)) continue;
      *msg = *it;
      // A nested loop sees the quit but leaves it for the loop it runs in.
      if (it->message == WM_QUIT && (filter == WindowMessagesOnly() || filter == NestedLoopMessages())) {
        remove = false;
      }
      if (remove) {
        if (it->message != WM_QUIT) --m_postedCount;
        m_messages.erase(it);
      } else {
        // Only one MSG may own the payload. The copy handed out by a peek has no deleter, so
        // freeing it does nothing and the queued one stays intact.
        msg->pfnFreePayload = nullptr;  // the queued message keeps it
      }
      return true;
    }
  }
  if (TakePaint(msg, filter, minMessage, maxMessage)) return true;
  return TakeDueTimer(msg, filter, minMessage, maxMessage, remove);
}

bool CMessageQueue::TakePaint(MSG* msg, HWND filter, UINT minMessage, UINT maxMessage) {
  // WM_PAINT is never queued: it is made while a window needs painting, and
  // painting (BeginPaint) is what ends it.
  if (filter == ThreadMessagesOnly()) return false;
  MSG candidate;
  candidate.message = WM_PAINT;
  // The special filters are marker values, not windows, so they must become null before the search
  // for a window to paint.
  const bool anyWindow = filter == WindowMessagesOnly() || filter == NestedLoopMessages();
  candidate.hwnd = FindWindowToPaint(m_threadId, anyWindow ? nullptr : filter);
  if (!candidate.hwnd || !Passes(candidate, filter, minMessage, maxMessage)) return false;
  candidate.time = MonotonicMilliseconds();
  *msg = candidate;
  return true;
}

bool CMessageQueue::TakeDueTimer(MSG* msg, HWND filter, UINT minMessage, UINT maxMessage, bool remove) {
  const Clock::time_point now = Clock::now();
  for (auto& [key, timer] : m_timers) {
    if (timer.due > now) continue;
    MSG candidate;
    candidate.hwnd = key.first;
    candidate.message = WM_TIMER;
    candidate.wParam = key.second;
    candidate.time = MonotonicMilliseconds();
    if (!Passes(candidate, filter, minMessage, maxMessage)) continue;
    // Counted from now, not from the missed due time, so late ticks merge. A 100 ms timer set at 0
    // and first looked at at 350 gives one message and is next due at 450. A peek leaves it due.
    if (remove) timer.due = now + timer.interval;
    *msg = candidate;
    return true;
  }
  return false;
}

// Gives -1 when no timer passes the filter, which poll takes as no limit, and 0 when one is
// already due. With 2.4 ms left, the count truncates to 2 and 3 is returned. The cap keeps the
// result within int.
int CMessageQueue::MillisecondsToNextTimer(HWND filter) const {
  Clock::time_point next = Clock::time_point::max();
  for (const auto& [key, timer] : m_timers) {
    MSG candidate;
    candidate.hwnd = key.first;
    candidate.message = WM_TIMER;
    if (Passes(candidate, filter, 0, 0)) next = std::min(next, timer.due);
  }
  if (next == Clock::time_point::max()) return -1;
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(next - Clock::now()).count();
  // Round up, so a wait never ends just before the timer is due.
  return left <= 0 ? 0 : static_cast<int>(std::min<long long>(left + 1, 1 << 30));
}

// Setting a timer with the same window and id replaces the old one and starts its interval afresh.
void CMessageQueue::SetTimer(HWND hwnd, UINT_PTR id, UINT intervalMs) {
  const std::chrono::milliseconds interval(intervalMs);
  m_timers[{hwnd, id}] = Timer{interval, Clock::now() + interval};
}

bool CMessageQueue::KillTimer(HWND hwnd, UINT_PTR id) { return m_timers.erase({hwnd, id}) > 0; }

void CMessageQueue::KillWindowTimers(HWND hwnd) {
  for (auto it = m_timers.begin(); it != m_timers.end();) {
    it = it->first.first == hwnd ? m_timers.erase(it) : std::next(it);
  }
}

// Returns the handler it replaces, so the caller can put it back; an empty handler just removes.
// The old function is copied, not moved, because RunHandler may be in the middle of running it.
ThreadMessageHandler CMessageQueue::SetHandler(UINT message, ThreadMessageHandler handler) {
  ThreadMessageHandler previous;
  auto it = m_handlers.find(message);
  if (it != m_handlers.end()) {
    previous = *it->second;
    m_handlers.erase(it);
  }
  if (handler) m_handlers.emplace(message, std::make_shared<ThreadMessageHandler>(std::move(handler)));
  return previous;
}

// False means the message is for a window or has no handler; it is then untouched and its payload
// stays with the caller.
bool CMessageQueue::RunHandler(MSG& msg) {
  if (msg.hwnd) return false;
  auto it = m_handlers.find(msg.message);
  if (it == m_handlers.end()) return false;
  // This reference keeps the function alive if the handler replaces or removes itself while
  // running.
  const std::shared_ptr<ThreadMessageHandler> handler = it->second;
  try {
    (*handler)(msg);
  } catch (...) {
    // The loop goes on serving its windows whatever one call does; the
    // handler's owner reports its own failures.
  }
  // Reached after a throw as well as a normal return, so a payload still attached to msg does not
  // leak.
  FreeMessagePayload(msg);
  return true;
}

void CMessageQueue::DrainWakeup() {
  uint64_t count = 0;
  // One read resets the eventfd to zero and the next fails because the descriptor is non-blocking,
  // which ends the loop.
  while (::read(m_wakeFd, &count, sizeof(count)) > 0) {
  }
}

void CMessageQueue::Wake() {
  const uint64_t one = 1;
  (void)!::write(m_wakeFd, &one, sizeof(one));
}

// True means something happened: a wake, a served descriptor or a timer coming due. It does not
// promise a message, so callers must look again. False means the time ran out or poll failed.
bool CMessageQueue::Wait(DWORD timeoutMs, HWND filter) {
  const auto start = std::chrono::steady_clock::now();
  for (;;) {
    std::vector<pollfd> polled{{m_wakeFd, POLLIN, 0}};
    // Index 0 is the wake descriptor in all three vectors. The dummy entries keep a descriptor,
    // its cookie and its pending flag at the same index.
    std::vector<int> cookies{0};
    // Input an owner already read never makes its descriptor ready: it is
    // served without waiting.
    std::vector<bool> pending{false};
    bool anyPending = false;
    for (const auto& [cookie, waitFd] : m_waitFds) {
      polled.push_back({waitFd.fd, waitFd.events, 0});
      cookies.push_back(cookie);
      pending.push_back(waitFd.pending && waitFd.pending());
      anyPending = anyPending || pending.back();
    }
    int timeout = -1;
    if (timeoutMs != INFINITE) {
      // Measured from the first pass, so a signal does not lengthen the wait: with 100 ms asked
      // and an interruption at 30, the next poll gets 70.
      const auto elapsed =
          std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
      timeout = static_cast<int>(std::max<long long>(0, static_cast<long long>(timeoutMs) - elapsed));
    }
    const int toTimer = MillisecondsToNextTimer(filter);
    // With a timeout of 50 and a timer due in 20, poll waits 20 and a quiet end returns true. On a
    // tie the timeout wins, so a zero timeout never reports a timer.
    const bool timerFirst = toTimer >= 0 && (timeout < 0 || toTimer < timeout);
    if (timerFirst) timeout = toTimer;
    // Poll still runs, without blocking, so descriptors that are ready in the kernel are served in
    // the same pass as the pending ones.
    if (anyPending) timeout = 0;
    const int ready = ::poll(polled.data(), polled.size(), timeout);
    if (ready < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    for (size_t i = 1; i < polled.size(); ++i) {
      if (pending[i]) polled[i].revents |= POLLIN;
    }
    if (ready == 0 && !anyPending) return timerFirst;  // a timer is due, or the wait timed out
    // Drained before the caller looks at the queue. Post appends before it wakes, so a drained
    // wake's message is already there, and a later post makes the descriptor ready again.
    if (polled[0].revents) DrainWakeup();
    RunReadyWaitFds(polled, cookies);
    return true;
  }
}

void CMessageQueue::RunReadyWaitFds(const std::vector<pollfd>& polled, const std::vector<int>& cookies) {
  for (size_t i = 1; i < polled.size(); ++i) {
    if (!polled[i].revents) continue;
    // A callback may remove itself or another descriptor: look each up anew.
    auto it = m_waitFds.find(cookies[i]);
    if (it == m_waitFds.end()) continue;
    // The map entry may be erased by the callback itself; this reference keeps the function alive
    // until it returns.
    std::shared_ptr<WaitFdCallback> callback = it->second.callback;
    try {
      (*callback)(polled[i].fd, polled[i].revents);
    } catch (...) {
      // The loop serves every other descriptor and message whatever one
      // callback does; the callback's owner reports its own failures.
    }
  }
}

// Safe to repeat: a second call finds nothing to drop. The flag is set under the same lock Post
// checks it with, so no message can slip in after the swap.
void CMessageQueue::Close() {
  std::deque<MSG> dropped;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_closed = true;
    dropped.swap(m_messages);
    m_postedCount = 0;
  }
  // Outside the lock: a payload's destructor may post again.
  FreePayloads(dropped);
}

// Unlike Close, leaves the queue open for new posts. A waiting quit is dropped and counted too.
size_t CMessageQueue::DiscardAll() {
  std::deque<MSG> dropped;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    dropped.swap(m_messages);
    m_postedCount = 0;
  }
  const size_t count = dropped.size();
  FreePayloads(dropped);
  return count;
}

size_t CMessageQueue::DiscardWindowMessages(HWND hwnd) {
  std::deque<MSG> dropped;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    for (auto it = m_messages.begin(); it != m_messages.end();) {
      if (it->hwnd != hwnd) {
        ++it;
        continue;
      }
      // Keeps the count in step with Post, which did not count a quit.
      if (it->message != WM_QUIT) --m_postedCount;
      dropped.push_back(*it);
      it = m_messages.erase(it);
    }
  }
  const size_t count = dropped.size();
  FreePayloads(dropped);
  return count;
}

size_t CMessageQueue::GetQueuedCount() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_messages.size();
}

// The queue does not close the descriptor, so its owner must. Wait rebuilds its poll list on each
// pass, so a change made by a callback counts from the next one. Cookies are not reused after
// removal.
int CMessageQueue::AddWaitFd(int fd, short events, WaitFdCallback callback, WaitFdPending pending) {
  const int cookie = m_nextWaitCookie++;
  m_waitFds[cookie] = WaitFd{fd, events, std::make_shared<WaitFdCallback>(std::move(callback)), std::move(pending)};
  return cookie;
}

bool CMessageQueue::SetWaitFdEvents(int cookie, short events) {
  auto it = m_waitFds.find(cookie);
  if (it == m_waitFds.end()) return false;
  it->second.events = events;
  return true;
}

bool CMessageQueue::RemoveWaitFd(int cookie) { return m_waitFds.erase(cookie) > 0; }

// The queue is made on a thread's first call. Until then the registry has no entry, and posts to
// that thread are refused.
CMessageQueue& GetThreadMessageQueue() {
  if (!t_queueHolder.queue) {
    auto queue = std::make_shared<CMessageQueue>(GetCurrentThreadId());
    QueueRegistry& registry = Registry();
    std::lock_guard<std::mutex> lock(registry.mutex);
    registry.queues[queue->GetThreadId()] = queue;
    t_queueHolder.queue = std::move(queue);
  }
  return *t_queueHolder.queue;
}

BOOL PostThreadMessage(DWORD threadId, UINT message, WPARAM wParam, LPARAM lParam) {
  return PostThreadMessage(threadId, message, wParam, lParam, nullptr);
}

// Takes over the payload whatever the result: a refused message has it freed before this returns,
// so the caller must not free it again.
BOOL PostThreadMessage(DWORD threadId, UINT message, WPARAM wParam, LPARAM lParam, PayloadDeleter deleter) {
  MSG msg;
  msg.message = message;
  msg.wParam = wParam;
  msg.lParam = lParam;
  msg.pfnFreePayload = deleter;
  return PostToThreadQueue(threadId, msg);
}

BOOL PostToThreadQueue(DWORD threadId, MSG msg) {
  msg.time = MonotonicMilliseconds();
  try {
    std::shared_ptr<CMessageQueue> queue = FindQueue(threadId);
    // After a successful post the receiver may already have freed the payload, so msg must not be
    // used again here.
    if (queue && queue->Post(msg)) return TRUE;
  } catch (...) {
    // Out of memory while queueing: refused like a message to a full queue,
    // so posting never throws and the payload is still freed exactly once.
  }
  FreeMessagePayload(msg);
  return FALSE;
}

// Ends the thread's wait without giving it a message; GetMessage, for one, then finds nothing and
// waits again.
BOOL WakeThread(DWORD threadId) {
  std::shared_ptr<CMessageQueue> queue = FindQueue(threadId);
  if (!queue) return FALSE;
  queue->Wake();
  return TRUE;
}

ThreadMessageHandler SetThreadMessageHandler(UINT message, ThreadMessageHandler handler) {
  return GetThreadMessageQueue().SetHandler(message, std::move(handler));
}

void PostQuitMessage(int exitCode) {
  MSG msg;
  msg.message = WM_QUIT;
  // Going through intptr_t extends the sign, so a negative code such as -1 comes back unchanged
  // when wParam is cast to int.
  msg.wParam = static_cast<WPARAM>(static_cast<intptr_t>(exitCode));
  msg.time = MonotonicMilliseconds();
  GetThreadMessageQueue().Post(msg);
}

// Returns -1 for a null msg, so a loop should test for more than zero. Under the nested-loop
// filters a quit gives FALSE but stays queued for the outer loop.
BOOL GetMessage(MSG* msg, HWND hwnd, UINT minMessage, UINT maxMessage) {
  if (!msg) return -1;
  CMessageQueue& queue = GetThreadMessageQueue();
  while (!queue.Take(msg, hwnd, minMessage, maxMessage, true)) queue.Wait(INFINITE, hwnd);
  return msg->message == WM_QUIT ? FALSE : TRUE;
}

BOOL PeekMessage(MSG* msg, HWND hwnd, UINT minMessage, UINT maxMessage, UINT removeFlags) {
  if (!msg) return FALSE;
  CMessageQueue& queue = GetThreadMessageQueue();
  // Done before Take, so a message posted by a descriptor callback can be returned by this same
  // call.
  queue.Wait(0);  // serves ready wait descriptors
  return queue.Take(msg, hwnd, minMessage, maxMessage, (removeFlags & PM_REMOVE) != 0) ? TRUE : FALSE;
}

BOOL WaitMessage(DWORD timeoutMs) {
  CMessageQueue& queue = GetThreadMessageQueue();
  // A window waiting to be painted counts as a message, as on Win32.
  if (queue.GetQueuedCount() > 0 || FindWindowToPaint(queue.GetThreadId(), nullptr)) return TRUE;
  return queue.Wait(timeoutMs) ? TRUE : FALSE;
}

BOOL TranslateMessage(const MSG*) { return FALSE; }

size_t DiscardThreadMessages() { return GetThreadMessageQueue().DiscardAll(); }

// Names differing only in ASCII case share an id. Gives 0 for a null or empty name, or when the
// range is used up.
UINT RegisterWindowMessage(const char* name) {
  if (!name || !*name) return 0;
  std::string key(name);
  std::transform(key.begin(), key.end(), key.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  static std::mutex* mutex = new std::mutex();
  static auto* ids = new std::unordered_map<std::string, UINT>();
  std::lock_guard<std::mutex> lock(*mutex);
  auto it = ids->find(key);
  if (it != ids->end()) return it->second;
  // Ids follow the number of names known: the first gets 0xC000, the second 0xC001. Entries must
  // never be removed, or an id would be handed out twice.
  const UINT id = FIRST_REGISTERED_MESSAGE + static_cast<UINT>(ids->size());
  if (id > MAXREGISTEREDMESSAGE) return 0;
  ids->emplace(key, id);
  return id;
}

UINT_PTR SetTimer(HWND hwnd, UINT_PTR id, UINT intervalMs) {
  if (intervalMs == 0) return 0;
  if (hwnd) {
    // Only the window's own thread may give it timers.
    if (GetWindowThreadProcessId(hwnd, nullptr) != GetCurrentThreadId()) return 0;
  } else if (id == 0) {
    static std::atomic<UINT_PTR> nextThreadTimer{0x7F00};
    // The counter is shared by all threads and raised before use, so the first generated id is
    // 0x7F01. An id the caller supplies is kept as it is.
    id = ++nextThreadTimer;
  }
  GetThreadMessageQueue().SetTimer(hwnd, id, intervalMs);
  return id;
}

// Looks only among the calling thread's timers, so it must run on the thread that set the timer.
BOOL KillTimer(HWND hwnd, UINT_PTR id) { return GetThreadMessageQueue().KillTimer(hwnd, id) ? TRUE : FALSE; }

int AddWaitFd(int fd, short events, WaitFdCallback callback, WaitFdPending pending) {
  return GetThreadMessageQueue().AddWaitFd(fd, events, std::move(callback), std::move(pending));
}

// Cookies are numbered per queue, so one is valid only on the thread that added the descriptor.
BOOL RemoveWaitFd(int cookie) { return GetThreadMessageQueue().RemoveWaitFd(cookie) ? TRUE : FALSE; }
