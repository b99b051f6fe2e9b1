// The per-user roaming application-data folder: $XDG_DATA_HOME, or
// ~/.local/share when it is unset or not absolute.
#pragma once

#include <filesystem>

#include "lib/result.h"

namespace morvo {

// The folder, not created; errors with "unknown path" when neither
// XDG_DATA_HOME nor HOME names an absolute folder.
Result<std::filesystem::path> roaming_app_data_dir();

}  // namespace morvo
