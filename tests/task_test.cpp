/*
 * Unit tests for the lib concurrency helpers. They check that FairMutex hands the lock to waiters
 * in arrival order, and that ManagedState keeps connections and transactions in separate maps with
 * exact keys. They check that Runtime grows until 64 tasks that wait on each other can all run.
 * For AbortHandle, they show that an abort runs the interrupt hook and answers at once while the
 * body still blocks, and that an abort before the hook is set refuses it. Last, a thrown exception
 * in a task becomes an error text, and a result already returned is not changed by a later abort.
 */
#include "lib/task.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>
#include <vector>

#include "lib/fair_mutex.h"
#include "lib/managed_state.h"

namespace morvo {
namespace {

using namespace std::chrono_literals;

TEST(FairMutex, WaitersAcquireInArrivalOrder) {
  FairMutex mu;
  // The main thread holds the lock while all eight threads arrive, so each one has to queue behind
  // it.
  mu.lock();
  std::mutex order_mu;
  std::vector<int> order;
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i) {
    threads.emplace_back([&, i] {
      mu.lock();
      {
        std::lock_guard g(order_mu);
        order.push_back(i);
      }
      mu.unlock();
    });
    // Let thread i take its ticket before thread i+1 starts.
    std::this_thread::sleep_for(20ms);
  }
  // The lock is released only after every thread is queued, so the recorded order is the order of
  // arrival.
  mu.unlock();
  for (auto& t : threads) t.join();
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7}));
}

TEST(ManagedState, ConnectionsAndTransactionsAreSeparateMaps) {
  ManagedState state;
  // The key is placed in the connections map only; both lookups below must miss.
  state.connections->lock()->emplace("id-1", nullptr);
  EXPECT_EQ(state.transactions->lock()->count("id-1"), 0u);
  EXPECT_EQ(state.connections->lock()->count("ID-1"), 0u);  // exact keys
}

TEST(Runtime, GrowsSoBlockedTasksNeverStarveOthers) {
  // 64 tasks that each wait for all the others can only finish if every one
  // got a thread of its own.
  constexpr int kTasks = 64;
  // Each task counts itself in; only the 64th sets the promise that releases all of them. If fewer
  // than 64 ran at once, the count would stall and the 30s waits would fail.
  std::atomic<int> started{0};
  std::promise<void> all_started;
  auto all = all_started.get_future().share();
  std::vector<std::future<void>> done;
  for (int i = 0; i < kTasks; ++i) {
    // The promise sits behind a shared_ptr because std::promise is move-only, and the lambda
    // captures `p` by value.
    auto p = std::make_shared<std::promise<void>>();
    done.push_back(p->get_future());
    Runtime::global().spawn([&, p] {
      if (++started == kTasks) all_started.set_value();
      all.wait();
      p->set_value();
    });
  }
  for (auto& f : done) ASSERT_EQ(f.wait_for(30s), std::future_status::ready);
}

TEST(AbortHandle, AbortFiresTheInterruptHookAndAnswersAtOnce) {
  auto handle = std::make_shared<AbortHandle>();
  std::promise<void> hook_fired;
  std::atomic<bool> released{false};
  auto answered = std::async(std::launch::async, [&] {
    return run_abortable<int>(
        Runtime::global(), handle,
        [&](AbortHandle& h) -> Result<int> {
          // The hook sets a promise so the test can later see that abort() ran it.
          InterruptScope scope(&h, [&] { hook_fired.set_value(); });
          // A blocking driver call that only returns once it is released.
          while (!released) std::this_thread::sleep_for(1ms);
          return 42;
        },
        "Query cancelled");
  });
  std::this_thread::sleep_for(50ms);
  handle->abort();
  // The answer arriving within 5s while `released` is still false shows run_abortable answered
  // without waiting for the body to return.
  ASSERT_EQ(answered.wait_for(5s), std::future_status::ready);
  auto r = answered.get();
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error_text(), "Query cancelled");
  EXPECT_EQ(hook_fired.get_future().wait_for(0s), std::future_status::ready);
  // This lets the spinning body return.
  released = true;
}

TEST(AbortHandle, AbortedBeforeTheCallStartsRefusesTheHook) {
  AbortHandle handle;
  handle.abort();
  // The second abort must leave the handle aborted, just like the first.
  handle.abort();  // idempotent
  EXPECT_TRUE(handle.aborted());
  // Once aborted, set_interrupt refuses the hook and reports false, and the hook is never called.
  EXPECT_FALSE(handle.set_interrupt([] { FAIL() << "hook must not run"; }));
  InterruptScope scope(&handle, [] {});
  EXPECT_FALSE(scope.armed());
}

TEST(Task, AFaultBecomesAnErrorTextNotACrash) {
  auto r = run_blocking<int>(Runtime::global(), []() -> Result<int> {
    throw std::runtime_error("index out of bounds");
  });
  ASSERT_FALSE(r.ok());
  // The task number between "task " and " panicked" is not fixed, so only the two ends of the text
  // are checked.
  EXPECT_TRUE(r.error_text().starts_with("task ")) << r.error_text();
  EXPECT_TRUE(r.error_text().ends_with(" panicked with message \"index out of bounds\"")) << r.error_text();
  // Without a message, the text stops after "panicked".
  EXPECT_EQ(task_fault_text(7, nullptr), "task 7 panicked");
}

TEST(Task, ResultOfAFinishedTaskWinsOverALaterAbort) {
  auto handle = std::make_shared<AbortHandle>();
  // run_abortable has already returned 5 before the abort, so the result must stay 5.
  auto r = run_abortable<int>(Runtime::global(), handle, [](AbortHandle&) -> Result<int> { return 5; },
                              "Query cancelled");
  handle->abort();
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(*r, 5);
}

}  // namespace
}  // namespace morvo
