/*
 * Checks that ownership of a bus name is exclusive, seen by other connections and processes, and
 * given up on close or destruction. A static initialiser first re-executes the program under a
 * private bus; when that fails, the fixture skips the tests. They share one name on that bus, so
 * each has to leave it released for the next. The last test runs a real message loop on the
 * owner's thread while a peer thread pings it.
 */
#include "ipc/SessionBusName.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <future>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "ui/MessageQueue.h"
#include "win32/Thread.h"

namespace {

// Every test here meets on a private session bus, never the user's own:
// the program re-executes itself once under dbus-run-session, which starts
// a bus for it and removes it afterwards.
const bool g_onPrivateBus = [] {
  // The variable is set before the exec, so the re-executed copy stops here instead of starting
  // one bus after another without end.
  if (std::getenv("ZB_PRIVATE_SESSION_BUS")) return true;
  std::ifstream cmdline("/proc/self/cmdline", std::ios::binary);
  std::string all((std::istreambuf_iterator<char>(cmdline)), std::istreambuf_iterator<char>());
  std::vector<std::string> args;
  // Splits at the NUL byte that ends each argument. For the 5 bytes "t", NUL, "-v", NUL the
  // arguments start at 0 and 2; start then becomes 5 and the loop ends without adding an empty
  // argument.
  for (size_t start = 0; start < all.size();) {
    size_t end = all.find('\0', start);
    if (end == std::string::npos) end = all.size();
    args.push_back(all.substr(start, end - start));
    start = end + 1;
  }
  // readlink writes no terminator; the zeroed array and the one byte held back supply it.
  char self[4096] = {};
  if (::readlink("/proc/self/exe", self, sizeof(self) - 1) <= 0 || args.empty()) return false;
  std::vector<char*> argv{const_cast<char*>("dbus-run-session"), const_cast<char*>("--"), self};
  // Starts at 1 because the resolved path takes the place of argument 0. The pointers reach into
  // args, which must stay alive and unchanged until the exec.
  for (size_t i = 1; i < args.size(); ++i) argv.push_back(args[i].data());
  argv.push_back(nullptr);
  ::setenv("ZB_PRIVATE_SESSION_BUS", "1", 1);
  ::execvp("dbus-run-session", argv.data());
  ::unsetenv("ZB_PRIVATE_SESSION_BUS");  // no dbus-run-session: tests skip
  return false;
}();

constexpr char kName[] = "org.zembla.SvcBrokerTest";

class SessionBusNameTest : public testing::Test {
 protected:
  void SetUp() override {
    if (!g_onPrivateBus) GTEST_SKIP() << "dbus-run-session is not installed";
  }
};

TEST_F(SessionBusNameTest, SecondOwnerFindsTheNameTakenUntilTheFirstCloses) {
  CSessionBusName first;
  CSessionBusName second;
  ASSERT_EQ(first.Acquire(kName), CSessionBusName::EResult::Owned) << first.GetErrorText();
  EXPECT_TRUE(first.IsOwned());
  EXPECT_GE(first.GetFd(), 0);
  EXPECT_TRUE(CSessionBusName::IsNameOwned(kName));

  EXPECT_EQ(second.Acquire(kName), CSessionBusName::EResult::AlreadyRunning);
  EXPECT_FALSE(second.IsOwned());
  EXPECT_EQ(second.GetFd(), -1);
  EXPECT_NE(second.GetErrorText().find(kName), std::string::npos);

  first.Close();
  first.Close();
  EXPECT_FALSE(CSessionBusName::IsNameOwned(kName));
  // The refused Acquire left this object closed, so it can simply ask again.
  EXPECT_EQ(second.Acquire(kName), CSessionBusName::EResult::Owned) << second.GetErrorText();
}

TEST_F(SessionBusNameTest, SecondProcessIsToldTheServerIsAlreadyRunning) {
  CSessionBusName owner;
  ASSERT_EQ(owner.Acquire(kName), CSessionBusName::EResult::Owned);
  const pid_t child = ::fork();
  if (child == 0) {
    // The child asks over its own connection and returns the enum as its exit status: 0 Owned, 1
    // AlreadyRunning, 2 Unavailable. _exit runs no destructors, so the child's copy of `owner`
    // does not close the connection inherited from the parent.
    CSessionBusName second;
    ::_exit(static_cast<int>(second.Acquire(kName)));
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), static_cast<int>(CSessionBusName::EResult::AlreadyRunning));
  EXPECT_TRUE(owner.IsOwned());
}

TEST_F(SessionBusNameTest, DestroyingTheOwnerReleasesTheName) {
  {
    CSessionBusName owner;
    ASSERT_EQ(owner.Acquire(kName), CSessionBusName::EResult::Owned);
    // One object holds one name at a time, so a different, free name is refused too.
    EXPECT_EQ(owner.Acquire("org.zembla.Other"), CSessionBusName::EResult::Unavailable);
  }
  EXPECT_FALSE(CSessionBusName::IsNameOwned(kName));
}

TEST_F(SessionBusNameTest, BadNameOrMissingBusIsUnavailable) {
  CSessionBusName owner;
  EXPECT_EQ(owner.Acquire("not a bus name"), CSessionBusName::EResult::Unavailable);
  EXPECT_FALSE(owner.GetErrorText().empty());

  // Copied into a string because unsetenv may invalidate getenv's pointer; the value is put back
  // for the tests that follow.
  const std::string address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  ::unsetenv("DBUS_SESSION_BUS_ADDRESS");  // the runtime folder is a fresh temporary one
  EXPECT_EQ(owner.Acquire(kName), CSessionBusName::EResult::Unavailable);
  EXPECT_FALSE(CSessionBusName::IsNameOwned(kName));
  ::setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), 1);
}

TEST_F(SessionBusNameTest, MessageLoopServesTheConnection) {
  CSessionBusName owner;
  ASSERT_EQ(owner.Acquire(kName), CSessionBusName::EResult::Owned);
  ASSERT_TRUE(owner.AttachToMessageLoop());
  // Taken outside the lambda, where the call would give the peer's own id.
  const DWORD loopThread = GetCurrentThreadId();
  GetThreadMessageQueue();

  // A peer pings the owner by name: only a loop that serves the bus
  // descriptor answers. The peer then ends the loop with the result.
  std::thread peer([&] {
    sd_bus* bus = nullptr;
    int result = sd_bus_open_user(&bus);
    if (result >= 0) {
      sd_bus_error error = SD_BUS_ERROR_NULL;
      result = sd_bus_call_method(bus, kName, "/", "org.freedesktop.DBus.Peer", "Ping", &error, nullptr, "");
      sd_bus_error_free(&error);
      sd_bus_flush_close_unref(bus);
    }
    // Posted even when the bus could not be opened, since nothing else ends the loop below.
    PostThreadMessage(loopThread, WM_QUIT, result >= 0 ? 1 : 0, 0);
  });
  MSG msg;
  // The empty body is enough because the bus is served inside GetMessage. WM_QUIT makes it return
  // FALSE and leaves the peer's result in msg.wParam.
  while (GetMessage(&msg, nullptr, 0, 0) == TRUE) {
  }
  peer.join();
  EXPECT_EQ(msg.wParam, 1u) << "the ping was not answered";
  owner.Close();
  EXPECT_FALSE(CSessionBusName::IsNameOwned(kName));
}

}  // namespace
