// The start-up thread: the application context is built on a thread of its
// own with an 8 MiB stack (never on the main thread's stack), and start-up
// waits for it.
//
// Both failure paths are fatal and end the process with exit status 101:
// a thread that cannot be created ("unable to create thread with 8MiB
// stack: <os error>"), and a build that fails (its own report, then
// "application context failed during creation" as the last line on stderr,
// then the process ends at once without unwinding).
#pragma once

#include <cstddef>
#include <functional>

namespace morvo {

inline constexpr size_t kStartupStackSize = 8 * 1024 * 1024;

// Runs `build` on the start-up thread and returns once it has finished.
void run_on_startup_thread(const std::function<void()>& build);

// Writes "<what>: <detail>" to stderr and ends the process with status 101.
[[noreturn]] void fatal_startup_error(const char* what, const char* detail);

}  // namespace morvo
