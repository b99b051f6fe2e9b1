/*
 * Builds ConnectionPool values. open_connection picks a backend by db_type, opens it and proves it
 * reachable before wrapping the handle with its config. The SQL-like backends go through
 * open_sql_pool, which prefixes any creation error with the backend's text. MongoDB must answer a
 * ping and Redis a PING. The accessors read the handle variant and return a null result when the
 * entry belongs to another backend.
 */
#include "db/connection_pool.h"

#include "db/csv_source.h"
#include "db/mysql_connection.h"
#include "db/postgres_connection.h"
#include "db/sqlite_connection.h"

namespace morvo {

namespace {

// These shared empty pointers let sql() and mongo() return a const reference for other backends
// without pointing at a temporary.
const std::shared_ptr<SqlPool> kNoSqlPool;
const std::shared_ptr<MongoClient> kNoMongoClient;

Result<std::shared_ptr<SqlPool>> open_sql_pool(std::unique_ptr<SqlConnector> connector,
                                               const std::string& prefix) {
  auto pool = SqlPool::create(sql_pool_options(prefix), std::move(connector));
  // For example, a failing Postgres pool answers "PostgreSQL connection failed: " followed by the
  // pool's own error text.
  if (!pool.ok()) return make_error(prefix + pool.error_text());
  return std::move(pool).value();
}

}  // namespace

SqlPoolOptions sql_pool_options(std::string error_prefix) {
  SqlPoolOptions options;
  options.error_prefix = std::move(error_prefix);
  return options;
}

ConnectionPool::ConnectionPool(Backend backend, std::shared_ptr<SqlPool> pool,
                               ConnectionConfig config)
    : backend_(backend), handle_(std::move(pool)), config_(std::move(config)) {}

ConnectionPool::ConnectionPool(std::shared_ptr<MongoClient> client, ConnectionConfig config)
    : backend_(Backend::MongoDb), handle_(std::move(client)), config_(std::move(config)) {}

// The Redis settings sit behind a shared pointer to const, so copies of the ConnectionPool share
// one unchanging record.
ConnectionPool::ConnectionPool(RedisConnectionInfo client, ConnectionConfig config)
    : backend_(Backend::Redis),
      handle_(std::make_shared<const RedisConnectionInfo>(std::move(client))),
      config_(std::move(config)) {}

// Answers the stored SqlPool for the Postgres, MySql, Sqlite and Csv entries, and the empty
// kNoSqlPool for MongoDB and Redis.
const std::shared_ptr<SqlPool>& ConnectionPool::sql() const {
  const auto* p = std::get_if<std::shared_ptr<SqlPool>>(&handle_);
  return p != nullptr ? *p : kNoSqlPool;
}

const std::shared_ptr<MongoClient>& ConnectionPool::mongo() const {
  const auto* p = std::get_if<std::shared_ptr<MongoClient>>(&handle_);
  return p != nullptr ? *p : kNoMongoClient;
}

const RedisConnectionInfo* ConnectionPool::redis() const {
  const auto* p = std::get_if<std::shared_ptr<const RedisConnectionInfo>>(&handle_);
  return p != nullptr ? p->get() : nullptr;
}

Result<ConnectionPool> open_connection(const ConnectionConfig& config, Runtime& runtime) {
  const std::string& type = config.db_type;
  if (type == "postgresql") {
    MORVO_TRY(auto pool, open_sql_pool(postgres_connector(config), "PostgreSQL connection failed: "));
    return ConnectionPool(Backend::Postgres, std::move(pool), config);
  }
  if (type == "mysql") {
    MORVO_TRY(auto pool, open_sql_pool(mysql_connector(config), "MySQL connection failed: "));
    return ConnectionPool(Backend::MySql, std::move(pool), config);
  }
  if (type == "sqlite") {
    // filename wins when it is set. For example, filename "/tmp/a.db" is opened even if database
    // holds something else.
    std::string path = config.filename ? *config.filename : config.database;
    MORVO_TRY(auto pool,
              open_sql_pool(sqlite_file_connector(std::move(path)), "SQLite connection failed: "));
    return ConnectionPool(Backend::Sqlite, std::move(pool), config);
  }
  if (type == "csv") {
    // A CSV file becomes an in-memory SQLite pool. open_csv_source reads the file on a task
    // spawned on `runtime` while this thread inserts the rows.
    MORVO_TRY(auto pool, open_csv_source(config, runtime));
    return ConnectionPool(Backend::Csv, std::move(pool), config);
  }
  if (type == "mongodb") {
    static constexpr std::string_view kPrefix = "MongoDB connection failed: ";
    auto client = MongoClient::create(mongo_client_options(config));
    if (!client.ok()) return make_error(std::string(kPrefix) + client.error_text());
    auto ping = (*client)->ping();
    if (!ping.ok()) return make_error(std::string(kPrefix) + ping.error_text());
    // The client is moved into the entry only after the ping succeeded. A failed create or ping
    // answers its error with the MongoDB prefix.
    return ConnectionPool(std::move(client).value(), config);
  }
  if (type == "redis") {
    // Redis keeps no open connection. One PING checks that the server is reachable, and only the
    // settings are stored.
    RedisConnectionInfo info = redis_connection_info(config, redis_db_index(config));
    auto pong = redis_ping(info);
    if (!pong.ok()) return make_error("Redis connection failed: " + pong.error_text());
    return ConnectionPool(std::move(info), config);
  }
  // Reached by every other type, including "mqtt" and differently cased names such as "MySQL",
  // since each comparison is exact.
  return make_error("Unsupported database type: " + type);
}

}  // namespace morvo
