/*
 * Parses the command-line flags, tunes the allocator, builds the never-freed Core with its
 * credential store and app-data folder, and builds the application context, then runs the chosen
 * front end. Every path leaves through _exit, so no destructors or atexit handlers run, and output
 * is flushed by hand first.
 */
#include "shell/run.h"

#include <malloc.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>

#include "lib/core.h"
#include "lib/startup.h"
#include "platform/app_data_dir.h"
#include "platform/credential_store.h"
#include "shell/app_context.h"
#include "shell/serve_transport.h"
#include "shell/stdio_transport.h"
#include "shell/window_shell.h"

namespace morvo {

namespace {

enum class Mode { Window, Stdio, Serve };

// Prints the offending argument and the usage line, then ends the process with status 2.
[[noreturn]] void usage_and_exit(const char* what, const char* arg) {
  std::fprintf(stderr, "morvo: %s %s\nusage: morvo [--stdio | --serve [--port N]]\n", what, arg);
  std::fflush(stderr);
  _exit(2);
}

uint16_t parse_port(const char* text) {
  char* end = nullptr;
  errno = 0;
  long v = std::strtol(text, &end, 10);
  // Accepts only a whole decimal number in 0..65535: "" fails on end == text, "80x" fails on *end,
  // and "-1" and "70000" fail the range check.
  if (errno != 0 || end == text || *end != '\0' || v < 0 || v > 65535) usage_and_exit("invalid port", text);
  return static_cast<uint16_t>(v);
}

}  // namespace

void run(int argc, char** argv) {
  // Freeing a 200,000-row result took 650 ms with eager heap trimming, 6 ms without.
  mallopt(M_TRIM_THRESHOLD, 64 << 20);
  // Tasks run on many threads; with one arena each, memory freed by one query
  // stayed with its thread (peak 5x a large answer instead of 3x).
  mallopt(M_ARENA_MAX, 1);
  Mode mode = Mode::Window;
  ServeOptions serve;
  bool port_given = false;
  // Each flag is accepted once. "--stdio --serve" fails because the mode is no longer Window, and
  // a trailing "--port" with no value falls through to unknown argument.
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--stdio") == 0 && mode == Mode::Window) {
      mode = Mode::Stdio;
    } else if (std::strcmp(argv[i], "--serve") == 0 && mode == Mode::Window) {
      mode = Mode::Serve;
    } else if (std::strcmp(argv[i], "--port") == 0 && i + 1 < argc && !port_given) {
      serve.port = parse_port(argv[++i]);
      port_given = true;
    } else {
      usage_and_exit("unknown argument", argv[i]);
    }
  }
  // Checked after the loop, so --port may come before or after --serve.
  if (port_given && mode != Mode::Serve) usage_and_exit("--port needs", "--serve");

  // Never destroyed: the process ends with everything open.
  auto* core = new Core();
  static std::unique_ptr<CredentialStore> credentials = make_secret_service_store();
  core->app.credentials = credentials.get();
  // Recomputed on each call; an error from roaming_app_data_dir is returned as is.
  core->app.app_data_dir = []() -> Result<std::filesystem::path> {
    MORVO_TRY(auto base, roaming_app_data_dir());
    return base / std::string(kAppIdentifier);
  };

  std::optional<AppContext> context;
  run_on_startup_thread([&] { context.emplace(app_context()); });

  switch (mode) {
    case Mode::Stdio:
      // Returns at end of input; stdout is flushed because _exit skips stdio buffers.
      run_stdio_transport(*core, stdin, stdout);
      std::fflush(stdout);
      _exit(0);
    case Mode::Serve:
      std::fflush(stdout);
      _exit(run_serve_transport(*core, serve, stdout));
    case Mode::Window: {
      int status = run_window(*core, *context);
      std::fflush(stdout);
      std::fflush(stderr);
      _exit(status);
    }
  }
  _exit(0);
}

}  // namespace morvo
