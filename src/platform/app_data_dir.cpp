#include "platform/app_data_dir.h"

#include <cstdlib>
#include <optional>

namespace morvo {

namespace {

// An environment value usable as a base folder: set, non-empty and absolute
// (the XDG rules say relative values are to be ignored).
std::optional<std::filesystem::path> absolute_env(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || *value == '\0') return std::nullopt;
  std::filesystem::path p(value);
  if (!p.is_absolute()) return std::nullopt;
  return p;
}

}  // namespace

Result<std::filesystem::path> roaming_app_data_dir() {
  if (auto xdg = absolute_env("XDG_DATA_HOME")) return *xdg;
  if (auto home = absolute_env("HOME")) return *home / ".local" / "share";
  return make_error("unknown path");
}

}  // namespace morvo
