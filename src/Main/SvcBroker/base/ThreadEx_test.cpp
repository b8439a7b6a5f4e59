#include "base/ThreadEx.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>

namespace {

// Far longer than any of these threads needs; a body that never runs fails
// the test instead of hanging it.
constexpr auto kDeadline = std::chrono::seconds(30);

TEST(ThreadExTest, RunsTheBodyAtOnceAndJoinWaitsForIt) {
  // Shared with the body, so that a failed deadline leaves the body nothing
  // that has gone.
  auto started = std::make_shared<std::promise<void>>();
  auto finished = std::make_shared<std::atomic<bool>>(false);
  std::future<void> running = started->get_future();
  thread_ex thread([started, finished] {
    started->set_value();
    *finished = true;
  });
  ASSERT_EQ(running.wait_for(kDeadline), std::future_status::ready);
  thread.join();
  EXPECT_TRUE(finished->load());
  EXPECT_FALSE(thread.joinable());
  thread.join();  // a second join does nothing
}

TEST(ThreadExTest, AdapterCallsTheMemberOnItsObject) {
  struct Worker {
    void Run() { ++runs; }
    int runs = 0;
  } worker;
  mem_func_thread_adapter<Worker> adapter(&Worker::Run, &worker);
  adapter();
  auto thread = std::make_shared<thread_ex>(adapter);
  thread->join();
  EXPECT_EQ(worker.runs, 2);
}

TEST(ThreadExTest, DestroyingARunningThreadLeavesItRunning) {
  auto release = std::make_shared<std::promise<void>>();
  auto done = std::make_shared<std::promise<void>>();
  std::shared_future<void> released = release->get_future().share();
  std::future<void> finished = done->get_future();
  {
    thread_ex thread([released, done] {
      released.wait();
      done->set_value();
    });
  }  // returns without waiting for the body
  // The body is still blocked: the destructor neither waited for it nor
  // ended it.
  EXPECT_EQ(finished.wait_for(std::chrono::seconds(0)), std::future_status::timeout);
  release->set_value();
  EXPECT_EQ(finished.wait_for(kDeadline), std::future_status::ready);
}

}  // namespace
