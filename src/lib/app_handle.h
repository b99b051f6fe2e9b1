// What a command gets of the application besides its arguments and maps:
// the application data folder, the credential store and event emission.
#pragma once

#include <filesystem>
#include <functional>
#include <string_view>

#include "lib/json.h"
#include "lib/result.h"

namespace morvo {

class CredentialStore;

// Receives events for the user interface ("mqtt-message"). Implementations
// must be callable from any thread; a failed emission is dropped.
class EventSink {
 public:
  virtual ~EventSink() = default;
  virtual void emit(std::string_view event, const RawJson& payload) = 0;
};

inline constexpr std::string_view kAppIdentifier = "com.morvo.sqlclient";

struct AppHandle {
  // The roaming app-data folder joined with the application identifier; not
  // created. Error text: "unknown path".
  std::function<Result<std::filesystem::path>()> app_data_dir;
  CredentialStore* credentials = nullptr;
  EventSink* events = nullptr;
};

}  // namespace morvo
