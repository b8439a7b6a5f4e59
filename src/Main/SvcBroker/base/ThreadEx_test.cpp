#include "base/ThreadEx.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <memory>

namespace {

TEST(ThreadExTest, RunsTheBodyAtOnceAndJoinWaitsForIt) {
  std::promise<void> started;
  std::atomic<bool> finished{false};
  thread_ex thread([&] {
    started.set_value();
    finished = true;
  });
  started.get_future().wait();
  thread.join();
  EXPECT_TRUE(finished.load());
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
  release->set_value();
  finished.wait();
}

}  // namespace
