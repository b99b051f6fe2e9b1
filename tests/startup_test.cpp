/*
 * Checks run_on_startup_thread. It runs the given callable on a thread other than the caller's,
 * with a stack of at least kStartupStackSize. When the callable throws, the process prints the
 * exception text and a fixed failure line, then exits with status 101.
 */
#include "lib/startup.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <stdexcept>

namespace morvo {
namespace {

TEST(Startup, BuildRunsOnAThreadWithAnEightMebibyteStack) {
  size_t stack = 0;
  bool other_thread = false;
  const pthread_t main_thread = pthread_self();
  run_on_startup_thread([&] {
    pthread_attr_t attr;
    // pthread_getattr_np is a GNU extension: this test is Linux-only.
    pthread_getattr_np(pthread_self(), &attr);
    pthread_attr_getstacksize(&attr, &stack);
    pthread_attr_destroy(&attr);
    other_thread = !pthread_equal(pthread_self(), main_thread);
  });
  EXPECT_TRUE(other_thread);
  // At least, because the thread may be given a larger stack than requested.
  EXPECT_GE(stack, kStartupStackSize);
}

TEST(StartupDeathTest, AFailedBuildEndsTheProcessWithStatus101) {
  // The threadsafe style re-runs the test binary for the death test, needed since the code under
  // test starts a thread.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The pattern requires the exception text on its own line, followed by the fixed message as the
  // last line of output.
  EXPECT_EXIT(run_on_startup_thread([] { throw std::runtime_error("asset table is empty"); }),
              ::testing::ExitedWithCode(101),
              "asset table is empty\n.*application context failed during creation\n$");
}

}  // namespace
}  // namespace morvo
