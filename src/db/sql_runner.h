// What the SQL statement runners share: the session state they report back,
// so that a pool never hands on a connection a statement left unusable.
//
// The runners themselves live per backend (pg_runner.h, mysql_runner.h,
// sqlite_runner.h). Each pair answers the JSON text of a QueryResult: the
// execute runner the single "rows_affected" row, the row runner the rows.
// `start` is the caller's start instant; execution_time_ms counts from it.
// An optional AbortHandle stops the statement on the server; the runner then
// answers kQueryCancelledText.
#pragma once

#include <string_view>

namespace morvo {

inline constexpr std::string_view kQueryCancelledText = "Query cancelled";

struct SessionState {
  // Lost, left mid-protocol, or a cancel was sent for it (a late cancel could
  // hit the next statement): close it.
  bool broken = false;
  // The server holds a transaction open (begun, or failed and awaiting its
  // end). A transaction's own connection expects this; a pool must not hand
  // such a connection to the next borrower.
  bool in_transaction = false;
  // PostgreSQL only: the open transaction has failed, so a COMMIT will end
  // it as a rollback.
  bool transaction_failed = false;

  bool reusable_in_pool() const { return !broken && !in_transaction; }
};

}  // namespace morvo
