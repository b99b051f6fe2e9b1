// The application context the shell is built from: identity, window
// settings and the embedded assets. Built once, on the start-up thread.
#pragma once

#include <string>

namespace morvo {

struct AppConfiguration {
  std::string identifier = "com.morvo.sqlclient";
  std::string window_label = "main";
  std::string window_title = "Morvo — SQL Management Desktop App";
  int width = 1280;
  int height = 800;
  int min_width = 900;
  int min_height = 600;
};

struct AppContext {
  AppConfiguration config;
};

// Builds the context; throws when the compiled-in configuration is unusable.
AppContext app_context();

}  // namespace morvo
