/*
 * Runs the build callback on its own pthread with a kStartupStackSize stack and joins it before
 * returning. Any exception escaping the build is reported on stderr, followed by the fixed last
 * line, and the process ends at once with status 101. A thread that cannot be created is fatal
 * through fatal_startup_error.
 */
#include "lib/startup.h"

#include <pthread.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <exception>

namespace morvo {

namespace {

struct StartupJob {
  const std::function<void()>* build;
};

void* startup_thread_main(void* arg) {
  auto* job = static_cast<StartupJob*>(arg);
  try {
    (*job->build)();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "application context build failed: %s\n", e.what());
    std::fputs("application context failed during creation\n", stderr);
    std::fflush(stderr);
    // _exit skips static destructors and atexit handlers, so nothing runs after the report.
    _exit(101);
  } catch (...) {
    std::fputs("application context build failed\n", stderr);
    std::fputs("application context failed during creation\n", stderr);
    std::fflush(stderr);
    _exit(101);
  }
  return nullptr;
}

}  // namespace

void fatal_startup_error(const char* what, const char* detail) {
  std::fprintf(stderr, "%s: %s\n", what, detail);
  std::fflush(stderr);
  _exit(101);
}

void run_on_startup_thread(const std::function<void()>& build) {
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  int rc = pthread_attr_setstacksize(&attr, kStartupStackSize);
  pthread_t thread;
  // The job and the build it points to live in this frame; pthread_join below keeps them alive
  // until the thread has finished.
  StartupJob job{&build};
  if (rc == 0) rc = pthread_create(&thread, &attr, startup_thread_main, &job);
  pthread_attr_destroy(&attr);
  if (rc != 0) fatal_startup_error("unable to create thread with 8MiB stack", std::strerror(rc));
  pthread_join(thread, nullptr);
}

}  // namespace morvo
