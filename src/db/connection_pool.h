// ConnectionPool: what an open connection holds, and open_connection, which
// makes one from a ConnectionConfig and proves the backend is reachable
// (an SQL pool opens its first connection, MongoDB answers a ping, Redis
// answers PING).
//
// A ConnectionPool is a value: copying it shares the backend handle and
// copies the configuration. The handle closes when its last share goes.
// The kept configuration is the effective one (the tunnel's local end when
// tunnelled).
#pragma once

#include <memory>
#include <variant>

#include "db/mongo_client.h"
#include "db/redis_connection.h"
#include "db/sql_pool.h"
#include "lib/connection_config.h"
#include "lib/result.h"
#include "lib/task.h"

namespace morvo {

enum class Backend { Postgres, MySql, Sqlite, Csv, MongoDb, Redis };

class ConnectionPool {
 public:
  ConnectionPool(Backend backend, std::shared_ptr<SqlPool> pool, ConnectionConfig config);
  ConnectionPool(std::shared_ptr<MongoClient> client, ConnectionConfig config);
  // The Redis variant keeps no connection, only its settings.
  ConnectionPool(RedisConnectionInfo client, ConnectionConfig config);

  Backend backend() const { return backend_; }
  bool is_sql() const { return backend_ <= Backend::Csv; }
  const ConnectionConfig& config() const { return config_; }

  // The SQL pool of Postgres, MySql, Sqlite and Csv entries; null otherwise.
  const std::shared_ptr<SqlPool>& sql() const;
  // The client of a MongoDb entry; null otherwise.
  const std::shared_ptr<MongoClient>& mongo() const;
  // The settings of a Redis entry (database index from the record).
  const RedisConnectionInfo* redis() const;

 private:
  Backend backend_;
  std::variant<std::shared_ptr<SqlPool>, std::shared_ptr<MongoClient>,
               std::shared_ptr<const RedisConnectionInfo>>
      handle_;
  ConnectionConfig config_;
};

// Opens `config` by its db_type (exact comparison). Error texts carry the
// backend's prefix ("PostgreSQL connection failed: ", ...); an unknown type,
// "mqtt" included, answers "Unsupported database type: {db_type}". Blocks
// the calling task; CSV files are read on another runtime thread.
Result<ConnectionPool> open_connection(const ConnectionConfig& config, Runtime& runtime);

// The settings every SQL pool of a record starts from (maximum 10).
SqlPoolOptions sql_pool_options(std::string error_prefix);

}  // namespace morvo
