// execute_query and cancel_query through `morvo --stdio` against the real
// servers, the demo database and SQLite files.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <thread>

#include "db/connection_pool.h"
#include "support/command_call.h"
#include "support/sql_servers.h"
#include "support/stdio_client.h"

namespace morvo {
namespace {

using namespace std::chrono_literals;
using nlohmann::ordered_json;
using testing::config_json;
using testing::mysql_config;
using testing::pg_config;
using Clock = std::chrono::steady_clock;

// Polls `condition` for up to ten seconds (the machine may be busy).
bool eventually(const std::function<bool()>& condition) {
  // The condition is always checked at least once. After the deadline passes, one last check
  // decides, with polling every 20 ms.
  const auto deadline = Clock::now() + 10s;
  while (!condition()) {
    if (Clock::now() > deadline) return false;
    std::this_thread::sleep_for(20ms);
  }
  return true;
}

class QueryCommands : public ::testing::Test {
 protected:
  std::string connect(const Json& config) {
    // Returns the connection id from "ok", or an empty string after recording a failure.
    auto answer = client_.call("connect", {{"config", config}});
    EXPECT_TRUE(answer.contains("ok")) << answer.dump();
    return answer.value("ok", "");
  }
  std::string connect_demo() {
    auto answer = client_.call("connect_demo");
    EXPECT_TRUE(answer.contains("ok")) << answer.dump();
    // connect_demo answers with an array, and its first element is the connection id.
    return answer.contains("ok") ? answer["ok"][0].get<std::string>() : "";
  }
  ordered_json query_args(const std::string& id, const std::string& sql, const std::string& db,
                          const std::string& query_id = "q") {
    // queryId defaults to "q". Cancellable or overlapping queries pass their own ids so that
    // cancel_query can name them.
    return {{"connectionId", id}, {"database", db}, {"query", sql}, {"queryId", query_id}};
  }
  // The answer without its timing, or "ERR " and the error text.
  std::string query(const std::string& id, const std::string& sql, const std::string& db = "") {
    auto answer = client_.call("execute_query", query_args(id, sql, db));
    if (answer.contains("err")) return "ERR " + answer["err"].get<std::string>();
    ordered_json result = answer["ok"];
    // The execution time changes from run to run. It is only checked to be an unsigned number and
    // then removed before the answer is compared as text.
    EXPECT_TRUE(result["execution_time_ms"].is_number_unsigned()) << answer.dump();
    result.erase("execution_time_ms");
    return result.dump();
  }
  // The first value of the first row, as JSON text.
  std::string scalar(const std::string& id, const std::string& sql, const std::string& db = "") {
    auto answer = client_.call("execute_query", query_args(id, sql, db));
    if (answer.contains("err")) return "ERR " + answer["err"].get<std::string>();
    // The value is dumped as JSON, so strings keep their quotes ("\"postgres\"") and numbers do
    // not.
    return answer["ok"]["rows"][0][0].dump();
  }

  // One slow statement and what must hold once it was cancelled.
  struct CancelCase {
    std::string name;
    std::string connection_id;
    std::string database;
    std::string sql;
    // Null for SQLite cases, which have no server process list to poll.
    std::function<bool()> statement_gone;  // polled: nothing of it runs at the server
    // Runs last and checks that the statement left no effect and that the connection still
    // answers.
    std::function<void()> check_after;
  };

  void expect_cancellation(const CancelCase& c) {
    SCOPED_TRACE(c.name);
    // send returns the request id without waiting, so the statement runs while the test goes on.
    // The queryId "slow-" plus the case name keeps each cancel aimed at its own case.
    const int sent = client_.send("execute_query", query_args(c.connection_id, c.sql, c.database,
                                                              "slow-" + c.name));
    // Gives the statement half a second to start before cancelling.
    std::this_thread::sleep_for(500ms);
    const auto cancelled_at = Clock::now();
    const int cancel = client_.send("cancel_query", {{"queryId", "slow-" + c.name}});
    // The statement's own answer must be the cancellation error. Timing starts at the cancel, so
    // took measures how fast the cancel ends the statement.
    auto answer = client_.wait_answer(sent, 10s);
    const auto took = Clock::now() - cancelled_at;
    EXPECT_EQ(answer.value("err", ""), "Query cancelled") << answer.dump();
    EXPECT_LT(took, 5s);  // at once, long before the statement would end
    // The cancel request itself answers ok with null, and it is read only after the statement's
    // answer.
    EXPECT_EQ(client_.wait_answer(cancel, 10s).dump(),
              ordered_json({{"id", cancel}, {"ok", nullptr}}).dump());
    if (c.statement_gone) {
      EXPECT_TRUE(eventually(c.statement_gone));
    }
    c.check_after();
  }

  void expect_pool_keeps_working(const std::string& id) {
    // Twenty quick statements, each returning its own number (for example "SELECT 3" gives "3"),
    // show the pool still serves queries after a cancel.
    for (int i = 0; i < 20; ++i) ASSERT_EQ(scalar(id, "SELECT " + std::to_string(i)), std::to_string(i));
  }

  testing::StdioClient client_;
};

TEST_F(QueryCommands, UnknownConnectionAndUnknownQueryId) {
  const std::string demo = connect_demo();
  ASSERT_TRUE(client_.call("disconnect", {{"connectionId", demo}})["ok"].is_null());
  // An empty id, an id never issued and the demo id just disconnected all give the same error.
  for (const std::string& id : {std::string(), std::string("no-such-id"), demo}) {
    EXPECT_EQ(query(id, "SELECT 1"), "ERR Connection not found") << id;
  }
  // Cancelling an id that was never filed is not an error and answers null.
  EXPECT_TRUE(client_.call("cancel_query", {{"queryId", "never-filed"}})["ok"].is_null());
}

TEST_F(QueryCommands, SqliteAndDemoIgnoreTheDatabaseArgument) {
  testing::TempDir dir;
  const std::string path = dir.path() + "/q.db";
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
  sqlite3_exec(db, "CREATE TABLE t (id INTEGER PRIMARY KEY, v TEXT)", nullptr, nullptr, nullptr);
  sqlite3_close(db);
  Json config = config_json("sqlite");
  config["filename"] = path;
  const std::string file = connect(config);
  const std::string demo = connect_demo();

  // Whatever the database argument is, every INSERT lands in the same file, so the three passes
  // leave three rows for the count below.
  for (const std::string database : {"", "main", "other"}) {
    // An INSERT with RETURNING is reported as rows_affected, not as the returned id.
    EXPECT_EQ(query(file, "INSERT INTO t (v) VALUES ('a') RETURNING id", database),
              R"({"columns":["rows_affected"],"rows":[[1]],"row_count":1})");
    EXPECT_EQ(query(demo, "SELECT count(*) AS n FROM categories", database),
              R"({"columns":["n"],"rows":[[5]],"row_count":1})");
  }
  EXPECT_EQ(scalar(file, "SELECT count(*) FROM t"), "3");
  // An empty result carries no column names either.
  EXPECT_EQ(query(file, "SELECT * FROM t WHERE id < 0"), R"({"columns":[],"rows":[],"row_count":0})");
}

TEST_F(QueryCommands, MongoAndRedisAreNotAvailableYet) {
  // Calls Core directly with Redis and Mongo entries filed, so no servers are needed. Both are
  // refused before any query is filed, which leaves the queries map empty.
  Core core;
  ASSERT_TRUE(testing::file_redis_and_mongo_entries(core, "r", "m"));
  auto call = [&](const std::string& id) {
    auto r = testing::call_command(
        core, "execute_query",
        Json{{"connectionId", id}, {"database", ""}, {"query", "PING"}, {"queryId", "x"}});
    return r.ok() ? r->text : r.error_text();
  };
  EXPECT_EQ(call("r"), "Not available yet: Redis commands");
  EXPECT_EQ(call("m"), "Not available yet: MongoDB queries");
  EXPECT_TRUE(core.state.queries->lock()->empty());
}

TEST_F(QueryCommands, PostgresAnswersAndOneOffDatabases) {
  MORVO_SERVER_OR_SKIP("MORVO_TEST_PG_PORT");
  auto raw = test::connect_pg();
  ASSERT_TRUE(raw);
  // The process id makes the table name unique to this run because suites share the server.
  const std::string table = "query_cmd_" + std::to_string(getpid());
  test::pg_exec(raw.get(), "DROP TABLE IF EXISTS " + table);
  test::pg_exec(raw.get(), "CREATE TABLE " + table + " (id serial PRIMARY KEY, v int)");
  const std::string saved = testing::env_text("MORVO_TEST_PG_DATABASE");
  const std::string id = connect(pg_config());

  EXPECT_EQ(query(id, "INSERT INTO " + table + " (v) VALUES (7) RETURNING id", saved),
            R"({"columns":["rows_affected"],"rows":[[1]],"row_count":1})");
  EXPECT_EQ(query(id, "SELECT id, v, v AS id FROM " + table, saved),
            R"({"columns":["id","v","id"],"rows":[[1,7,7]],"row_count":1})");

  // The saved database runs on the stored pool: the same session each time.
  const std::string pid = scalar(id, "SELECT pg_backend_pid()", saved);
  // A second call with the saved database must report the same backend pid.
  EXPECT_EQ(scalar(id, "SELECT pg_backend_pid()", saved), pid);

  const std::string other = "query_cmd_db_" + std::to_string(getpid());
  test::pg_exec(raw.get(), "DROP DATABASE IF EXISTS " + other);
  test::pg_exec(raw.get(), "CREATE DATABASE " + other);
  struct Case {
    std::string database;
    std::string answer;
  };
  const Case cases[] = {
      {"postgres", R"("postgres")"},
      {"", R"("postgres")"},  // libpq's default: the user's name
      {other, "\"" + other + "\""},
      {saved, "\"" + saved + "\""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(scalar(id, "SELECT current_database()", c.database), c.answer) << c.database;
  }
  // Upper-casing the first letter names a database that does not exist, assuming the saved name
  // starts with a lower-case letter. The error must be the server's message without
  // open_connection's "PostgreSQL connection failed" prefix.
  std::string upper = saved;
  upper[0] = static_cast<char>(std::toupper(upper[0]));
  const std::string refused = query(id, "SELECT 1", upper);
  EXPECT_EQ(refused.rfind("ERR ", 0), 0u);
  EXPECT_EQ(refused.find("PostgreSQL connection failed"), std::string::npos) << refused;
  EXPECT_NE(refused.find("database \"" + upper + "\" does not exist"), std::string::npos)
      << refused;
  // A one-off pool closes with its query.
  EXPECT_TRUE(eventually([&] {
    // Polls pg_stat_activity until no session remains on the other database. The DROP DATABASE
    // below also needs that, as PostgreSQL refuses to drop a database with open sessions.
    return test::pg_scalar(raw.get(), "SELECT count(*) FROM pg_stat_activity WHERE datname = '" +
                                          other + "'") == "0";
  }));
  test::pg_exec(raw.get(), "DROP DATABASE " + other);
  test::pg_exec(raw.get(), "DROP TABLE " + table);
}

TEST_F(QueryCommands, MysqlCountsFoundRowsRunsSeveralStatementsAndOneOffDatabases) {
  MORVO_SERVER_OR_SKIP("MORVO_TEST_MYSQL_PORT");
  auto raw = test::connect_mysql();
  ASSERT_TRUE(raw);
  const std::string table = "query_cmd_" + std::to_string(getpid());
  test::mysql_exec(raw.get(), "DROP TABLE IF EXISTS " + table);
  test::mysql_exec(raw.get(), "CREATE TABLE " + table + " (id int PRIMARY KEY, v int)");
  const std::string saved = testing::env_text("MORVO_TEST_MYSQL_DATABASE");
  const std::string id = connect(mysql_config());

  // Two statements in one call are counted together: 1 + 2 rows gives 3.
  EXPECT_EQ(query(id, "INSERT INTO " + table + " VALUES (1, 1); INSERT INTO " + table +
                          " VALUES (2, 2), (3, 3)", saved),
            R"({"columns":["rows_affected"],"rows":[[3]],"row_count":3})");
  // A row that matched but already held the value counts as affected.
  EXPECT_EQ(query(id, "UPDATE " + table + " SET v = 1 WHERE id <= 2", saved),
            R"({"columns":["rows_affected"],"rows":[[2]],"row_count":2})");
  // Another database gets a one-off session, and an unknown one fails with MySQL's own message.
  // The saved database still answers with its own name afterwards.
  EXPECT_EQ(scalar(id, "SELECT DATABASE()", "mysql"), R"("mysql")");
  EXPECT_EQ(query(id, "SELECT 1", "no_such_db"), "ERR Unknown database 'no_such_db'");
  EXPECT_EQ(scalar(id, "SELECT DATABASE()", saved), "\"" + saved + "\"");
  test::mysql_exec(raw.get(), "DROP TABLE " + table);
}

TEST_F(QueryCommands, CancelStopsPostgresStatementsOnTheServer) {
  MORVO_SERVER_OR_SKIP("MORVO_TEST_PG_PORT");
  auto raw = test::connect_pg();
  ASSERT_TRUE(raw);
  const std::string table = "query_cancel_" + std::to_string(getpid());
  test::pg_exec(raw.get(), "DROP TABLE IF EXISTS " + table);
  test::pg_exec(raw.get(), "CREATE TABLE " + table + " (id int PRIMARY KEY, v int)");
  test::pg_exec(raw.get(), "INSERT INTO " + table + " VALUES (1, 1)");
  const std::string id = connect(pg_config());
  const std::string saved = testing::env_text("MORVO_TEST_PG_DATABASE");
  // A sleep length no other test uses: suites share the server.
  auto no_sleeper = [&] {
    return test::pg_scalar(raw.get(),
                           "SELECT count(*) FROM pg_stat_activity WHERE state = 'active' AND "
                           "query LIKE '%pg_sleep(29.5)%' AND pid <> pg_backend_pid()") == "0";
  };
  // The update's WHERE only becomes true after the full sleep, so a cancelled update must leave v
  // at 1. The one-off case cancels on a pool opened for that query alone and then checks a new
  // query on that database still works.
  const CancelCase cases[] = {
      {"select", id, saved, "SELECT pg_sleep(29.5)", no_sleeper,
       [&] { expect_pool_keeps_working(id); }},
      {"update", id, saved,
       "UPDATE " + table + " SET v = 2 WHERE id = 1 AND (SELECT true FROM pg_sleep(29.5))",
       no_sleeper,
       [&] { EXPECT_EQ(test::pg_scalar(raw.get(), "SELECT v FROM " + table), "1"); }},
      {"one-off database", id, "postgres", "SELECT pg_sleep(29.5)", no_sleeper,
       [&] { EXPECT_EQ(scalar(id, "SELECT current_database()", "postgres"), R"("postgres")"); }},
  };
  for (const auto& c : cases) expect_cancellation(c);
  test::pg_exec(raw.get(), "DROP TABLE " + table);
}

TEST_F(QueryCommands, CancelStopsMysqlStatementsOnTheServer) {
  MORVO_SERVER_OR_SKIP("MORVO_TEST_MYSQL_PORT");
  auto raw = test::connect_mysql();
  ASSERT_TRUE(raw);
  const std::string table = "query_cancel_" + std::to_string(getpid());
  test::mysql_exec(raw.get(), "DROP TABLE IF EXISTS " + table);
  test::mysql_exec(raw.get(), "CREATE TABLE " + table + " (id int PRIMARY KEY, v int)");
  test::mysql_exec(raw.get(), "INSERT INTO " + table + " VALUES (1, 1)");
  const std::string id = connect(mysql_config());
  const std::string saved = testing::env_text("MORVO_TEST_MYSQL_DATABASE");
  // A sleep length no other test uses: suites share the server.
  auto no_sleeper = [&] {
    return test::mysql_scalar(raw.get(),
                              "SELECT count(*) FROM information_schema.processlist WHERE "
                              "info LIKE '%SLEEP(29.5)%' AND id <> CONNECTION_ID()") == "0";
  };
  const CancelCase cases[] = {
      {"select", id, saved, "SELECT SLEEP(29.5)", no_sleeper,
       [&] { expect_pool_keeps_working(id); }},
      {"update", id, saved, "UPDATE " + table + " SET v = 2 WHERE id = 1 AND SLEEP(29.5) = 0",
       no_sleeper,
       [&] { EXPECT_EQ(test::mysql_scalar(raw.get(), "SELECT v FROM " + table), "1"); }},
  };
  for (const auto& c : cases) expect_cancellation(c);
  test::mysql_exec(raw.get(), "DROP TABLE " + table);
}

TEST_F(QueryCommands, CancelInterruptsSqliteStatements) {
  // A recursive CTE with no end condition, so counting its rows never finishes unless interrupted.
  constexpr const char* kEndless =
      "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x+1 FROM c) SELECT count(*) FROM c";
  testing::TempDir dir;
  const std::string path = dir.path() + "/slow.db";
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
  sqlite3_exec(db, "CREATE TABLE t (id INTEGER PRIMARY KEY, v INTEGER); INSERT INTO t VALUES (1, 1)",
               nullptr, nullptr, nullptr);
  sqlite3_close(db);
  Json config = config_json("sqlite");
  config["filename"] = path;
  const std::string file = connect(config);
  const std::string demo = connect_demo();

  const CancelCase cases[] = {
      {"demo", demo, "", kEndless, nullptr,
       [&] {
         // The demo data must come through the interrupt intact: 12 customers and a non-empty
         // sales_summary.
         EXPECT_EQ(scalar(demo, "SELECT count(*) FROM customers"), "12");
         EXPECT_NE(scalar(demo, "SELECT count(*) FROM sales_summary"), "0");
         expect_pool_keeps_working(demo);
       }},
      {"update", file, "", "UPDATE t SET v = (" + std::string(kEndless) + ") WHERE id = 1", nullptr,
       [&] { EXPECT_EQ(scalar(file, "SELECT v FROM t"), "1"); }},
  };
  for (const auto& c : cases) expect_cancellation(c);
}

// A second query filed under the same id replaces the first's entry; the
// first one's end must not take the second's cancel with it.
TEST_F(QueryCommands, ReusedQueryIdKeepsItsCancel) {
  MORVO_SERVER_OR_SKIP("MORVO_TEST_PG_PORT");
  const std::string id = connect(pg_config());
  const std::string saved = testing::env_text("MORVO_TEST_PG_DATABASE");
  // The first query sleeps half a second, and the second starts 100 ms later under the same id. By
  // the time the first answers, the cancel for "same" must still reach the second.
  const int first = client_.send("execute_query", query_args(id, "SELECT pg_sleep(0.5)", saved, "same"));
  std::this_thread::sleep_for(100ms);
  const int second = client_.send("execute_query", query_args(id, "SELECT pg_sleep(30)", saved, "same"));
  auto first_answer = client_.wait_answer(first, 10s);
  EXPECT_TRUE(first_answer.contains("ok")) << first_answer.dump();
  EXPECT_TRUE(client_.call("cancel_query", {{"queryId", "same"}})["ok"].is_null());
  // Five seconds is far below the 30 s sleep, so the cancellation error here shows the cancel took
  // effect.
  auto second_answer = client_.wait_answer(second, 5s);
  EXPECT_EQ(second_answer.value("err", ""), "Query cancelled") << second_answer.dump();
}

}  // namespace
}  // namespace morvo
