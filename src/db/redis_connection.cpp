/*
 * Builds Redis connection settings from a saved configuration and opens hiredis connections from
 * them. redis_db_index reads the database field as a number through trim_unicode_space and
 * parse_i64, and redis_connection_info copies the host, the port and the non-empty credentials.
 * redis_connect then connects, authenticates and selects the index, each step going through
 * RedisConnection::command, with expect_ok turning an error reply into a failure. redis_ping adds
 * one PING on top.
 */
#include "db/redis_connection.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <limits>
#include <string_view>

namespace morvo {

namespace {

// Bounds the connect; set again with redisSetTimeout afterwards, it also bounds every later read
// and write on the socket.
constexpr timeval kHandshakeTimeout{10, 0};

// Removes leading and trailing Unicode white space.
std::string_view trim_unicode_space(std::string_view text) {
  const auto* s = reinterpret_cast<const uint8_t*>(text.data());
  int32_t begin = 0;
  int32_t end = static_cast<int32_t>(text.size());
  // Stops at the first code point that is not white space or is malformed UTF-8, so invalid bytes
  // are kept, never trimmed; an all-space text ends up empty.
  while (begin < end) {
    int32_t i = begin;
    UChar32 c;
    U8_NEXT(s, i, end, c);
    if (c < 0 || !u_isUWhiteSpace(c)) break;
    begin = i;
  }
  while (end > begin) {
    int32_t i = end;
    UChar32 c;
    U8_PREV(s, begin, i, c);
    if (c < 0 || !u_isUWhiteSpace(c)) break;
    end = i;
  }
  return text.substr(begin, end - begin);
}

// Accepts an optional sign, then at least one ASCII digit and nothing else. It allows no white
// space, so callers trim first; "" and "+" alone answer nothing.
std::optional<int64_t> parse_i64(std::string_view text) {
  bool negative = false;
  if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
    negative = text[0] == '-';
    text.remove_prefix(1);
  }
  if (text.empty()) return std::nullopt;
  // Accumulate as a negative number so the minimum fits.
  int64_t value = 0;
  constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    const int digit = c - '0';
    // Rejects a digit that would take value*10 - digit below the minimum. The division truncates
    // toward zero, which rounds this negative bound up, exactly as the integer comparison needs.
    if (value < (kMin + digit) / 10) return std::nullopt;
    value = value * 10 - digit;
  }
  if (!negative) {
    // The minimum has no positive counterpart: "9223372036854775808" fails, while
    // "-9223372036854775808" succeeds.
    if (value == kMin) return std::nullopt;
    value = -value;
  }
  return value;
}

std::string reply_error_text(const redisReply& reply) {
  return std::string(reply.str != nullptr ? reply.str : "", reply.len);
}

Result<Unit> expect_ok(RedisConnection& conn, const std::vector<std::string>& args) {
  MORVO_TRY(RedisReply reply, conn.command(args));
  if (reply->type == REDIS_REPLY_ERROR) return make_error(reply_error_text(*reply));
  return Unit{};
}

}  // namespace

int64_t redis_db_index(const ConnectionConfig& config) {
  const auto value = parse_i64(trim_unicode_space(config.database));
  // Zero doubles as "no SELECT": redis_connect skips SELECT for index 0, so " 3 " gives 3, while
  // "abc", "0" and "-2" give 0.
  if (!value || *value < 1) return 0;
  return *value;
}

RedisConnectionInfo redis_connection_info(const ConnectionConfig& config, int64_t db) {
  RedisConnectionInfo info;
  info.host = config.host;
  info.port = config.port;
  if (!config.username.empty()) info.username = config.username;
  if (!config.password.empty()) info.password = config.password;
  info.db = db;
  return info;
}

// The pointers and lengths refer to `args` and stay valid only during the call; explicit lengths
// let arguments contain NUL bytes.
Result<RedisReply> RedisConnection::command(const std::vector<std::string>& args) {
  std::vector<const char*> argv;
  std::vector<size_t> lens;
  argv.reserve(args.size());
  lens.reserve(args.size());
  for (const auto& a : args) {
    argv.push_back(a.data());
    lens.push_back(a.size());
  }
  void* raw = redisCommandArgv(ctx_, static_cast<int>(args.size()), argv.data(), lens.data());
  if (raw == nullptr) return make_error(ctx_->errstr[0] != '\0' ? ctx_->errstr : "I/O error");
  return RedisReply(static_cast<redisReply*>(raw));
}

Result<std::unique_ptr<RedisConnection>> redis_connect(const RedisConnectionInfo& info) {
  redisContext* ctx = redisConnectWithTimeout(info.host.c_str(), info.port, kHandshakeTimeout);
  if (ctx == nullptr) return make_error("Can't allocate redis context");
  // Owned before the error check, so the context is freed on the failure return too.
  auto conn = std::make_unique<RedisConnection>(ctx);
  if (ctx->err != 0) return make_error(ctx->errstr);
  redisSetTimeout(ctx, kHandshakeTimeout);
  // A user name without a password is never sent.
  if (info.password) {
    if (info.username) {
      MORVO_CHECK(expect_ok(*conn, {"AUTH", *info.username, *info.password}));
    } else {
      MORVO_CHECK(expect_ok(*conn, {"AUTH", *info.password}));
    }
  }
  if (info.db != 0) MORVO_CHECK(expect_ok(*conn, {"SELECT", std::to_string(info.db)}));
  return conn;
}

Result<std::string> redis_ping(const RedisConnectionInfo& info) {
  MORVO_TRY(auto conn, redis_connect(info));
  MORVO_TRY(RedisReply reply, conn->command({"PING"}));
  // A status reply such as PONG and a string reply are both read as text.
  switch (reply->type) {
    case REDIS_REPLY_STATUS:
    case REDIS_REPLY_STRING:
      return std::string(reply->str, reply->len);
    case REDIS_REPLY_ERROR:
      return make_error(reply_error_text(*reply));
    default:
      return make_error("Response was of incompatible type: expected a text reply to PING");
  }
}

}  // namespace morvo
