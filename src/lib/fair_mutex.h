// FairMutex: a mutex whose waiters acquire it in the order they asked.
//
// Commands run on threads of an elastic pool (see runtime.h), so a waiter
// may block its thread; the pool grows instead of starving. Hold it only to
// look up or copy shared handles, never across a wait for a server, unless
// the command's contract says it serialises.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace morvo {

class FairMutex {
 public:
  FairMutex() = default;
  FairMutex(const FairMutex&) = delete;
  FairMutex& operator=(const FairMutex&) = delete;

  void lock();
  void unlock();

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  uint64_t next_ticket_ = 0;
  uint64_t now_serving_ = 0;
};

}  // namespace morvo
