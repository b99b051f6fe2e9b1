/*
 * Tests the PostgreSQL statement runners against a live server. run_pg_statement answers the last
 * result that has columns, and execute_pg_statement answers the total affected rows. Both report
 * transaction, failure and breakage through SessionState, and both stop on an AbortHandle. Tests
 * use a table named after the process id, so concurrent runs do not clash. Cancellation is driven
 * either directly from a helper thread or through run_abortable, which answers the abort message
 * while its task keeps running.
 */
#include "db/pg_runner.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include "support/sql_servers.h"

namespace morvo {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

class PgRunner : public ::testing::Test {
 protected:
  void SetUp() override {
    MORVO_SERVER_OR_SKIP("MORVO_TEST_PG_PORT");
    conn_ = test::connect_pg();
    ASSERT_TRUE(conn_);
    table_ = "pg_runner_" + std::to_string(getpid());
    // Drops first, so a table left by an interrupted run does not fail CREATE.
    test::pg_exec(conn_.get(), "DROP TABLE IF EXISTS " + table_);
    test::pg_exec(conn_.get(), "CREATE TABLE " + table_ + " (id serial PRIMARY KEY, v int)");
  }
  void TearDown() override {
    if (conn_) test::pg_exec(conn_.get(), "DROP TABLE IF EXISTS " + table_);
  }

  Result<RawJson> rows(const std::string& sql, SessionState* state = nullptr) {
    // No abort handle; unlike the MySQL runner, no killer is passed.
    return run_pg_statement(conn_.get(), sql, Clock::now(), nullptr, state);
  }
  Result<RawJson> execute(const std::string& sql, SessionState* state = nullptr) {
    return execute_pg_statement(conn_.get(), sql, Clock::now(), nullptr, state);
  }
  // The answer without its timing, which varies.
  static std::string shape(const Result<RawJson>& answer) {
    if (!answer.ok()) return "error: " + answer.error_text();
    Json j = Json::parse(answer->text);
    EXPECT_TRUE(j["execution_time_ms"].is_number_unsigned());
    j.erase("execution_time_ms");
    return dump_compact(j);
  }

  test::PgConn conn_;
  std::string table_;
};

TEST_F(PgRunner, AnswerShapes) {
  // RETURNING still yields only the affected count under execute.
  EXPECT_EQ(shape(execute("INSERT INTO " + table_ + " (v) VALUES (1) RETURNING id")),
            R"({"columns":["rows_affected"],"rows":[[1]],"row_count":1})");
  EXPECT_EQ(shape(execute("INSERT INTO " + table_ + " (v) VALUES (2), (3)")),
            R"({"columns":["rows_affected"],"rows":[[2]],"row_count":2})");
  EXPECT_EQ(shape(execute("UPDATE " + table_ + " SET v = 0 WHERE id < 0")),
            R"({"columns":["rows_affected"],"rows":[[0]],"row_count":0})");
  // A statement without a row count, such as CREATE INDEX, reports 0.
  EXPECT_EQ(shape(execute("CREATE INDEX ON " + table_ + " (v)")),
            R"({"columns":["rows_affected"],"rows":[[0]],"row_count":0})");
  // Quoted identifiers keep their case, as column B shows.
  EXPECT_EQ(shape(rows("SELECT 1 AS a, 2 AS a, 'x' AS \"B\"")),
            R"({"columns":["a","a","B"],"rows":[[1,2,"x"]],"row_count":1})");
  EXPECT_EQ(shape(rows("SELECT v FROM " + table_ + " WHERE v < 0")),
            R"({"columns":[],"rows":[],"row_count":0})");
  EXPECT_EQ(shape(rows("SELECT v FROM " + table_ + " ORDER BY v")),
            R"({"columns":["v"],"rows":[[1],[2],[3]],"row_count":3})");
  // A SET, an empty text, a comment-only text and a transaction pair all give the empty shape
  // rather than an error.
  for (const char* empty : {"SET search_path TO public", "", "-- only", "BEGIN; COMMIT"}) {
    EXPECT_EQ(shape(rows(empty)), R"({"columns":[],"rows":[],"row_count":0})") << empty;
  }
  // A leading comment sends an update to the row runner: it runs, and nothing is reported.
  EXPECT_EQ(shape(rows("-- note\nUPDATE " + table_ + " SET v = v + 10")),
            R"({"columns":[],"rows":[],"row_count":0})");
  // 1, 2 and 3 plus 10 on each of the three rows gives 36, so the update did run.
  EXPECT_EQ(test::pg_scalar(conn_.get(), "SELECT sum(v) FROM " + table_), "36");
}

TEST_F(PgRunner, SeveralStatementsInOneText) {
  // 3 is the sum over both inserts, 1 and 2.
  EXPECT_EQ(shape(execute("INSERT INTO " + table_ + " (v) VALUES (1); INSERT INTO " + table_ +
                          " (v) VALUES (2), (3)")),
            R"({"columns":["rows_affected"],"rows":[[3]],"row_count":3})");
  // Only the count result reaches the answer: the first SELECT is superseded, and the trailing SET
  // returns no rows.
  EXPECT_EQ(shape(rows("SELECT 1 AS first; SELECT count(*) AS n FROM " + table_ + "; SET x.y = 1")),
            R"({"columns":["n"],"rows":[[3]],"row_count":1})");
  // One implicit transaction: a failure undoes the statements before it.
  EXPECT_EQ(shape(execute("INSERT INTO " + table_ + " (v) VALUES (4); INSERT INTO nope VALUES (1)")),
            R"(error: relation "nope" does not exist)");
  // Still the 3 rows from this test's first batch; the failed batch added none.
  EXPECT_EQ(test::pg_scalar(conn_.get(), "SELECT count(*) FROM " + table_), "3");
}

TEST_F(PgRunner, ErrorsAreTheServersPrimaryMessage) {
  SessionState state;
  // A syntax error outside a transaction leaves the session reusable.
  EXPECT_EQ(shape(rows("SELEC 1", &state)), R"(error: syntax error at or near "SELEC")");
  EXPECT_TRUE(state.reusable_in_pool());
  EXPECT_EQ(shape(rows("SELECT 1/0")), "error: division by zero");
  // The explicit length 23 keeps the zero byte and the text after it in the string. The runner
  // refuses the whole text instead of running a shortened one.
  EXPECT_EQ(shape(rows(std::string("SELECT 1\0; DROP TABLE x", 23))),
            "error: the statement text contains a zero byte");
}

TEST_F(PgRunner, ReportsTransactionState) {
  SessionState state;
  ASSERT_TRUE(rows("BEGIN", &state).ok());
  EXPECT_TRUE(state.in_transaction);
  EXPECT_FALSE(state.transaction_failed);
  EXPECT_FALSE(state.broken);
  EXPECT_FALSE(state.reusable_in_pool());
  // A failure after BEGIN marks the transaction failed but not ended; the server refuses further
  // statements until ROLLBACK.
  EXPECT_FALSE(rows("SELECT 1/0", &state).ok());
  EXPECT_TRUE(state.in_transaction);  // failed, awaiting its end
  EXPECT_TRUE(state.transaction_failed);
  EXPECT_EQ(shape(rows("SELECT 1")),
            "error: current transaction is aborted, commands ignored until end of transaction "
            "block");
  ASSERT_TRUE(rows("ROLLBACK", &state).ok());
  EXPECT_TRUE(state.reusable_in_pool());
  EXPECT_FALSE(state.transaction_failed);
}

TEST_F(PgRunner, CopyNeverLeavesTheConnectionInCopyMode) {
  SessionState state;
  // Both COPY directions are refused, and the session stays reusable afterwards.
  EXPECT_EQ(shape(rows("COPY " + table_ + " FROM STDIN", &state)),
            "error: COPY FROM STDIN is not supported");
  EXPECT_TRUE(state.reusable_in_pool());
  test::pg_exec(conn_.get(), "INSERT INTO " + table_ + " (v) SELECT generate_series(1, 5000)");
  EXPECT_EQ(shape(rows("COPY " + table_ + " TO STDOUT", &state)),
            "error: COPY TO STDOUT is not supported");
  EXPECT_TRUE(state.reusable_in_pool());
  // The count after a refused COPY TO shows the connection still answers normally.
  EXPECT_EQ(shape(rows("SELECT count(*) AS n FROM " + table_)),
            R"({"columns":["n"],"rows":[[5000]],"row_count":1})");
}

TEST(PgRunnerTls, LargeResultOverTls) {
  MORVO_SERVER_OR_SKIP("MORVO_TEST_PG_TLS_PORT");
  // Connects on the TLS port in require mode; PQsslInUse confirms the session is encrypted.
  auto conn = test::connect_pg("MORVO_TEST_PG_TLS_PORT", "require");
  ASSERT_TRUE(conn);
  ASSERT_EQ(PQsslInUse(conn.get()), 1);
  auto answer = run_pg_statement(conn.get(),
                                 "SELECT x, repeat('v', x % 300) AS pad FROM generate_series(1, "
                                 "50000) x",
                                 Clock::now(), nullptr, nullptr);
  ASSERT_TRUE(answer.ok()) << answer.error_text();
  const Json j = Json::parse(answer->text);
  EXPECT_EQ(j["row_count"], 50000);
  // The last row's x is 50000, and row index 298 has x 299, so its pad is 299 characters long.
  EXPECT_EQ(j["rows"][49999][0], 50000);
  EXPECT_EQ(j["rows"][298][1].get<std::string>().size(), 299u);
}

// Runs `sql` on a thread, aborts it after `delay`, and answers the runner's
// answer and how long it took to return after the abort.
struct Cancelled {
  Result<RawJson> answer = make_error("not run");
  SessionState state;
  Clock::duration after_abort{};
};

Cancelled cancel_after(PGconn* conn, const std::string& sql, bool execute,
                       Clock::duration delay) {
  Cancelled c;
  AbortHandle handle;
  // The lambda captures c and handle by reference; the join below keeps both alive until the
  // thread ends.
  std::thread runner([&] {
    c.answer = execute ? execute_pg_statement(conn, sql, Clock::now(), &handle, &c.state)
                       : run_pg_statement(conn, sql, Clock::now(), &handle, &c.state);
  });
  std::this_thread::sleep_for(delay);
  const auto t0 = Clock::now();
  handle.abort();
  runner.join();
  c.after_abort = Clock::now() - t0;
  return c;
}

TEST_F(PgRunner, CancelStopsTheStatementOnTheServer) {
  const Cancelled c = cancel_after(conn_.get(), "SELECT pg_sleep(30)", false, 500ms);
  EXPECT_EQ(c.answer.ok() ? std::string("ok") : c.answer.error_text(), "Query cancelled");
  EXPECT_LT(c.after_abort, 10s);  // the runner returns once the server stopped
  // A statement cancelled mid-flight leaves the session broken, unfit to return to the pool.
  EXPECT_TRUE(c.state.broken);
  // Only this session's backend: other tests sleep on the same server meanwhile.
  auto other = test::connect_pg();
  // The check is keyed on this connection's backend pid and read through a separate connection.
  EXPECT_EQ(test::pg_scalar(other.get(), "SELECT count(*) FROM pg_stat_activity WHERE state = "
                                         "'active' AND pid = " +
                                             std::to_string(PQbackendPID(conn_.get()))),
            "0");
}

TEST_F(PgRunner, CancelledUpdateLeavesTheRowUnchanged) {
  test::pg_exec(conn_.get(), "INSERT INTO " + table_ + " (v) VALUES (1)");
  // pg_sleep runs in the WHERE clause before any row changes, so a cancel after 300 ms must leave
  // v at 1.
  const Cancelled c = cancel_after(
      conn_.get(), "UPDATE " + table_ + " SET v = 2 WHERE pg_sleep(30) IS NOT NULL", true, 300ms);
  EXPECT_EQ(c.answer.ok() ? std::string("ok") : c.answer.error_text(), "Query cancelled");
  auto other = test::connect_pg();
  EXPECT_EQ(test::pg_scalar(other.get(), "SELECT v FROM " + table_), "1");
}

TEST_F(PgRunner, AbortBeforeTheStatementStartsIsNotLost) {
  // Aborting right away races the cancel request against the query itself;
  // the repeated cancel still stops it.
  for (auto delay : {0ms, 1ms, 2ms, 5ms, 10ms}) {
    // A fresh connection for each delay, since a cancelled one is left broken.
    auto conn = test::connect_pg();
    const Cancelled c = cancel_after(conn.get(), "SELECT pg_sleep(30)", false, delay);
    EXPECT_EQ(c.answer.ok() ? std::string("ok") : c.answer.error_text(), "Query cancelled");
    EXPECT_LT(c.after_abort, 10s);
  }
  // A handle aborted before the call makes the runner answer the cancel at once, and conn_ remains
  // usable afterwards.
  AbortHandle aborted;
  aborted.abort();
  SessionState state;
  auto answer = run_pg_statement(conn_.get(), "SELECT 1", Clock::now(), &aborted, &state);
  EXPECT_EQ(answer.ok() ? std::string("ok") : answer.error_text(), "Query cancelled");
  EXPECT_FALSE(state.broken);  // nothing was sent
}

TEST_F(PgRunner, CancelAnswersAtOnceThroughRunAbortable) {
  // Shared pointers keep the handle and the flag alive for the canceller thread and the task,
  // which can outlast this call's answer.
  auto handle = std::make_shared<AbortHandle>();
  auto task_done = std::make_shared<std::atomic<bool>>(false);
  PGconn* conn = conn_.get();
  std::thread canceller([handle] {
    std::this_thread::sleep_for(500ms);
    handle->abort();
  });
  const auto start = Clock::now();
  // run_abortable answers the given message as soon as the handle aborts, without waiting for the
  // task to return.
  auto answer = run_abortable<RawJson>(
      Runtime::global(), handle,
      [conn, start, task_done](AbortHandle& h) {
        auto r = run_pg_statement(conn, "SELECT pg_sleep(30)", start, &h, nullptr);
        task_done->store(true);
        return r;
      },
      "Query cancelled");
  const auto took = Clock::now() - start;
  canceller.join();
  EXPECT_EQ(answer.ok() ? std::string("ok") : answer.error_text(), "Query cancelled");
  EXPECT_LT(took, 10s);  // well before the statement would end
  // The task goes on until the server has stopped the statement.
  for (int i = 0; i < 300 && !task_done->load(); ++i) std::this_thread::sleep_for(10ms);
  EXPECT_TRUE(task_done->load());
}

}  // namespace
}  // namespace morvo
