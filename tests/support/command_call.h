// Calls a command through command_dispatch in-process and waits for its one
// answer, as the shell would.
#pragma once

#include <future>
#include <string>

#include "db/connection_pool.h"
#include "lib/core.h"
#include "lib/dispatch.h"
#include "support/server_env.h"

namespace morvo::testing {

inline Result<RawJson> call_command(Core& core, const std::string& name, Json args) {
  auto promise = std::make_shared<std::promise<Result<RawJson>>>();
  auto answer = promise->get_future();
  const bool known = command_dispatch(core, name, std::move(args),
                                      [promise](Result<RawJson> r) { promise->set_value(std::move(r)); });
  if (!known) return make_error(command_not_found_text(name));
  return answer.get();
}

// A ConnectionConfig's JSON object with the usual defaults.
inline Json config_json(const std::string& db_type, const std::string& host = "127.0.0.1",
                        int port = 0, const std::string& username = "",
                        const std::string& password = "", const std::string& database = "") {
  return Json{{"id", "rec-1"},   {"name", "Test"},         {"db_type", db_type},
              {"host", host},    {"port", port},           {"username", username},
              {"password", password}, {"database", database}, {"filename", nullptr},
              {"ssh_tunnel", nullptr}};
}

// Files a Redis and a MongoDB entry without any server (MongoDB's client
// connects lazily, to a closed port): for answers that come before any I/O.
inline ::testing::AssertionResult file_redis_and_mongo_entries(Core& core, const std::string& redis_id,
                                                               const std::string& mongo_id) {
  auto map = core.state.connections->lock();
  ConnectionConfig config;
  config.db_type = "redis";
  (*map)[redis_id] = std::make_shared<ConnectionPool>(RedisConnectionInfo{}, config);
  config.db_type = "mongodb";
  config.host = "127.0.0.1";
  config.port = closed_port();
  auto client = MongoClient::create(mongo_client_options(config));
  if (!client.ok()) return ::testing::AssertionFailure() << client.error_text();
  (*map)[mongo_id] = std::make_shared<ConnectionPool>(std::move(client).value(), config);
  return ::testing::AssertionSuccess();
}

// The records of the PostgreSQL and MySQL test servers (scripts/lib/servers).
inline Json pg_config() {
  return config_json("postgresql", "127.0.0.1", env_port("MORVO_TEST_PG_PORT"),
                     env_text("MORVO_TEST_PG_USER"), env_text("MORVO_TEST_PG_PASSWORD"),
                     env_text("MORVO_TEST_PG_DATABASE"));
}

inline Json mysql_config() {
  return config_json("mysql", "127.0.0.1", env_port("MORVO_TEST_MYSQL_PORT"),
                     env_text("MORVO_TEST_MYSQL_USER"), env_text("MORVO_TEST_MYSQL_PASSWORD"),
                     env_text("MORVO_TEST_MYSQL_DATABASE"));
}

}  // namespace morvo::testing
