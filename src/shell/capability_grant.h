// CapabilityGrant: which shell facility commands a page may call, and the
// file scope those commands are held to.
//
// Facility commands are named "<facility>|<command>" ("fs|read_text_file");
// the core's commands have no "|" and are never checked here. The grant is
// fixed at build time and holds exactly what the interface uses, each for
// the window "main" and for pages of the application's own origin only:
// dialog open and save, read text file, write text file, write file,
// clipboard read text, event listen and unlisten.
//
// FileAccessScope accepts the application's own folders (configuration,
// data, local data, cache, log; everything below each) and, for the rest of
// the run, every path the user picked in a dialog. Paths are compared after
// resolving symbolic links and "..", so a link or a dot-dot walk cannot
// leave the scope. Thread-safe.
#pragma once

#include <filesystem>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace morvo {

// Who is calling: the page's origin kind and its window.
struct CallerContext {
  bool local_page = false;  // served from the application's own origin
  std::string window_label;
};

class CapabilityGrant {
 public:
  // The grant compiled into the application.
  static CapabilityGrant application();

  // Whether `command` may run for `caller`.
  bool allows(std::string_view command, const CallerContext& caller) const;

  // The granted commands, sorted.
  const std::set<std::string, std::less<>>& commands() const { return commands_; }

 private:
  std::set<std::string, std::less<>> commands_;
  std::string window_pattern_;
};

// "Command <name> not allowed by ACL".
std::string not_allowed_by_acl_text(std::string_view command);

// True for a facility command name ("fs|write_file"), false for a core command.
bool is_facility_command(std::string_view name);

// The application's own folders for identifier `app_id`, from the XDG
// variables (falling back to the folders below $HOME): configuration, data,
// local data, cache and log, in that order. Empty when no home is known.
std::vector<std::filesystem::path> application_folders(std::string_view app_id);

class FileAccessScope {
 public:
  explicit FileAccessScope(std::vector<std::filesystem::path> roots);

  // Whether `path` (absolute) lies in one of the roots or was picked.
  bool allows(const std::filesystem::path& path) const;

  // Remembers a path the user picked in a dialog.
  void add_picked(const std::filesystem::path& path);

  // The form a path is compared (and opened) in: absolute, symbolic links of
  // its existing part resolved, "." and ".." removed; empty for a relative
  // path or one that cannot be resolved.
  static std::filesystem::path resolve(const std::filesystem::path& path);

 private:
  std::vector<std::filesystem::path> roots_;
  mutable std::mutex mu_;
  std::set<std::filesystem::path> picked_;
};

}  // namespace morvo
