// The PostgreSQL statement runners over a raw libpq connection.
//
// The text goes to the server unchanged through the simple-query protocol,
// so a text may hold several statements; they run in order (in one implicit
// transaction unless the text has its own BEGIN/COMMIT) and the first
// failure stops the rest. The execute runner counts the affected rows of
// all statements; the row runner answers the rows of the last statement
// that returned a result set. A text holding a zero byte is refused (libpq
// would cut it there and run only the first part).
//
// COPY to or from the client is not supported: COPY FROM STDIN is ended at
// once and COPY TO STDOUT drained, and both answer an error, so the
// connection is never left in copy mode. An error answers the server's
// primary message, one line.
//
// Cancellation sends a cancel request through the connection's own host and
// port (PQcancel), repeated until the statement has ended; the connection is
// then reported broken. `conn` must be in blocking mode, idle, and used by
// no one else during the call.
#pragma once

#include <string_view>

#include <libpq-fe.h>

#include "db/result_writer.h"
#include "db/sql_runner.h"
#include "lib/result.h"
#include "lib/task.h"

namespace morvo {

Result<RawJson> execute_pg_statement(PGconn* conn, std::string_view text, SteadyTime start,
                                     AbortHandle* abort, SessionState* state);

Result<RawJson> run_pg_statement(PGconn* conn, std::string_view text, SteadyTime start,
                                 AbortHandle* abort, SessionState* state);

// The one-line message of a failed result, or of the connection when
// `result` is null: the server's primary message where there is one, else
// the first line of libpq's text.
std::string pg_error_message(const PGconn* conn, const PGresult* result);

}  // namespace morvo
