/*
 * Decides which facility commands a caller may run, and which file paths those commands may touch.
 * CapabilityGrant checks the caller's origin flag, then its window label against a glob, then
 * membership in a fixed command set. FileAccessScope resolves its root folders once, when
 * constructed. Each queried path is resolved the same way and accepted if it lies under a root
 * component by component, or if it equals a path recorded by `add_picked`. Only the picked set
 * changes after construction, and it is guarded by `mu_`.
 */
#include "shell/capability_grant.h"

#include <cstdlib>
#include <system_error>

namespace morvo {

namespace {

// Matches a window label against a glob pattern ('*' and '?').
bool glob_match(std::string_view pattern, std::string_view text) {
  // `star` remembers the last '*' seen and `mark` the text position it currently absorbs up to. On
  // a mismatch, the star takes one more character and matching resumes after it.
  size_t p = 0, t = 0, star = std::string_view::npos, mark = 0;
  while (t < text.size()) {
    if (p < pattern.size() && (pattern[p] == '?' || pattern[p] == text[t])) {
      ++p;
      ++t;
    } else if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      mark = t;
    } else if (star != std::string_view::npos) {
      p = star + 1;
      t = ++mark;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

std::filesystem::path env_dir(const char* name, const std::filesystem::path& fallback) {
  const char* v = std::getenv(name);
  // Unset variables and relative values both fall back; only an absolute value is used.
  if (v != nullptr && v[0] == '/') return v;
  return fallback;
}

bool is_within(const std::filesystem::path& path, const std::filesystem::path& root) {
  auto p = path.begin();
  // Components are compared whole, so root "/x/app" contains "/x/app/f" but not "/x/apple".
  for (auto r = root.begin(); r != root.end(); ++r, ++p) {
    // A root written as "/x/app/" ends with an empty component, which is skipped. This makes it
    // equal to "/x/app".
    if (r->empty()) continue;  // trailing separator of the root
    if (p == path.end() || *p != *r) return false;
  }
  return true;
}

}  // namespace

CapabilityGrant CapabilityGrant::application() {
  CapabilityGrant g;
  g.commands_ = {
      "clipboard-manager|read_text", "core:event|listen", "core:event|unlisten", "dialog|open",
      "dialog|save",                 "fs|read_text_file", "fs|write_file",       "fs|write_text_file",
  };
  g.window_pattern_ = "main";
  return g;
}

bool CapabilityGrant::allows(std::string_view command, const CallerContext& caller) const {
  // Pages not from the application's own origin are refused before the window label or the command
  // is looked at.
  if (!caller.local_page) return false;
  if (!glob_match(window_pattern_, caller.window_label)) return false;
  // `std::less<>` lets the set be searched with a string_view without building a std::string.
  return commands_.find(command) != commands_.end();
}

std::string not_allowed_by_acl_text(std::string_view command) {
  return "Command " + std::string(command) + " not allowed by ACL";
}

bool is_facility_command(std::string_view name) { return name.find('|') != std::string_view::npos; }

std::vector<std::filesystem::path> application_folders(std::string_view app_id) {
  const char* home = std::getenv("HOME");
  // A missing or relative HOME yields no folders at all, so the scope then holds only picked
  // paths.
  if (home == nullptr || home[0] != '/') return {};
  const std::filesystem::path h = home;
  const std::string id(app_id);
  const auto config = env_dir("XDG_CONFIG_HOME", h / ".config") / id;
  const auto data = env_dir("XDG_DATA_HOME", h / ".local/share") / id;
  const auto cache = env_dir("XDG_CACHE_HOME", h / ".cache") / id;
  // Local data is the data folder on this platform; logs live below it.
  return {config, data, data, cache, data / "logs"};
}

FileAccessScope::FileAccessScope(std::vector<std::filesystem::path> roots) {
  for (const auto& r : roots) {
    auto resolved = resolve(r);
    // A root that cannot be resolved is dropped rather than kept in unresolved form.
    if (!resolved.empty()) roots_.push_back(std::move(resolved));
  }
}

std::filesystem::path FileAccessScope::resolve(const std::filesystem::path& path) {
  if (!path.is_absolute()) return {};
  std::error_code ec;
  // `weakly_canonical` resolves symbolic links of the part that exists, and normalises the rest
  // lexically. A file that does not exist yet can still be checked this way.
  auto resolved = std::filesystem::weakly_canonical(path, ec);
  if (ec) return {};  // unresolvable: refused rather than compared unresolved
  return resolved;
}

bool FileAccessScope::allows(const std::filesystem::path& path) const {
  const auto resolved = resolve(path);
  if (resolved.empty()) return false;
  // `roots_` is only written by the constructor, so it is read here without the lock.
  for (const auto& root : roots_) {
    if (is_within(resolved, root)) return true;
  }
  std::lock_guard lock(mu_);
  // A picked path grants only that exact resolved file, not anything below it.
  return picked_.count(resolved) > 0;
}

void FileAccessScope::add_picked(const std::filesystem::path& path) {
  auto resolved = resolve(path);
  if (resolved.empty()) return;
  std::lock_guard lock(mu_);
  picked_.insert(std::move(resolved));
}

}  // namespace morvo
