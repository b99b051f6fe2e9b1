/*
 * Checks the command allow-list in the application grant and how application folders are derived
 * from the environment. The first test compares the grant's whole command set with a fixed list.
 * It then probes allows() with a flag and a window label, and checks the ACL refusal text and the
 * facility-command test. The second test uses ScopedEnv to set HOME and the XDG variables, reads
 * application_folders for one identifier, and puts the environment back when the scope ends.
 */
#include "shell/capability_grant.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

namespace morvo {
namespace {

TEST(CapabilityGrantTest, GrantsExactlyWhatTheInterfaceUses) {
  const std::set<std::string, std::less<>> expected = {
      "clipboard-manager|read_text", "core:event|listen", "core:event|unlisten", "dialog|open",
      "dialog|save",                 "fs|read_text_file", "fs|write_file",       "fs|write_text_file"};
  const auto grant = CapabilityGrant::application();
  EXPECT_EQ(grant.commands(), expected);
  // Each listed command is allowed with the flag true and the label exactly main; each of the next
  // three checks changes only one of the two and must be refused.
  for (const auto& c : expected) EXPECT_TRUE(grant.allows(c, {true, "main"})) << c;
  EXPECT_FALSE(grant.allows("fs|read_text_file", {true, "main2"}));
  EXPECT_FALSE(grant.allows("fs|read_text_file", {true, ""}));
  EXPECT_FALSE(grant.allows("fs|read_text_file", {false, "main"}));
  EXPECT_EQ(not_allowed_by_acl_text("opener|open_url"), "Command opener|open_url not allowed by ACL");
  EXPECT_TRUE(is_facility_command("fs|write_file"));
  EXPECT_FALSE(is_facility_command("load_connections"));
}

// Sets environment variables for one test and puts the old values back.
class ScopedEnv {
 public:
  ~ScopedEnv() {
    // Restores in reverse order, so a variable set twice ends at the value it had before the first
    // set and not at the one between.
    for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
      const auto& [name, value] = *it;
      if (value) ::setenv(name.c_str(), value->c_str(), 1);
      else ::unsetenv(name.c_str());
    }
  }
  void set(const char* name, const char* value) {
    const char* old = std::getenv(name);
    // Records the prior value, or nullopt when it was unset, before changing anything; a null
    // value unsets the variable.
    saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
    if (value) ::setenv(name, value, 1);
    else ::unsetenv(name);
  }

 private:
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

TEST(CapabilityGrantTest, ApplicationFoldersFollowXdgAndHome) {
  ScopedEnv env;
  env.set("HOME", "/home/u");
  env.set("XDG_DATA_HOME", "/xdg/data");
  // A relative XDG_CONFIG_HOME is ignored, so config falls back to HOME/.config; the unset
  // XDG_CACHE_HOME falls back to HOME/.cache.
  env.set("XDG_CONFIG_HOME", "relative/ignored");
  env.set("XDG_CACHE_HOME", nullptr);
  const auto folders = application_folders("com.morvo.sqlclient");
  const std::vector<std::filesystem::path> expected = {
      "/home/u/.config/com.morvo.sqlclient", "/xdg/data/com.morvo.sqlclient", "/xdg/data/com.morvo.sqlclient",
      "/home/u/.cache/com.morvo.sqlclient", "/xdg/data/com.morvo.sqlclient/logs"};
  EXPECT_EQ(folders, expected);
  env.set("HOME", nullptr);
  // With HOME unset no folders are answered, even though XDG_DATA_HOME is still set.
  EXPECT_TRUE(application_folders("com.morvo.sqlclient").empty());
}

}  // namespace
}  // namespace morvo
