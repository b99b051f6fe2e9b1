// The application context the shell is built from: identity, window
// settings, package record, capability grant, window icon and the embedded
// assets. Built once from compile-time constants, on the start-up thread;
// read-only afterwards.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "shell/asset_provider.h"
#include "shell/capability_grant.h"

namespace morvo {

struct WindowSettings {
  std::string label = "main";
  std::string url = "index.html";
  std::string title = "Morvo — SQL Management Desktop App";
  int width = 1280;
  int height = 800;
  int min_width = 900;
  int min_height = 600;
};

struct AppConfiguration {
  std::string identifier = "com.morvo.sqlclient";
  std::string product_name = "Morvo";
  std::string version = "0.1.9";
  std::vector<WindowSettings> windows = {WindowSettings{}};
  std::vector<std::string> bundle_icons = {"icons/32x32.png", "icons/128x128.png",
                                           "icons/128x128@2x.png", "icons/icon.icns",
                                           "icons/icon.ico"};
};

struct SemanticVersion {
  unsigned major = 0, minor = 0, patch = 0;
  std::string pre_release, build;
};

struct PackageRecord {
  std::string name = "Morvo";
  SemanticVersion version;
  std::string authors;
  std::string description = "Morvo - SQL Management Desktop App";
  std::string short_name = "morvo";
};

struct AppContext {
  AppConfiguration config;
  const AssetProvider* assets = nullptr;
  PackageRecord package;
  CapabilityGrant grant;
  std::string_view window_icon_rgba;  // 32x32 RGBA

  const WindowSettings& main_window() const { return config.windows.front(); }
};

// Builds the context; throws when the compiled-in configuration is unusable.
AppContext app_context();

// Parses "MAJOR.MINOR.PATCH[-PRE][+BUILD]"; false when the text is not one.
bool parse_semantic_version(std::string_view text, SemanticVersion& out);

}  // namespace morvo
