// InterThreadEventRequest_t: an event call made on a worker thread and run on
// the COM (main) thread, where alone the broker's sinks and the tray popup may
// be called. The worker binds the call with its argument values
// (BoundEventCall.h), CServerModule::PostEvent wraps the request in a
// PostedEventCall and posts it to the main thread as message
// kPostedEventMessage; the main thread's message loop runs it against the
// broker and frees it.
//
// A request is made on the poster's thread and run and freed on the main
// thread; its shared count is the only state both touch.
#pragma once

#include <functional>
#include <memory>
#include <type_traits>
#include <utility>

#include "win32/WinTypes.h"

class CServiceBroker;

// The thread message that carries a posted event call: wParam 0, lParam the
// PostedEventCall (owned by whoever holds the message), or 0 when it could
// not be allocated.
inline constexpr UINT kPostedEventMessage = 0x8400;

// What the message carries: a call that takes the broker.
using PostedEventCall = std::function<void(CServiceBroker*)>;

template <typename Bound>
class InterThreadEventRequest_t {
 public:
  explicit InterThreadEventRequest_t(Bound call) : m_call(std::move(call)) {}

  // Calls the bound operation on `broker` (nothing without one). The fire's
  // HRESULT is dropped: no poster can act on it.
  void Execute(CServiceBroker* broker) const {
    if (!broker) return;
    (void)m_call(broker);
  }

 private:
  Bound m_call;
};

template <typename Bound>
std::shared_ptr<InterThreadEventRequest_t<std::decay_t<Bound>>> MakeEventRequest(Bound&& call) {
  return std::make_shared<InterThreadEventRequest_t<std::decay_t<Bound>>>(std::forward<Bound>(call));
}
