// BoundEventCall_t: one event call of the broker with copies of its argument
// values, the object it runs on left open. Worker threads build one and post
// it to the COM thread (CServerModule::PostEvent), which runs it against the
// broker.
//
// The target is a member operation of CServiceBroker or of one of its
// connection-point proxies. Arguments are stored as the operation's own
// parameter types, decayed, so a text passed as `const char*` to a
// `std::string` parameter is copied whole at binding time and the poster may
// drop its own data at once. Parameters that would store a raw pointer are
// refused at compile time: the text behind it could be gone before the call
// runs.
//
// Immutable after construction; copied between threads, run on one.
#pragma once

#include <tuple>
#include <type_traits>
#include <utility>

template <typename Method>
class BoundEventCall_t;

template <typename R, typename C, typename... Params>
class BoundEventCall_t<R (C::*)(Params...)> {
  static_assert(!(std::is_pointer_v<std::decay_t<Params>> || ...),
                "a posted call must own its arguments: bind texts as std::string");

 public:
  using Method = R (C::*)(Params...);

  template <typename... Args>
  explicit BoundEventCall_t(Method method, Args&&... args) : m_method(method), m_args(std::forward<Args>(args)...) {
    static_assert(sizeof...(Args) == sizeof...(Params), "bind every argument of the call");
  }

  // Runs the operation on `object` (which must convert to C*) with the stored
  // values and returns its result.
  template <typename Object>
  R operator()(Object* object) const {
    C* target = object;
    return std::apply([&](const auto&... values) { return (target->*m_method)(values...); }, m_args);
  }

 private:
  Method m_method;
  std::tuple<std::decay_t<Params>...> m_args;
};

// Binds `method` with copies of `args`:
//   BindEventCall(&CServiceBroker::NotifyFrameAdded, loop, frame, nowPlaying, notify)
template <typename R, typename C, typename... Params, typename... Args>
BoundEventCall_t<R (C::*)(Params...)> BindEventCall(R (C::*method)(Params...), Args&&... args) {
  return BoundEventCall_t<R (C::*)(Params...)>(method, std::forward<Args>(args)...);
}
