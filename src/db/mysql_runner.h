// The MySQL statement runners over a raw Connector/C connection.
//
// The text goes to the server unchanged (text protocol). A text holding
// several statements runs them in order when the connection was opened with
// CLIENT_MULTI_STATEMENTS (the server refuses it otherwise); the first
// failure stops the rest. Every result set is read to its end, so the
// connection never answers "Commands out of sync" afterwards. The execute
// runner counts the affected rows of all statements; the row runner answers
// the rows of the last statement that returned a result set.
//
// Cancellation: the abort hook calls `kill_query` with the connection's
// thread id on a thread of its own (KILL QUERY from a helper connection),
// repeating it until the statement has ended; the connection is then
// reported broken. `conn` must be used by no one else during the call.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include <mysql.h>

#include "db/result_writer.h"
#include "db/sql_runner.h"
#include "lib/result.h"
#include "lib/task.h"

namespace morvo {

// Stops whatever statement the server thread `thread_id` runs. Called off
// the runner's thread, possibly several times; must not block for long.
using MysqlKiller = std::function<void(unsigned long thread_id)>;

// Where a helper connection for KILL QUERY goes: the same server, user and
// password as the statement's connection (for a tunnelled connection, the
// tunnel's local end).
struct MysqlEndpoint {
  std::string host;
  unsigned int port = 3306;
  std::string user;
  std::string password;
};

// A killer that opens a short-lived helper connection (TLS when offered, 5-
// second timeouts) for every KILL QUERY.
MysqlKiller make_mysql_killer(MysqlEndpoint endpoint);

Result<RawJson> execute_mysql_statement(MYSQL* conn, std::string_view text, SteadyTime start,
                                        AbortHandle* abort, const MysqlKiller& kill_query,
                                        SessionState* state);

Result<RawJson> run_mysql_statement(MYSQL* conn, std::string_view text, SteadyTime start,
                                    AbortHandle* abort, const MysqlKiller& kill_query,
                                    SessionState* state);

}  // namespace morvo
