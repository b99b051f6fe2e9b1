/*
 * Checks that roaming_app_data_dir takes XDG_DATA_HOME only when it is absolute, otherwise HOME
 * plus .local/share, and fails with "unknown path" when HOME is unset or relative. Each case sets
 * both variables through ScopedEnv.
 */
#include "platform/app_data_dir.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

namespace morvo {
namespace {

// Sets or unsets an environment variable for the scope, restoring it after.
class ScopedEnv {
 public:
  // The previous value is saved so the destructor can restore it, and a null value unsets the
  // variable. Only the name pointer is kept, so it must outlive the object.
  ScopedEnv(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    if (value) setenv(name, value, 1); else unsetenv(name);
  }
  ~ScopedEnv() {
    if (old_) setenv(name_, old_->c_str(), 1); else unsetenv(name_);
  }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

TEST(AppDataDirTest, FollowsXdgDataHomeThenHome) {
  struct Case {
    const char* xdg;
    const char* home;
    const char* expected;  // nullptr: "unknown path"
  } cases[] = {
      {"/data/xdg", "/home/u", "/data/xdg"},
      {"relative/xdg", "/home/u", "/home/u/.local/share"},
      {"", "/home/u", "/home/u/.local/share"},
      {nullptr, "/home/u", "/home/u/.local/share"},
      {nullptr, "relative-home", nullptr},
      {nullptr, nullptr, nullptr},
  };
  // Both variables are restored at the end of each iteration, when the ScopedEnv objects leave
  // scope.
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.xdg ? c.xdg : "(unset)") + " / " + (c.home ? c.home : "(unset)"));
    ScopedEnv xdg("XDG_DATA_HOME", c.xdg);
    ScopedEnv home("HOME", c.home);
    auto dir = roaming_app_data_dir();
    if (c.expected) {
      ASSERT_TRUE(dir.ok()) << dir.error_text();
      EXPECT_EQ(dir->string(), c.expected);
    } else {
      ASSERT_FALSE(dir.ok());
      EXPECT_EQ(dir.error_text(), "unknown path");
    }
  }
}

}  // namespace
}  // namespace morvo
