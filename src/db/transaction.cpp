#include "db/transaction.h"

#include <chrono>
#include <memory>
#include <optional>

#include "db/connection_pool.h"
#include "db/mysql_connection.h"
#include "db/postgres_connection.h"
#include "db/query_task.h"
#include "db/sqlite_connection.h"
#include "platform/random.h"

namespace morvo {

namespace {

// Long enough to mean "never" while the pool's clock arithmetic (in
// nanoseconds) cannot overflow.
constexpr std::chrono::milliseconds kNever = std::chrono::hours(24 * 365 * 100);
constexpr std::chrono::milliseconds kConnectTimeout = std::chrono::seconds(30);

// The transaction's one connection, with what the transaction has learnt
// about its own end. Only the lease holder touches it.
class TransactionConnection final : public SqlConnection {
 public:
  TransactionConnection(Backend backend, std::unique_ptr<SqlConnection> inner)
      : backend_(backend), inner_(std::move(inner)) {}

  bool ping() override { return inner_->ping(); }
  Result<Unit> execute(std::string_view sql) override { return inner_->execute(sql); }

  Backend backend() const { return backend_; }
  SqlConnection& inner() { return *inner_; }

  // Why the server ended the transaction by itself (or the connection was
  // lost); statements no longer run once it is set.
  std::optional<std::string> server_rollback;
  // PostgreSQL: the error that failed the open transaction.
  std::optional<std::string> first_failure;

 private:
  Backend backend_;
  std::unique_ptr<SqlConnection> inner_;
};

// Hands out the transaction's connection once. The pool asks again only
// after the connection was closed, which happens when the transaction ends.
class OneShotConnector final : public SqlConnector {
 public:
  explicit OneShotConnector(std::unique_ptr<SqlConnection> conn) : conn_(std::move(conn)) {}

  Result<std::unique_ptr<SqlConnection>> open(std::chrono::milliseconds) override {
    if (!conn_) return make_error("Transaction not found");
    return std::move(conn_);
  }

 private:
  std::unique_ptr<SqlConnection> conn_;
};

SqlPoolOptions transaction_pool_options() {
  SqlPoolOptions options;
  options.max_connections = 1;
  options.acquire_timeout = kNever;  // waits for the transaction's running statement
  options.idle_timeout = kNever;
  options.max_lifetime = kNever;
  options.test_before_acquire = false;  // a ping would refuse a connection inside a transaction
  return options;
}

Error rolled_back(const std::string& reason) {
  return make_error("Transaction was rolled back by the server: " + reason);
}

RawJson empty_result(SteadyTime start) {
  QueryResultWriter writer;
  return writer.finish(elapsed_ms(start));
}

bool server_in_transaction(TransactionConnection& tc) {
  switch (tc.backend()) {
    case Backend::Postgres: {
      const auto status = PQtransactionStatus(static_cast<PostgresConnection&>(tc.inner()).raw());
      return status == PQTRANS_INTRANS || status == PQTRANS_INERROR || status == PQTRANS_ACTIVE;
    }
    case Backend::MySql:
      return (static_cast<MySqlConnection&>(tc.inner()).raw()->server_status &
              SERVER_STATUS_IN_TRANS) != 0;
    default:
      return sqlite3_get_autocommit(static_cast<SqliteConnection&>(tc.inner()).raw()) == 0;
  }
}

bool pg_transaction_failed(TransactionConnection& tc) {
  return tc.backend() == Backend::Postgres &&
         PQtransactionStatus(static_cast<PostgresConnection&>(tc.inner()).raw()) ==
             PQTRANS_INERROR;
}

// Runs one statement; afterwards state.in_transaction tells whether the
// server still holds the transaction open.
Result<RawJson> run_statement(TransactionConnection& tc, std::string_view text, SteadyTime start,
                              SessionState& state) {
  static const MysqlKiller kNoKiller;
  auto answer = run_sql_text(tc.backend(), tc.inner(), text, start, nullptr, kNoKiller, &state);
  if (tc.backend() == Backend::MySql && !answer.ok() && !state.broken) {
    // An error packet carries no status flags, so the client still shows
    // the status from before the statement; a no-op brings the current one
    // (a deadlock has rolled the transaction back).
    if (tc.inner().execute("DO 0").ok()) state.in_transaction = server_in_transaction(tc);
  }
  return answer;
}

// The entry filed under `id`, looked up under the store's lock alone.
Result<std::shared_ptr<ConnectionPool>> find_entry(TransactionStore& store, const std::string& id) {
  auto map = store.lock();
  auto it = map->find(id);
  if (it == map->end()) return make_error("Transaction not found");
  return it->second;
}

// Ends the transaction: its connection closes when `lease` goes, and the
// entry leaves the store (if it is still this one).
void finish(TransactionStore& store, const std::string& id,
            const std::shared_ptr<ConnectionPool>& entry, SqlLease& lease) {
  lease.mark_broken();
  auto map = store.lock();
  auto it = map->find(id);
  if (it != map->end() && it->second == entry) map->erase(it);
}

Result<std::unique_ptr<SqlConnection>> open_transaction_connection(
    Backend backend, const ConnectionConfig& config, const std::string& database,
    const std::shared_ptr<SqlPool>& source) {
  Result<std::unique_ptr<SqlConnection>> opened = make_error("");
  std::string prefix;
  if (backend == Backend::Sqlite) {
    // The connection's own connector: the same file, or the same in-memory
    // database for the demo and other in-memory sources.
    prefix = "SQLite connection failed: ";
    opened = source->open_unpooled();
  } else {
    ConnectionConfig target = config;
    target.database = database;
    if (backend == Backend::Postgres) {
      prefix = "PostgreSQL connection failed: ";
      opened = postgres_connector(target)->open(kConnectTimeout);
    } else {
      prefix = "MySQL connection failed: ";
      opened = mysql_connector(target)->open(kConnectTimeout);
    }
  }
  if (!opened.ok()) return make_error(prefix + opened.error_text());
  return opened;
}

}  // namespace

Result<std::string> begin_transaction(ConnectionPoolMap& connections, TransactionStore& store,
                                      const std::string& connection_id,
                                      const std::string& database) {
  ConnectionConfig config;
  std::shared_ptr<SqlPool> source;
  {
    auto map = connections.lock();
    auto it = map->find(connection_id);
    if (it == map->end()) return make_error("Connection not found");
    config = it->second->config();
    source = it->second->sql();
  }
  const std::string& type = config.db_type;
  Backend backend;
  if (type == "csv") return make_error("CSV data sources do not support transactions");
  if (type == "redis") return make_error("Redis connections do not support transactions");
  if (type == "mongodb") return make_error("MongoDB connections do not support transactions");
  if (type == "postgresql") {
    backend = Backend::Postgres;
  } else if (type == "mysql") {
    backend = Backend::MySql;
  } else if (type == "sqlite" && source) {
    backend = Backend::Sqlite;
  } else {
    return make_error("Unsupported database type: " + type);
  }

  MORVO_TRY(auto conn, open_transaction_connection(backend, config, database, source));
  auto connector = std::make_unique<OneShotConnector>(
      std::make_unique<TransactionConnection>(backend, std::move(conn)));
  MORVO_TRY(auto pool, SqlPool::create(transaction_pool_options(), std::move(connector)));
  auto entry = std::make_shared<ConnectionPool>(backend, pool, config);
  {
    MORVO_TRY(SqlLease lease, pool->acquire());
    SessionState state;
    auto begun = run_statement(lease.as<TransactionConnection>(), "BEGIN",
                               std::chrono::steady_clock::now(), state);
    if (!begun.ok()) {
      lease.mark_broken();
      return std::move(begun).error();
    }
  }
  std::string id = uuid_v4();
  {
    auto map = store.lock();
    (*map)[id] = std::move(entry);
  }
  return id;
}

Result<RawJson> execute_in_transaction(TransactionStore& store, const std::string& id,
                                       const std::string& query) {
  MORVO_TRY(auto entry, find_entry(store, id));
  MORVO_TRY(SqlLease lease, entry->sql()->acquire());
  const SteadyTime start = std::chrono::steady_clock::now();
  auto& tc = lease.as<TransactionConnection>();
  // Running on would commit each statement on its own, outside any
  // transaction, behind the user's back.
  if (tc.server_rollback) return rolled_back(*tc.server_rollback);

  const bool open_before = server_in_transaction(tc);
  SessionState state;
  auto answer = run_statement(tc, query, start, state);
  if (state.broken) {
    tc.server_rollback = answer.ok() ? std::string("the connection was lost") : answer.error_text();
  } else if (!answer.ok() && open_before && !state.in_transaction) {
    tc.server_rollback = answer.error_text();
  } else if (!state.transaction_failed) {
    tc.first_failure.reset();
  } else if (!answer.ok() && !tc.first_failure) {
    tc.first_failure = answer.error_text();
  }
  return answer;
}

Result<RawJson> commit_transaction(TransactionStore& store, const std::string& id) {
  MORVO_TRY(auto entry, find_entry(store, id));
  MORVO_TRY(SqlLease lease, entry->sql()->acquire());
  const SteadyTime start = std::chrono::steady_clock::now();
  auto& tc = lease.as<TransactionConnection>();
  if (tc.server_rollback) {
    finish(store, id, entry, lease);
    return rolled_back(*tc.server_rollback);
  }
  const bool open_before = server_in_transaction(tc);
  const bool failed_before = pg_transaction_failed(tc);
  SessionState state;
  auto answer = run_statement(tc, "COMMIT", start, state);
  if (answer.ok()) {
    finish(store, id, entry, lease);
    // The server ends a failed transaction as a rollback, whatever was asked.
    if (failed_before) return rolled_back(tc.first_failure.value_or("an earlier statement failed"));
    return answer;
  }
  if (state.broken) {
    finish(store, id, entry, lease);  // the outcome is the server's; nothing can be retried
    return answer;
  }
  if (open_before && !state.in_transaction) {
    finish(store, id, entry, lease);
    return rolled_back(answer.error_text());
  }
  return answer;  // still open: COMMIT may be tried again
}

Result<RawJson> rollback_transaction(TransactionStore& store, const std::string& id) {
  MORVO_TRY(auto entry, find_entry(store, id));
  MORVO_TRY(SqlLease lease, entry->sql()->acquire());
  const SteadyTime start = std::chrono::steady_clock::now();
  auto& tc = lease.as<TransactionConnection>();
  if (tc.server_rollback || !server_in_transaction(tc)) {
    finish(store, id, entry, lease);
    return empty_result(start);
  }
  SessionState state;
  auto answer = run_statement(tc, "ROLLBACK", start, state);
  if (answer.ok()) {
    finish(store, id, entry, lease);
    return answer;
  }
  if (state.broken || !state.in_transaction) {
    finish(store, id, entry, lease);  // the server has discarded the work either way
    return empty_result(start);
  }
  return answer;
}

}  // namespace morvo
