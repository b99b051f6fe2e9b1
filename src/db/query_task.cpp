/*
 * Runs one SQL text for an open connection entry. run_query_task picks the pool: the entry's
 * shared pool, or a one-off pool when a server query names another database. It prepares a MySQL
 * kill callback, leases a connection and hands it to run_sql_text, which casts the connection to
 * its backend's type and picks the runner. The one-off pool is held only by a local shared
 * pointer, so it closes when the call returns.
 */
#include "db/query_task.h"

#include <chrono>

#include "db/mysql_connection.h"
#include "db/pg_runner.h"
#include "db/postgres_connection.h"
#include "db/sqlite_connection.h"
#include "db/sqlite_runner.h"
#include "db/statement_kind.h"

namespace morvo {

namespace {

Error cancelled() { return make_error(std::string(kQueryCancelledText)); }

// A pool for `database` on the entry's server, or the connector's error.
Result<std::shared_ptr<SqlPool>> open_one_off_pool(const ConnectionPool& entry,
                                                  const std::string& database) {
  // A copy of the entry's settings with only the database replaced, so the one-off pool reaches
  // the same server with the same credentials.
  ConnectionConfig config = entry.config();
  config.database = database;
  auto connector = entry.backend() == Backend::Postgres ? postgres_connector(config)
                                                        : mysql_connector(config);
  return SqlPool::create(sql_pool_options(""), std::move(connector));
}

}  // namespace

Result<RawJson> run_sql_text(Backend backend, SqlConnection& conn, std::string_view text,
                             SteadyTime start, AbortHandle* abort, const MysqlKiller& kill_query,
                             SessionState* state) {
  const bool modifying = is_modifying_statement(text);
  switch (backend) {
    case Backend::Postgres: {
      // The static_cast is unchecked: `conn` must really be the connection type that matches
      // `backend`.
      PGconn* raw = static_cast<PostgresConnection&>(conn).raw();
      return modifying ? execute_pg_statement(raw, text, start, abort, state)
                       : run_pg_statement(raw, text, start, abort, state);
    }
    case Backend::MySql: {
      MYSQL* raw = static_cast<MySqlConnection&>(conn).raw();
      return modifying ? execute_mysql_statement(raw, text, start, abort, kill_query, state)
                       : run_mysql_statement(raw, text, start, abort, kill_query, state);
    }
    case Backend::Sqlite:
    case Backend::Csv: {
      sqlite3* raw = static_cast<SqliteConnection&>(conn).raw();
      return modifying ? execute_sqlite_statement(raw, text, start, abort, state)
                       : run_sqlite_statement(raw, text, start, abort, state);
    }
    case Backend::MongoDb:
    case Backend::Redis:
      break;
  }
  // MongoDB and Redis end here, as does any value outside the listed cases.
  return make_error("not an SQL connection");
}

Result<RawJson> run_query_task(const ConnectionPool& entry, const std::string& database,
                               const std::string& query, AbortHandle& abort) {
  // Taken before any pool work, so the reported execution time includes waiting for a connection
  // and any one-off connect.
  const SteadyTime start = std::chrono::steady_clock::now();
  const Backend backend = entry.backend();
  if (backend == Backend::MongoDb) return make_error("Not available yet: MongoDB queries");
  if (backend == Backend::Redis) return make_error("Not available yet: Redis commands");

  const bool server = backend == Backend::Postgres || backend == Backend::MySql;
  std::shared_ptr<SqlPool> pool = entry.sql();
  // SQLite and CSV always use the entry's pool. For a server, an exact string comparison decides,
  // so "Sales" and "sales" count as different databases.
  if (server && database != entry.config().database) {
    // Checking before the connect avoids opening a pool for a task that is already cancelled.
    if (abort.aborted()) return cancelled();
    auto one_off = open_one_off_pool(entry, database);
    // The connect could not be interrupted; a cancel during it wins.
    if (abort.aborted()) return cancelled();
    if (!one_off.ok()) return std::move(one_off).error();
    pool = std::move(one_off).value();
  }
  // Stays empty for every backend but MySQL; run_sql_text passes it only to the MySQL runners.
  MysqlKiller kill_query;
  if (backend == Backend::MySql) {
    const ConnectionConfig& c = entry.config();
    kill_query = make_mysql_killer(MysqlEndpoint{c.host, c.port, c.username, c.password});
  }

  // Declared after `pool`: the lease goes back before a one-off pool closes.
  MORVO_TRY(SqlLease lease, pool->acquire(&abort));
  SessionState state;
  auto answer = run_sql_text(backend, lease.connection(), query, start, &abort, kill_query, &state);
  // A late cancel request could stop the next borrower's statement.
  if (!state.reusable_in_pool() || (server && abort.aborted())) lease.mark_broken();
  return answer;
}

}  // namespace morvo
