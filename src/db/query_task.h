// The query task: the body that execute_query runs as a cancellable task,
// and the dispatch of one SQL text to its backend's runner (also used by
// explicit transactions).
//
// A PostgreSQL or MySQL query whose `database` differs byte for byte from
// the entry's saved database runs on a one-off pool opened for it (same
// host, port, user and password; dropped once the statement has answered;
// a refused connect answers the driver's text with no prefix). SQLite and
// CSV ignore `database`. MongoDB and Redis texts are not run yet.
//
// Cancellation (the task's AbortHandle): a wait for a pooled connection ends
// at once, and a running statement is stopped on the server by its runner.
// A PostgreSQL or MySQL connection on which a cancel was fired is closed,
// never returned to the pool; so is any connection a statement left unfit
// for the next borrower (lost, mid-protocol, inside a transaction). A
// one-off connect cannot be interrupted: it ends on its own (bounded by its
// connect timeout) and the statement then does not run.
#pragma once

#include <string>
#include <string_view>

#include "db/connection_pool.h"
#include "db/mysql_runner.h"
#include "db/result_writer.h"
#include "db/sql_runner.h"
#include "lib/result.h"
#include "lib/task.h"

namespace morvo {

// Runs `query` on the entry copy; answers the QueryResult's JSON text or an
// error text. `abort` belongs to the task running this call.
Result<RawJson> run_query_task(const ConnectionPool& entry, const std::string& database,
                               const std::string& query, AbortHandle& abort);

// Runs `text` on `conn`, an open connection of `backend` (Postgres, MySql,
// Sqlite or Csv): the execute runner when is_modifying_statement holds,
// else the row runner. `kill_query` is only used by MySQL when `abort` fires.
Result<RawJson> run_sql_text(Backend backend, SqlConnection& conn, std::string_view text,
                             SteadyTime start, AbortHandle* abort, const MysqlKiller& kill_query,
                             SessionState* state);

}  // namespace morvo
