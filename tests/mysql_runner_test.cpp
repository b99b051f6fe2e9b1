/*
 * Tests the MySQL statement runners against a live server. run_mysql_statement answers rows, and
 * execute_mysql_statement answers an affected-row count. Both runners drain every result set of a
 * multi-statement text, report transaction and breakage in SessionState, and stop on an
 * AbortHandle using a MysqlKiller. Each test works in a table named after the process id, so
 * concurrent test processes on one server do not collide. Cancellation runs the statement on a
 * helper thread and aborts it from the test thread after a delay.
 */
#include "db/mysql_runner.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <thread>

#include "support/sql_servers.h"

namespace morvo {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

class MysqlRunner : public ::testing::Test {
 protected:
  void SetUp() override {
    MORVO_SERVER_OR_SKIP("MORVO_TEST_MYSQL_PORT");
    conn_ = test::connect_mysql();
    ASSERT_TRUE(conn_);
    table_ = "mysql_runner_" + std::to_string(getpid());
    // Drops first, so a table left by an interrupted run does not fail CREATE.
    test::mysql_exec(conn_.get(), "DROP TABLE IF EXISTS " + table_);
    test::mysql_exec(conn_.get(), "CREATE TABLE " + table_ +
                                      " (id INT AUTO_INCREMENT PRIMARY KEY, v INT) ENGINE=InnoDB");
    // The killer is built from host, port and credentials rather than from conn_, which is busy in
    // the statement while the kill is needed.
    killer_ = make_mysql_killer({"127.0.0.1", test::mysql_test_port(),
                                 test::env("MORVO_TEST_MYSQL_USER").value_or("root"),
                                 test::env("MORVO_TEST_MYSQL_PASSWORD").value_or("")});
  }
  void TearDown() override {
    if (conn_) test::mysql_exec(conn_.get(), "DROP TABLE IF EXISTS " + table_);
  }

  Result<RawJson> rows(const std::string& sql, SessionState* state = nullptr) {
    // Passes the current time as the start and no abort handle; state is optional so tests can
    // observe the session.
    return run_mysql_statement(conn_.get(), sql, Clock::now(), nullptr, killer_, state);
  }
  Result<RawJson> execute(const std::string& sql, SessionState* state = nullptr) {
    return execute_mysql_statement(conn_.get(), sql, Clock::now(), nullptr, killer_, state);
  }
  // Checks that the timing is an unsigned integer, then drops it because it varies, so the rest
  // compares as fixed compact JSON.
  static std::string shape(const Result<RawJson>& answer) {
    if (!answer.ok()) return "error: " + answer.error_text();
    Json j = Json::parse(answer->text);
    EXPECT_TRUE(j["execution_time_ms"].is_number_unsigned());
    j.erase("execution_time_ms");
    return dump_compact(j);
  }

  test::MysqlConn conn_;
  std::string table_;
  MysqlKiller killer_;
};

TEST_F(MysqlRunner, AnswerShapes) {
  EXPECT_EQ(shape(execute("INSERT INTO " + table_ + " (v) VALUES (1), (2)")),
            R"({"columns":["rows_affected"],"rows":[[2]],"row_count":2})");
  // Found rows, not changed rows: setting a row to its own value counts.
  EXPECT_EQ(shape(execute("UPDATE " + table_ + " SET v = 1 WHERE v = 1")),
            R"({"columns":["rows_affected"],"rows":[[1]],"row_count":1})");
  EXPECT_EQ(shape(execute("DELETE FROM " + table_ + " WHERE id < 0")),
            R"({"columns":["rows_affected"],"rows":[[0]],"row_count":0})");
  // RETURNING makes the insert produce a result set, yet execute still answers only the affected
  // count.
  EXPECT_EQ(shape(execute("INSERT INTO " + table_ + " (v) VALUES (3) RETURNING id")),
            R"({"columns":["rows_affected"],"rows":[[1]],"row_count":1})");
  // Duplicate column names are kept in order, not merged.
  EXPECT_EQ(shape(rows("SELECT 1 AS a, 2 AS a")),
            R"({"columns":["a","a"],"rows":[[1,2]],"row_count":1})");
  // An empty result reports no columns, the same shape as a statement with no result, such as SET.
  EXPECT_EQ(shape(rows("SELECT v FROM " + table_ + " WHERE v < 0")),
            R"({"columns":[],"rows":[],"row_count":0})");
  EXPECT_EQ(shape(rows("SET @x = 1")), R"({"columns":[],"rows":[],"row_count":0})");
  // Only the start of the server's message is compared.
  EXPECT_EQ(shape(rows("SELEC 1")).substr(0, 40), "error: You have an error in your SQL syn");
}

TEST_F(MysqlRunner, EveryResultSetIsDrained) {
  test::mysql_exec(conn_.get(), "DROP PROCEDURE IF EXISTS " + table_ + "_p");
  test::mysql_exec(conn_.get(), "CREATE PROCEDURE " + table_ +
                                    "_p() BEGIN SELECT 1 AS a; SELECT 2 AS b, 3 AS c; END");
  // The answer is the last result set that has columns: the procedure's second SELECT here, and
  // below the b column, since DO yields none.
  EXPECT_EQ(shape(rows("CALL " + table_ + "_p()")),
            R"({"columns":["b","c"],"rows":[[2,3]],"row_count":1})");
  EXPECT_EQ(shape(rows("SELECT 1 AS a; SELECT 'x' AS b; DO 1")),
            R"({"columns":["b"],"rows":[["x"]],"row_count":1})");
  // The count covers every statement, not only the last: the update alone touches the table's
  // single row, yet 3 is answered.
  EXPECT_EQ(shape(execute("INSERT INTO " + table_ + " (v) VALUES (1); SELECT 1; UPDATE " +
                          table_ + " SET v = 5")),
            R"({"columns":["rows_affected"],"rows":[[3]],"row_count":3})");
  // A failure in the middle stops the rest and leaves the connection in sync.
  SessionState state;
  // The message quotes the missing table together with its database name, so only its start is
  // fixed.
  EXPECT_EQ(shape(rows("SELECT 1; SELECT * FROM nope; SELECT 3", &state)).substr(0, 20),
            "error: Table 'morvo_");
  // The error leaves nothing pending on the connection, so the session stays reusable and the
  // reads below succeed on conn_.
  EXPECT_TRUE(state.reusable_in_pool());
  for (int i = 0; i < 3; ++i) {
    // One row, from the insert above. The read is repeated three times to show no stale result set
    // is read in place of the fresh one.
    EXPECT_EQ(shape(rows("SELECT COUNT(*) AS n FROM " + table_)),
              R"({"columns":["n"],"rows":[[1]],"row_count":1})");
  }
  test::mysql_exec(conn_.get(), "DROP PROCEDURE " + table_ + "_p");
}

TEST_F(MysqlRunner, ReportsTransactionState) {
  SessionState state;
  // BEGIN sets in_transaction and makes the session unfit for the pool until COMMIT ends it.
  ASSERT_TRUE(rows("BEGIN", &state).ok());
  EXPECT_TRUE(state.in_transaction);
  EXPECT_FALSE(state.reusable_in_pool());
  ASSERT_TRUE(rows("COMMIT", &state).ok());
  EXPECT_TRUE(state.reusable_in_pool());
}

// The answer starts as an error, so a runner that never assigns is visible. after_abort spans from
// abort() until the runner thread has joined.
struct Cancelled {
  Result<RawJson> answer = make_error("not run");
  SessionState state;
  Clock::duration after_abort{};
};

Cancelled cancel_after(MYSQL* conn, const MysqlKiller& killer, const std::string& sql,
                       bool execute, Clock::duration delay) {
  Cancelled c;
  AbortHandle handle;
  // The lambda captures c and handle by reference; the join below keeps both alive until the
  // thread ends.
  std::thread runner([&] {
    c.answer = execute
                   ? execute_mysql_statement(conn, sql, Clock::now(), &handle, killer, &c.state)
                   : run_mysql_statement(conn, sql, Clock::now(), &handle, killer, &c.state);
  });
  std::this_thread::sleep_for(delay);
  const auto t0 = Clock::now();
  handle.abort();
  runner.join();
  c.after_abort = Clock::now() - t0;
  return c;
}

TEST_F(MysqlRunner, CancelKillsTheStatementOnTheServer) {
  const Cancelled c = cancel_after(conn_.get(), killer_, "SELECT SLEEP(30)", false, 500ms);
  EXPECT_EQ(c.answer.ok() ? std::string("ok") : c.answer.error_text(), "Query cancelled");
  EXPECT_LT(c.after_abort, 10s);
  // A statement killed mid-flight leaves the session broken.
  EXPECT_TRUE(c.state.broken);
  // Only this session's thread: other tests sleep on the same server meanwhile.
  auto other = test::connect_mysql();
  // The check is keyed on this connection's thread id and read through a separate connection.
  EXPECT_EQ(test::mysql_scalar(other.get(), "SELECT COUNT(*) FROM information_schema.PROCESSLIST "
                                            "WHERE INFO = 'SELECT SLEEP(30)' AND ID = " +
                                                std::to_string(mysql_thread_id(conn_.get()))),
            "0");
}

TEST_F(MysqlRunner, CancelledUpdateLeavesTheRowUnchanged) {
  test::mysql_exec(conn_.get(), "INSERT INTO " + table_ + " (v) VALUES (1)");
  // SLEEP runs in the WHERE clause before any row changes, so killing it after 300 ms must leave v
  // at 1.
  const Cancelled c = cancel_after(conn_.get(), killer_,
                                   "UPDATE " + table_ + " SET v = 2 WHERE SLEEP(30) >= 0", true,
                                   300ms);
  EXPECT_EQ(c.answer.ok() ? std::string("ok") : c.answer.error_text(), "Query cancelled");
  EXPECT_LT(c.after_abort, 10s);
  auto other = test::connect_mysql();
  EXPECT_EQ(test::mysql_scalar(other.get(), "SELECT v FROM " + table_), "1");
}

TEST_F(MysqlRunner, AbortBeforeTheStatementStartsIsNotLost) {
  // Aborts that race the statement's start: the repeated KILL still stops it.
  for (auto delay : {0ms, 1ms, 2ms, 5ms, 10ms}) {
    // A fresh connection for each delay, since a cancelled one is left broken.
    auto conn = test::connect_mysql();
    const Cancelled c = cancel_after(conn.get(), killer_, "SELECT SLEEP(30)", false, delay);
    EXPECT_EQ(c.answer.ok() ? std::string("ok") : c.answer.error_text(), "Query cancelled");
    EXPECT_LT(c.after_abort, 10s);
  }
}

}  // namespace
}  // namespace morvo
