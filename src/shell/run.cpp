#include "shell/run.h"

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <string>

#include "lib/core.h"
#include "lib/startup.h"
#include "platform/app_data_dir.h"
#include "platform/credential_store.h"
#include "shell/app_context.h"
#include "shell/stdio_transport.h"

namespace morvo {

namespace {

enum class Mode { Window, Stdio };

void usage_and_exit(const char* arg) {
  std::fprintf(stderr, "morvo: unknown argument %s\nusage: morvo [--stdio]\n", arg);
  std::fflush(stderr);
  _exit(2);
}

}  // namespace

void run(int argc, char** argv) {
  Mode mode = Mode::Window;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--stdio") == 0) {
      mode = Mode::Stdio;
    } else {
      usage_and_exit(argv[i]);
    }
  }

  // Never destroyed: the process ends with everything open.
  auto* core = new Core();
  static std::unique_ptr<CredentialStore> credentials = make_secret_service_store();
  core->app.credentials = credentials.get();
  core->app.app_data_dir = []() -> Result<std::filesystem::path> {
    MORVO_TRY(auto base, roaming_app_data_dir());
    return base / std::string(kAppIdentifier);
  };

  std::optional<AppContext> context;
  run_on_startup_thread([&] { context.emplace(app_context()); });

  switch (mode) {
    case Mode::Stdio:
      run_stdio_transport(*core, stdin, stdout);
      std::fflush(stdout);
      _exit(0);
    case Mode::Window:
      std::fputs("morvo: running the application failed: no window front end in this build\n",
                 stderr);
      std::fflush(stderr);
      _exit(101);
  }
  _exit(0);
}

}  // namespace morvo
