/*
 * Tests the two SQLite statement runners directly, on a fresh in-memory database holding table
 * t(id, v) in each test. run_sqlite_statement answers rows as JSON with columns, rows and
 * row_count. execute_sqlite_statement answers a single rows_affected column. shape() checks
 * execution_time_ms is present and unsigned, then removes it so answers compare as fixed strings;
 * failures become "error: " plus their text. The last test runs each runner on a thread and aborts
 * it through an AbortHandle, then checks the session state and that the handle still works.
 */
#include "db/sqlite_runner.h"

#include <gtest/gtest.h>

#include <thread>

namespace morvo {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

class SqliteRunner : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(sqlite3_open(":memory:", &db_), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(db_, "CREATE TABLE t (id INTEGER PRIMARY KEY, v INTEGER)", nullptr,
                           nullptr, nullptr),
              SQLITE_OK);
  }
  void TearDown() override { sqlite3_close(db_); }

  // No abort handle; the session state is optional.
  Result<RawJson> rows(const std::string& sql, SessionState* state = nullptr) {
    return run_sqlite_statement(db_, sql, Clock::now(), nullptr, state);
  }
  Result<RawJson> execute(const std::string& sql) {
    return execute_sqlite_statement(db_, sql, Clock::now(), nullptr, nullptr);
  }
  static std::string shape(const Result<RawJson>& answer) {
    if (!answer.ok()) return "error: " + answer.error_text();
    Json j = Json::parse(answer->text);
    EXPECT_TRUE(j["execution_time_ms"].is_number_unsigned());
    j.erase("execution_time_ms");
    return dump_compact(j);
  }
  // For example affected(3) is {"columns":["rows_affected"],"rows":[[3]],"row_count":3}, the same
  // shape as a row answer.
  static std::string affected(uint64_t n) {
    return R"({"columns":["rows_affected"],"rows":[[)" + std::to_string(n) +
           R"(]],"row_count":)" + std::to_string(n) + "}";
  }

  sqlite3* db_ = nullptr;
};

// Counts are summed across statements. In the last case t holds v 1 to 5: INSERT gives 1, CREATE
// 0, and DELETE removes 4 and 5 for 2, so 3 in all. RETURNING still yields a count of 1, not rows.
TEST_F(SqliteRunner, ChangeCountsOnlyWhenSomethingChanged) {
  EXPECT_EQ(shape(execute("INSERT INTO t (v) VALUES (1), (2), (3)")), affected(3));
  // DDL leaves SQLite's last change count at 3; it must not be reported.
  EXPECT_EQ(shape(execute("CREATE TABLE u (a)")), affected(0));
  EXPECT_EQ(shape(execute("DROP TABLE u")), affected(0));
  EXPECT_EQ(shape(execute("UPDATE t SET v = v WHERE id = 1")), affected(1));
  EXPECT_EQ(shape(execute("DELETE FROM t WHERE id < 0")), affected(0));
  EXPECT_EQ(shape(execute("INSERT INTO t (v) VALUES (4) RETURNING id")), affected(1));
  EXPECT_EQ(shape(execute("INSERT INTO t (v) VALUES (5); CREATE TABLE w (a); DELETE FROM t "
                          "WHERE v > 3")),
            affected(3));
}

TEST_F(SqliteRunner, RowAnswers) {
  ASSERT_TRUE(execute("INSERT INTO t (v) VALUES (10), (20)").ok());
  // Duplicate column names are kept as they are.
  EXPECT_EQ(shape(rows("SELECT 1 AS a, 2 AS a")),
            R"({"columns":["a","a"],"rows":[[1,2]],"row_count":1})");
  // No matching rows gives empty columns too, not the selected names.
  EXPECT_EQ(shape(rows("SELECT v FROM t WHERE v < 0")), R"({"columns":[],"rows":[],"row_count":0})");
  EXPECT_EQ(shape(rows("PRAGMA user_version = 3")), R"({"columns":[],"rows":[],"row_count":0})");
  EXPECT_EQ(shape(rows("  ")), R"({"columns":[],"rows":[],"row_count":0})");
  // The last statement with result columns answers.
  EXPECT_EQ(shape(rows("SELECT 1 AS first; SELECT v FROM t ORDER BY v; UPDATE t SET v = v + 1")),
            R"({"columns":["v"],"rows":[[10],[20]],"row_count":2})");
  EXPECT_EQ(shape(rows("SELECT sum(v) AS s FROM t -- trailing comment")),
            R"({"columns":["s"],"rows":[[32]],"row_count":1})");
  // A leading comment sends an update to the row runner: it runs and reports nothing.
  EXPECT_EQ(shape(rows("-- note\nUPDATE t SET v = 0")), R"({"columns":[],"rows":[],"row_count":0})");
  // The max of 0 confirms the commented-out-looking update above really ran.
  EXPECT_EQ(shape(rows("SELECT max(v) AS m FROM t")),
            R"({"columns":["m"],"rows":[[0]],"row_count":1})");
}

TEST_F(SqliteRunner, Errors) {
  EXPECT_EQ(shape(rows("SELEC 1")), R"(error: near "SELEC": syntax error)");
  // The first INSERT stays in t, as the count of 1 below shows; statements before a failing one
  // are not undone.
  EXPECT_EQ(shape(execute("INSERT INTO t (v) VALUES (1); INSERT INTO nope VALUES (1)")),
            "error: no such table: nope");
  // Length 27 keeps the zero byte in the string; the whole text is refused, so nothing is deleted.
  EXPECT_EQ(shape(rows(std::string("DELETE FROM t\0 WHERE id = 1", 27))),
            "error: the statement text contains a zero byte");
  EXPECT_EQ(shape(rows("SELECT count(*) AS n FROM t")),
            R"({"columns":["n"],"rows":[[1]],"row_count":1})");
}

TEST_F(SqliteRunner, ReportsTransactionState) {
  SessionState state;
  ASSERT_TRUE(rows("BEGIN", &state).ok());
  EXPECT_TRUE(state.in_transaction);
  // After COMMIT the session counts as fit to go back to a pool.
  ASSERT_TRUE(rows("COMMIT", &state).ok());
  EXPECT_TRUE(state.reusable_in_pool());
}

// The recursive CTE has no bound, so only an interrupt ends it.
constexpr const char* kEndless =
    "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c) SELECT max(x) FROM c";

TEST_F(SqliteRunner, CancelInterruptsAnEndlessQuery) {
  ASSERT_TRUE(execute("INSERT INTO t (v) VALUES (1)").ok());
  // A 300 ms delay aborts a query already running; 0 ms may abort before it starts. Both runners
  // are tried each way.
  for (auto delay : {300ms, 0ms}) {
    for (bool modify : {false, true}) {
      AbortHandle handle;
      Result<RawJson> answer = make_error("not run");
      SessionState state;
      const std::string sql =
          modify ? std::string("UPDATE t SET v = (") + kEndless + ")" : std::string(kEndless);
      std::thread runner([&] {
        answer = modify ? execute_sqlite_statement(db_, sql, Clock::now(), &handle, &state)
                        : run_sqlite_statement(db_, sql, Clock::now(), &handle, &state);
      });
      std::this_thread::sleep_for(delay);
      const auto t0 = Clock::now();
      handle.abort();
      runner.join();
      // Ten real seconds is a generous bound on how quickly the abort must take effect.
      EXPECT_LT(Clock::now() - t0, 10s);
      EXPECT_EQ(answer.ok() ? std::string("ok") : answer.error_text(), "Query cancelled");
      // A cancelled statement leaves no transaction open.
      EXPECT_TRUE(state.reusable_in_pool());
    }
  }
  // Unchanged, and the connection works on (its progress handler is gone).
  EXPECT_EQ(shape(rows("SELECT v FROM t")), R"({"columns":["v"],"rows":[[1]],"row_count":1})");
}

}  // namespace
}  // namespace morvo
