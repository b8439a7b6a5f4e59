/*
 * Checks that a method call nobody answers still ends when the message loop alone drives the bus.
 * A peer on a private session bus owns a name but never processes messages, so the call's own
 * time-out has to travel through the hook's timer to the reply callback, which records the error
 * for the checks after the loop.
 */
#include "ipc/BusLoopHook.h"

#include <gtest/gtest.h>
#include <systemd/sd-bus.h>

#include <chrono>

#include "ipc/IpcTestFixtures_test.h"
#include "ui/MessageQueue.h"

namespace {

// A connection that owns a name and never reads: calls to it go unanswered.
class CDeafPeer {
 public:
  explicit CDeafPeer(const char* name) {
    if (sd_bus_open_user(&m_bus) >= 0) sd_bus_request_name(m_bus, name, 0);
  }
  ~CDeafPeer() { sd_bus_flush_close_unref(m_bus); }

 private:
  sd_bus* m_bus = nullptr;
};

TEST(BusLoopHookTest, TheLoopServesTheBusTimeOutsAsWellAsItsDescriptor) {
  zbtest::CPrivateSessionBus privateBus;
  if (!privateBus.IsRunning()) GTEST_SKIP() << "dbus-daemon is not available";
  CDeafPeer deaf("org.zembla.Deaf");
  sd_bus* bus = nullptr;
  ASSERT_GE(sd_bus_open_user(&bus), 0);
  CBusLoopHook hook;
  ASSERT_TRUE(hook.Attach(bus, [bus] { return ServeBusNow(bus) == 0; }));

  // Nothing but the time-out can end this call: only a loop that serves the
  // bus's timer hears of it.
  struct SOutcome {
    bool answered = false;
    std::string error;
  } outcome;
  sd_bus_message* call = nullptr;
  ASSERT_GE(sd_bus_message_new_method_call(bus, &call, "org.zembla.Deaf", "/", "org.zembla.Deaf", "Hello"), 0);
  ASSERT_GE(sd_bus_call_async(
                bus, nullptr, call,
                [](sd_bus_message* reply, void* userdata, sd_bus_error*) {
                  auto* result = static_cast<SOutcome*>(userdata);
                  result->answered = true;
                  const sd_bus_error* error = sd_bus_message_get_error(reply);
                  // Copied into a std::string because the name belongs to the reply, which is only
                  // borrowed for the callback.
                  result->error = error && error->name ? error->name : "";
                  return 0;
                },
                &outcome, 20 * 1000),
            0);
  sd_bus_message_unref(call);
  // Attach set the timer before this call existed, so its 20 * 1000 microseconds (20 ms) must be
  // read now.
  CBusLoopHook::Refresh(bus);

  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!outcome.answered && std::chrono::steady_clock::now() < deadline) WaitMessage(50);
  EXPECT_TRUE(outcome.answered);
  EXPECT_EQ(outcome.error, SD_BUS_ERROR_NO_REPLY);

  // The hook borrows the bus, so it lets go first.
  hook.Detach();
  sd_bus_flush_close_unref(bus);
}

}  // namespace
