// Addresses of the test servers that scripts/start-test-servers exports.
//
// MORVO_SERVER_OR_SKIP(var, NAME) reads NAME into `var`; when it is unset
// the test is skipped, or fails when MORVO_REQUIRE_SERVERS=1 (the full test
// run), so a missing server never passes silently.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <string>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace morvo::testing {

inline bool servers_required() {
  const char* v = std::getenv("MORVO_REQUIRE_SERVERS");
  return v != nullptr && std::string(v) == "1";
}

inline std::string env_text(const char* name) {
  const char* v = std::getenv(name);
  return v != nullptr ? std::string(v) : std::string();
}

inline uint16_t env_port(const char* name) {
  return static_cast<uint16_t>(std::stoi(env_text(name)));
}

// A loopback port on which nothing listens (bound, then closed).
inline uint16_t closed_port() {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = 0;
  bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  socklen_t len = sizeof addr;
  getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  close(fd);
  return ntohs(addr.sin_port);
}

// Sets an environment variable for the life of the object.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old, had_ = true;
    if (value != nullptr) {
      setenv(name, value, 1);
    } else {
      unsetenv(name);
    }
  }
  ~ScopedEnv() {
    if (had_) {
      setenv(name_.c_str(), old_.c_str(), 1);
    } else {
      unsetenv(name_.c_str());
    }
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
  std::string old_;
  bool had_ = false;
};

}  // namespace morvo::testing

#define MORVO_SERVER_OR_SKIP(name)                                              \
  do {                                                                          \
    if (std::getenv(name) == nullptr) {                                         \
      if (::morvo::testing::servers_required()) FAIL() << name << " is not set"; \
      GTEST_SKIP() << name << " is not set (run under scripts/start-test-servers)"; \
    }                                                                           \
  } while (0)
