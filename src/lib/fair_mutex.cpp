/*
 * Ticket lock: lock() draws the next ticket and waits until unlock() advances now_serving_ to it.
 */
#include "lib/fair_mutex.h"

namespace morvo {

void FairMutex::lock() {
  std::unique_lock lock(mu_);
  const uint64_t ticket = next_ticket_++;
  cv_.wait(lock, [&] { return now_serving_ == ticket; });
}

void FairMutex::unlock() {
  {
    std::lock_guard lock(mu_);
    ++now_serving_;
  }
  cv_.notify_all();
}

}  // namespace morvo
