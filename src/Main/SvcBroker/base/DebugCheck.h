// ZB_DCHECK: the thread rules and invariants the headers state ("main thread
// only", "with m_queueMutex held", "the front is never replaced"), checked
// where the code relies on them. On in debug builds and in the sanitizer
// builds (CMake defines ZB_DCHECKS with ZB_SANITIZE, or with -DZB_DCHECKS=ON),
// where a race or a broken invariant then stops the process at once, naming
// the rule, instead of corrupting state quietly. In the release build a check
// compiles to nothing and its condition is never evaluated, so a check may
// cost what it likes but must change nothing.
//
//   ZB_DCHECK(GetCurrentThreadId() == m_dwMainThreadID, "main thread only");
//   ZB_DCHECK_HELD(m_mutex);
//
// Header only; any thread.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <type_traits>

#if !defined(ZB_DCHECKS) && !defined(NDEBUG)
#define ZB_DCHECKS 1
#endif

namespace zbcheck {

// Writes the broken rule with its place to standard error and aborts: the
// sanitizers and a debugger stop here with the stack that broke it.
[[noreturn]] inline void Failed(const char* rule, const char* condition, const char* file, int line) {
  std::fprintf(stderr, "%s:%d: check failed: %s (%s)\n", file, line, rule, condition);
  std::fflush(stderr);
  std::abort();
}

// Whether some thread holds `mutex`. A function that must run under a lock
// is thereby caught when it runs under none; that another thread holds it
// instead is not seen. Not for a recursive mutex, which its owner can take
// again.
template <typename Mutex>
bool IsHeld(Mutex& mutex) {
  static_assert(!std::is_same_v<Mutex, std::recursive_mutex>, "a recursive mutex is taken again by its owner");
  if (!mutex.try_lock()) return true;
  mutex.unlock();
  return false;
}

}  // namespace zbcheck

#if ZB_DCHECKS
#define ZB_DCHECK(condition, rule) \
  ((condition) ? static_cast<void>(0) : ::zbcheck::Failed(rule, #condition, __FILE__, __LINE__))
#else
#define ZB_DCHECK(condition, rule) static_cast<void>(sizeof((condition) ? 1 : 0))
#endif

#define ZB_DCHECK_HELD(mutex) ZB_DCHECK(::zbcheck::IsHeld(mutex), "runs with " #mutex " held")
