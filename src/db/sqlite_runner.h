// The SQLite statement runners over a raw sqlite3 connection (SQLite files,
// CSV sources and the demo database alike).
//
// A text holding several statements runs them in order; the first failure
// stops the rest (what ran before it stays done unless a transaction undoes
// it). The execute runner adds up the change count of every statement that
// changed something (the count SQLite keeps is not reset by statements that
// change nothing, such as DDL, so it is only taken when the total moved);
// the row runner answers the rows of the last statement that has result
// columns, written while they are stepped (execution_time_ms therefore
// includes writing them). A text holding a zero byte is refused.
//
// Cancellation interrupts the statement (sqlite3_interrupt, backed by a
// progress handler so an abort just before a step is not lost); the
// connection stays usable. `db` must be used by no one else during the
// call; the runner installs and removes its own progress handler.
#pragma once

#include <string_view>

#include <sqlite3.h>

#include "db/result_writer.h"
#include "db/sql_runner.h"
#include "lib/result.h"
#include "lib/task.h"

namespace morvo {

Result<RawJson> execute_sqlite_statement(sqlite3* db, std::string_view text, SteadyTime start,
                                         AbortHandle* abort, SessionState* state);

Result<RawJson> run_sqlite_statement(sqlite3* db, std::string_view text, SteadyTime start,
                                     AbortHandle* abort, SessionState* state);

}  // namespace morvo
