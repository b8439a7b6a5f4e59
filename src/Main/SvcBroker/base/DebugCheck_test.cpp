// The checks are on in this test whatever the build, so a broken rule must
// stop the process in every configuration that runs it.
#define ZB_DCHECKS 1
#include "base/DebugCheck.h"

#include <gtest/gtest.h>

#include <mutex>
#include <thread>

namespace {

TEST(DebugCheckDeathTest, BrokenRuleAbortsNamingTheRuleAndThePlace) {
  const int front = 1;
  EXPECT_DEATH(ZB_DCHECK(front == 2, "the front is never replaced"),
               "DebugCheck_test.cpp:[0-9]+: check failed: the front is never replaced \\(front == 2\\)");
  std::mutex mutex;
  EXPECT_DEATH(ZB_DCHECK_HELD(mutex), "check failed: runs with mutex held");
}

TEST(DebugCheckTest, KeptRulesPassAndALockHeldAnywhereCounts) {
  ZB_DCHECK(1 + 1 == 2, "arithmetic");
  std::mutex mutex;
  {
    std::lock_guard<std::mutex> lock(mutex);
    ZB_DCHECK_HELD(mutex);
  }
  EXPECT_FALSE(zbcheck::IsHeld(mutex));
  std::unique_lock<std::mutex> lock(mutex);
  std::thread([&] { EXPECT_TRUE(zbcheck::IsHeld(mutex)); }).join();
}

}  // namespace
