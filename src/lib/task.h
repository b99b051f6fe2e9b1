// Tasks, the elastic runtime that runs them, and abort handles.
//
// Database drivers block, so every asynchronous command runs as a task on a
// thread of its own from an elastic pool: a waiting task never starves
// another (cancel_query included). A task is stopped through its
// AbortHandle: abort() marks it aborted and fires the interrupt hook that the
// task set around its current blocking call (PQcancel, KILL QUERY,
// sqlite3_interrupt, a socket shutdown), so the server stops the statement
// even while the driver call blocks.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "lib/result.h"

namespace morvo {

class Runtime {
 public:
  // The process-wide runtime; its threads live for the process.
  static Runtime& global();

  Runtime() = default;
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  // Runs `fn` on a pool thread; a new thread is started when none is idle.
  // `fn` must not throw (use spawn_task for bodies that may fault).
  void spawn(std::function<void()> fn);

  // Number handed to the next task, for fault texts ("task 7 panicked").
  uint64_t next_task_number();

 private:
  void worker_loop();

  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> queue_;
  size_t idle_ = 0;
  uint64_t task_counter_ = 0;
};

class AbortHandle;
namespace task_detail {
void set_on_abort(AbortHandle& handle, std::function<void()> fn);
}

// Stops a running task. Shared between the task and whoever may cancel it.
class AbortHandle {
 public:
  AbortHandle() = default;
  AbortHandle(const AbortHandle&) = delete;
  AbortHandle& operator=(const AbortHandle&) = delete;

  // Marks the task aborted, fires its current interrupt hook once and wakes
  // whoever waits for the task's answer. Idempotent; safe from any thread.
  void abort();
  bool aborted() const;

  // Installs the hook for the blocking call about to start. Answers false
  // (and installs nothing) when the task is already aborted: don't start.
  bool set_interrupt(std::function<void()> hook);
  // Removes the hook once the blocking call has returned; waits for a hook
  // that is firing right now, so its target may be released afterwards.
  void clear_interrupt();

 private:
  friend void task_detail::set_on_abort(AbortHandle& handle, std::function<void()> fn);
  mutable std::mutex mu_;
  std::condition_variable cv_;
  bool aborted_ = false;
  bool hook_running_ = false;
  std::function<void()> hook_;
  std::function<void()> on_abort_;  // wakes a waiter; set by run_abortable
};

// Scoped interrupt hook: installs on construction, clears on destruction.
class InterruptScope {
 public:
  InterruptScope(AbortHandle* handle, std::function<void()> hook);
  ~InterruptScope();
  InterruptScope(const InterruptScope&) = delete;
  InterruptScope& operator=(const InterruptScope&) = delete;
  // False when the task was aborted before the hook could be installed.
  bool armed() const { return armed_; }

 private:
  AbortHandle* handle_;
  bool armed_;
};

// The text a task that ended by an internal fault answers.
std::string task_fault_text(uint64_t task_number, const char* what);

// Runs `work` as a task and waits for it. Answers the task's result, the
// fault text when it threw, or `abort_text` as soon as `handle` is aborted
// (the work then goes on in the background until its blocking call returns).
// Exactly one answer.
template <class T>
Result<T> run_abortable(Runtime& runtime, std::shared_ptr<AbortHandle> handle,
                        std::function<Result<T>(AbortHandle&)> work, std::string abort_text);

// Runs `work` as a task and waits for it; a throw becomes the fault text.
template <class T>
Result<T> run_blocking(Runtime& runtime, std::function<Result<T>()> work);

// ---- implementation of the templates ----

namespace task_detail {
template <class T>
struct Slot {
  std::mutex mu;
  std::condition_variable cv;
  std::optional<Result<T>> answer;
  void put(Result<T> r) {
    {
      std::lock_guard lock(mu);
      if (answer) return;
      answer.emplace(std::move(r));
    }
    cv.notify_all();
  }
  Result<T> take() {
    std::unique_lock lock(mu);
    cv.wait(lock, [&] { return answer.has_value(); });
    return std::move(*answer);
  }
};
}  // namespace task_detail

template <class T>
Result<T> run_blocking(Runtime& runtime, std::function<Result<T>()> work) {
  auto slot = std::make_shared<task_detail::Slot<T>>();
  const uint64_t number = runtime.next_task_number();
  runtime.spawn([slot, number, work = std::move(work)]() mutable {
    try {
      slot->put(work());
    } catch (const std::exception& e) {
      slot->put(make_error(task_fault_text(number, e.what())));
    } catch (...) {
      slot->put(make_error(task_fault_text(number, nullptr)));
    }
  });
  return slot->take();
}

template <class T>
Result<T> run_abortable(Runtime& runtime, std::shared_ptr<AbortHandle> handle,
                        std::function<Result<T>(AbortHandle&)> work, std::string abort_text) {
  auto slot = std::make_shared<task_detail::Slot<T>>();
  task_detail::set_on_abort(*handle, [slot, abort_text] { slot->put(make_error(abort_text)); });
  const uint64_t number = runtime.next_task_number();
  runtime.spawn([slot, number, handle, work = std::move(work)]() mutable {
    try {
      slot->put(work(*handle));
    } catch (const std::exception& e) {
      slot->put(make_error(task_fault_text(number, e.what())));
    } catch (...) {
      slot->put(make_error(task_fault_text(number, nullptr)));
    }
  });
  return slot->take();
}

}  // namespace morvo
