// Redis connections through hiredis (RESP2, plain TCP).
//
// An open Redis entry keeps only its settings: every operation opens a
// connection of its own, authenticated and switched to the database index,
// and drops it afterwards. Commands are sent with redisCommandArgv only, so
// no argument is ever read as a format string.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <hiredis/hiredis.h>

#include "lib/connection_config.h"
#include "lib/result.h"

namespace morvo {

struct RedisConnectionInfo {
  std::string host;
  uint16_t port = 0;
  std::optional<std::string> username;  // only when not empty
  std::optional<std::string> password;  // only when not empty
  int64_t db = 0;
};

// `database` trimmed of Unicode white space and read as a signed 64-bit
// decimal ("+5", "-2"); anything else, and any value below 1, is 0.
int64_t redis_db_index(const ConnectionConfig& config);

RedisConnectionInfo redis_connection_info(const ConnectionConfig& config, int64_t db);

struct RedisReplyDeleter {
  void operator()(redisReply* reply) const { freeReplyObject(reply); }
};
using RedisReply = std::unique_ptr<redisReply, RedisReplyDeleter>;

class RedisConnection {
 public:
  explicit RedisConnection(redisContext* ctx) : ctx_(ctx) {}
  ~RedisConnection() { redisFree(ctx_); }
  RedisConnection(const RedisConnection&) = delete;
  RedisConnection& operator=(const RedisConnection&) = delete;

  // Sends one command; an I/O failure answers hiredis's text. An error reply
  // is a reply, not a failure.
  Result<RedisReply> command(const std::vector<std::string>& args);
  redisContext* raw() { return ctx_; }

 private:
  redisContext* ctx_;
};

// Connects (10 s bound), authenticates and selects the database; errors are
// the client's or the server's text alone.
Result<std::unique_ptr<RedisConnection>> redis_connect(const RedisConnectionInfo& info);

// Opens a connection, sends PING and reads the reply as text.
Result<std::string> redis_ping(const RedisConnectionInfo& info);

}  // namespace morvo
