/*
 * Both SQLite runners go through one Exchange. It walks the text statement by statement, adds up
 * change counts and, in row mode, refills the writer for each statement that has result columns.
 * An abort sets `flag_` and interrupts the connection, and a progress handler polls that same
 * flag. Each public runner takes the elapsed time and reports the session state before checking
 * for cancellation and then the outcome.
 */
#include "db/sqlite_runner.h"

#include <atomic>
#include <limits>
#include <optional>
#include <string>

#include "db/sqlite_values.h"

namespace morvo {

namespace {

// Virtual-machine steps between two looks at the abort flag.
constexpr int kProgressSteps = 1000;

// A nonzero answer makes SQLite stop the running statement as interrupted.
int stop_when_flagged(void* flag) {
  return static_cast<std::atomic<bool>*>(flag)->load(std::memory_order_relaxed) ? 1 : 0;
}

struct StmtDeleter {
  void operator()(sqlite3_stmt* s) const { sqlite3_finalize(s); }
};
using StmtPtr = std::unique_ptr<sqlite3_stmt, StmtDeleter>;

enum class Mode { kCount, kRows };

class Exchange {
 public:
  Exchange(sqlite3* db, AbortHandle* abort) : db_(db), abort_(abort) {}

  // Runs every statement of the text. In kRows mode the rows of the last
  // statement with result columns end up in `writer`; `count` sums changes.
  Result<Unit> run(std::string_view text, Mode mode, QueryResultWriter& writer, uint64_t& count) {
    if (text.find('\0') != std::string_view::npos) {
      return make_error("the statement text contains a zero byte");
    }
    // sqlite3_prepare_v2 takes the length as an int, so a longer text cannot be handed to it.
    if (text.size() > static_cast<size_t>(std::numeric_limits<int>::max())) {
      return make_error("the statement text is too long");
    }
    // When the scope is not armed, no statement runs and the answer is the cancel text.
    InterruptScope scope(abort_, [this] {
      flag_.store(true, std::memory_order_relaxed);
      sqlite3_interrupt(db_);
    });
    if (!scope.armed()) return make_error(std::string(kQueryCancelledText));
    // sqlite3_interrupt alone can miss an abort that lands just before a step, so the flag is also
    // checked every 1000 virtual-machine steps.
    if (abort_ != nullptr) sqlite3_progress_handler(db_, kProgressSteps, stop_when_flagged, &flag_);
    auto outcome = run_all(text, mode, writer, count);
    // The handler is removed here because it points at this Exchange's `flag_`, which must not
    // stay installed on the connection after the call.
    if (abort_ != nullptr) sqlite3_progress_handler(db_, 0, nullptr, nullptr);
    return outcome;
  }

  void report(SessionState* state) const {
    if (state == nullptr) return;
    state->broken = false;
    // Autocommit off means the server still holds a transaction open, for example after a BEGIN.
    // An interrupt does not break the connection, so it stays reusable.
    state->in_transaction = sqlite3_get_autocommit(db_) == 0;
  }

  bool cancelled() const { return abort_ != nullptr && abort_->aborted(); }

 private:
  Result<Unit> run_all(std::string_view text, Mode mode, QueryResultWriter& writer,
                       uint64_t& count) {
    const char* next = text.data();
    const char* const end = text.data() + text.size();
    while (next < end) {
      sqlite3_stmt* raw = nullptr;
      const char* tail = nullptr;
      if (sqlite3_prepare_v2(db_, next, static_cast<int>(end - next), &raw, &tail) != SQLITE_OK) {
        return make_error(sqlite3_errmsg(db_));
      }
      StmtPtr stmt(raw);
      // A tail that does not advance means no progress was made, so the loop stops rather than
      // spinning.
      if (tail == nullptr || tail <= next) break;
      next = tail;
      if (!stmt) continue;  // only white space or a comment
      const bool has_columns = sqlite3_column_count(stmt.get()) > 0;
      const bool keep_rows = mode == Mode::kRows && has_columns;
      if (keep_rows) {
        // Each statement with columns discards the rows kept so far. "SELECT 1; SELECT 2" answers
        // only the row of the second statement.
        writer.reset();
        add_sqlite_columns(stmt.get(), writer);
      }
      const sqlite3_int64 before = sqlite3_total_changes64(db_);
      for (;;) {
        const int rc = sqlite3_step(stmt.get());
        if (rc == SQLITE_ROW) {
          if (keep_rows) append_sqlite_row(stmt.get(), writer);
          continue;
        }
        if (rc == SQLITE_DONE) break;
        return make_error(sqlite3_errmsg(db_));
      }
      // sqlite3_changes64 keeps the count of the last changing statement. After an INSERT of 3
      // rows and then a CREATE TABLE, it still says 3, but the total has not moved, so the sum
      // stays 3.
      if (sqlite3_total_changes64(db_) != before) {
        count += static_cast<uint64_t>(sqlite3_changes64(db_));
      }
    }
    return Unit{};
  }

  sqlite3* db_;
  AbortHandle* abort_;
  std::atomic<bool> flag_{false};
};

}  // namespace

Result<RawJson> execute_sqlite_statement(sqlite3* db, std::string_view text, SteadyTime start,
                                         AbortHandle* abort, SessionState* state) {
  Exchange exchange(db, abort);
  QueryResultWriter unused;
  uint64_t count = 0;
  auto outcome = exchange.run(text, Mode::kCount, unused, count);
  const uint64_t ms = elapsed_ms(start);
  exchange.report(state);
  // Cancellation is checked first, so an interrupted statement answers the cancel text instead of
  // its interrupt error.
  if (exchange.cancelled()) return make_error(std::string(kQueryCancelledText));
  if (!outcome.ok()) return std::move(outcome).error();
  return rows_affected_json(count, ms);
}

Result<RawJson> run_sqlite_statement(sqlite3* db, std::string_view text, SteadyTime start,
                                     AbortHandle* abort, SessionState* state) {
  Exchange exchange(db, abort);
  QueryResultWriter writer;
  uint64_t count = 0;
  auto outcome = exchange.run(text, Mode::kRows, writer, count);
  const uint64_t ms = elapsed_ms(start);
  exchange.report(state);
  if (exchange.cancelled()) return make_error(std::string(kQueryCancelledText));
  if (!outcome.ok()) return std::move(outcome).error();
  return writer.finish(ms);
}

}  // namespace morvo
