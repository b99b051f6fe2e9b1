/*
 * A queue of functions under one mutex feeds detached worker threads. spawn either wakes an idle
 * worker or starts a new thread, and workers end after 30 s without work. An AbortHandle records
 * abort once and runs the interrupt hook and the on_abort callback after releasing its mutex.
 * clear_interrupt waits for a hook that is still firing, and InterruptScope pairs set_interrupt
 * with clear_interrupt. set_on_abort fires at once when the handle is already aborted.
 */
#include "lib/task.h"

#include <chrono>
#include <deque>
#include <thread>

namespace morvo {

namespace {
// Idle threads end after this long, so a burst of tasks leaves no crowd behind.
constexpr auto kIdleLinger = std::chrono::seconds(30);
}  // namespace

Runtime& Runtime::global() {
  // Never destroyed: detached workers may still touch it while the process ends.
  static Runtime* runtime = new Runtime();
  return *runtime;
}

uint64_t Runtime::next_task_number() {
  std::lock_guard lock(mu_);
  return ++task_counter_;
}

void Runtime::spawn(std::function<void()> fn) {
  bool start_thread = false;
  {
    std::lock_guard lock(mu_);
    queue_.push_back(std::move(fn));
    // Each queued item needs its own idle worker: 2 idle with 2 queued only notifies, while 1 idle
    // with 2 queued starts a thread.
    if (idle_ >= queue_.size()) {
      cv_.notify_one();
    } else {
      start_thread = true;
    }
  }
  if (start_thread) std::thread([this] { worker_loop(); }).detach();
}

void Runtime::worker_loop() {
  std::unique_lock lock(mu_);
  for (;;) {
    if (queue_.empty()) {
      ++idle_;
      // The predicate form returns false only on timeout with the queue still empty; the worker
      // then ends, with idle_ already decremented.
      const bool woke = cv_.wait_for(lock, kIdleLinger, [&] { return !queue_.empty(); });
      --idle_;
      if (!woke) return;
    }
    auto fn = std::move(queue_.front());
    queue_.pop_front();
    lock.unlock();
    fn();
    fn = nullptr;  // release captures before taking the lock again
    lock.lock();
  }
}

void AbortHandle::abort() {
  std::function<void()> hook;
  std::function<void()> on_abort;
  {
    std::lock_guard lock(mu_);
    if (aborted_) return;
    aborted_ = true;
    hook = std::move(hook_);
    hook_ = nullptr;
    // The hook runs outside the lock, so this flag lets clear_interrupt wait until it has
    // returned.
    hook_running_ = static_cast<bool>(hook);
    on_abort = std::move(on_abort_);
    on_abort_ = nullptr;
  }
  if (hook) {
    hook();
    {
      std::lock_guard lock(mu_);
      hook_running_ = false;
    }
    cv_.notify_all();
  }
  if (on_abort) on_abort();
}

bool AbortHandle::aborted() const {
  std::lock_guard lock(mu_);
  return aborted_;
}

bool AbortHandle::set_interrupt(std::function<void()> hook) {
  std::lock_guard lock(mu_);
  if (aborted_) return false;
  hook_ = std::move(hook);
  return true;
}

void AbortHandle::clear_interrupt() {
  std::unique_lock lock(mu_);
  hook_ = nullptr;
  cv_.wait(lock, [&] { return !hook_running_; });
}

InterruptScope::InterruptScope(AbortHandle* handle, std::function<void()> hook)
    : handle_(handle), armed_(handle == nullptr || handle->set_interrupt(std::move(hook))) {}

InterruptScope::~InterruptScope() {
  if (handle_ != nullptr && armed_) handle_->clear_interrupt();
}

// For example, (7, "boom") gives task 7 panicked with message "boom", and a null or empty what
// gives just "task 7 panicked".
std::string task_fault_text(uint64_t task_number, const char* what) {
  std::string text = "task " + std::to_string(task_number) + " panicked";
  if (what != nullptr && *what != '\0') {
    text += " with message \"";
    text += what;
    text += "\"";
  }
  return text;
}

void task_detail::set_on_abort(AbortHandle& handle, std::function<void()> fn) {
  bool fire_now = false;
  {
    std::lock_guard lock(handle.mu_);
    if (handle.aborted_) {
      fire_now = true;
    } else {
      handle.on_abort_ = std::move(fn);
    }
  }
  // Called outside the lock, matching abort(), which also runs on_abort after releasing mu_.
  if (fire_now) fn();
}

}  // namespace morvo
