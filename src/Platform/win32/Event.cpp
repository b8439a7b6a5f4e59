#include "win32/Event.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <new>
#include <vector>

namespace {

// Every object behind a HANDLE of this layer starts with a tag, so that a
// handle of another kind is refused rather than misread.
constexpr DWORD kEventTag = 0x45564e54;  // "EVNT"

struct Event {
  DWORD tag = kEventTag;
  bool manualReset = false;
  // mutex guards the state below.
  std::mutex mutex;
  std::condition_variable signalled;
  bool set = false;
  std::vector<IEventListener*> listeners;
};

Event* AsEvent(HANDLE handle) {
  Event* event = static_cast<Event*>(handle);
  return (event != nullptr && event->tag == kEventTag) ? event : nullptr;
}

}  // namespace

HANDLE CreateEventA(void* /*security*/, BOOL manualReset, BOOL initialState, const char* name) {
  if (name != nullptr) return nullptr;
  Event* event = new (std::nothrow) Event;
  if (event == nullptr) return nullptr;
  event->manualReset = manualReset != FALSE;
  event->set = initialState != FALSE;
  return event;
}

BOOL SetEvent(HANDLE handle) {
  Event* event = AsEvent(handle);
  if (event == nullptr) return FALSE;
  std::lock_guard<std::mutex> lock(event->mutex);
  event->set = true;
  if (event->manualReset) {
    event->signalled.notify_all();
  } else {
    event->signalled.notify_one();
  }
  // Listeners are told under the lock so that one being removed is never
  // called after RemoveEventListener has returned.
  for (IEventListener* listener : event->listeners) listener->OnEventSignalled();
  return TRUE;
}

BOOL ResetEvent(HANDLE handle) {
  Event* event = AsEvent(handle);
  if (event == nullptr) return FALSE;
  std::lock_guard<std::mutex> lock(event->mutex);
  event->set = false;
  return TRUE;
}

DWORD WaitForSingleObject(HANDLE handle, DWORD milliseconds) {
  Event* event = AsEvent(handle);
  if (event == nullptr) return WAIT_FAILED;
  std::unique_lock<std::mutex> lock(event->mutex);
  auto isSet = [event] { return event->set; };
  // A look without a wait: a timed wait of zero would still go to the
  // kernel to learn that its time is up, and the threads that look between
  // two pieces of work do so thousands of times a second.
  if (milliseconds == 0) {
    if (!isSet()) return WAIT_TIMEOUT;
  } else if (milliseconds == INFINITE) {
    event->signalled.wait(lock, isSet);
  } else if (!event->signalled.wait_for(lock, std::chrono::milliseconds(milliseconds), isSet)) {
    return WAIT_TIMEOUT;
  }
  if (!event->manualReset) event->set = false;
  return WAIT_OBJECT_0;
}

BOOL CloseHandle(HANDLE handle) {
  Event* event = AsEvent(handle);
  if (event == nullptr) return FALSE;
  event->tag = 0;
  delete event;
  return TRUE;
}

BOOL AddEventListener(HANDLE handle, IEventListener* listener) {
  Event* event = AsEvent(handle);
  if (event == nullptr || listener == nullptr) return FALSE;
  std::lock_guard<std::mutex> lock(event->mutex);
  event->listeners.push_back(listener);
  return TRUE;
}

void RemoveEventListener(HANDLE handle, IEventListener* listener) {
  Event* event = AsEvent(handle);
  if (event == nullptr) return;
  std::lock_guard<std::mutex> lock(event->mutex);
  auto found = std::find(event->listeners.begin(), event->listeners.end(), listener);
  if (found != event->listeners.end()) event->listeners.erase(found);
}
