// The four transaction commands through `morvo --stdio` against the real
// servers, SQLite files and the demo database.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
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

// The expected text of a commit, a rollback, or a statement with no result set, after shape() has
// removed the timing.
constexpr const char* kEmptyResult = R"({"columns":[],"rows":[],"row_count":0})";

Json sqlite_config(const std::string& path) {
  Json config = config_json("sqlite");
  config["filename"] = path;
  return config;
}

// This creates the table the Target comment describes: table t holding the row (1, 1).
void make_sqlite_file(const std::string& path) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
  sqlite3_exec(db, "CREATE TABLE t (id INTEGER PRIMARY KEY, v INTEGER); INSERT INTO t VALUES (1, 1)",
               nullptr, nullptr, nullptr);
  sqlite3_close(db);
}

// The answer's result without its timing, or "ERR " and the error text.
std::string shape(const ordered_json& answer) {
  if (answer.contains("err")) return "ERR " + answer["err"].get<std::string>();
  // The timing is checked to be an unsigned number and then dropped, so results compare as exact
  // text. A non-object result, such as a string id or null, is dumped as is.
  ordered_json result = answer["ok"];
  if (result.is_object()) {
    EXPECT_TRUE(result["execution_time_ms"].is_number_unsigned()) << answer.dump();
    result.erase("execution_time_ms");
  }
  return result.dump();
}

std::string affected(int n) {
  // Example: affected(1) gives {"columns":["rows_affected"],"rows":[[1]],"row_count":1}; row_count
  // repeats n.
  return R"({"columns":["rows_affected"],"rows":[[)" + std::to_string(n) +
         "]],\"row_count\":" + std::to_string(n) + "}";
}

class TransactionCommands : public ::testing::Test {
 protected:
  std::string connect(const Json& config) {
    auto answer = client_.call("connect", {{"config", config}});
    EXPECT_TRUE(answer.contains("ok")) << answer.dump();
    // This is the connection id, or "" when connect answered with an error.
    return answer.value("ok", "");
  }
  std::string connect_demo() {
    auto answer = client_.call("connect_demo");
    EXPECT_TRUE(answer.contains("ok")) << answer.dump();
    // connect_demo answers an array whose first element is used as the connection id.
    return answer.contains("ok") ? answer["ok"][0].get<std::string>() : "";
  }
  // The transaction id, or "ERR " and the error text.
  std::string begin(const std::string& connection_id, const std::string& database) {
    auto answer = client_.call("begin_transaction",
                               {{"connectionId", connection_id}, {"database", database}});
    if (answer.contains("err")) return "ERR " + answer["err"].get<std::string>();
    return answer["ok"].get<std::string>();
  }
  // Returns the request id without waiting for the answer. A test can leave a statement blocked at
  // the server and collect its answer later with wait_answer.
  int send_in(const std::string& tx, const std::string& sql) {
    return client_.send("execute_in_transaction", {{"transactionId", tx}, {"query", sql}});
  }
  std::string in(const std::string& tx, const std::string& sql) {
    return shape(client_.wait_answer(send_in(tx, sql)));
  }
  std::string end(const std::string& command, const std::string& tx) {
    return shape(client_.call(command, {{"transactionId", tx}}));
  }
  std::string outside(const std::string& connection_id, const std::string& sql,
                      const std::string& database) {
    return shape(client_.call("execute_query", {{"connectionId", connection_id},
                                                {"database", database},
                                                {"query", sql},
                                                {"queryId", "outside"}}));
  }
  // Once a transaction entry is removed, all three transaction commands must report it as not
  // found.
  void expect_gone(const std::string& tx) {
    EXPECT_EQ(in(tx, "SELECT 1"), "ERR Transaction not found");
    EXPECT_EQ(end("commit_transaction", tx), "ERR Transaction not found");
    EXPECT_EQ(end("rollback_transaction", tx), "ERR Transaction not found");
  }

  // Each test gets its own morvo child process, started when the fixture is built and killed when
  // it is destroyed.
  testing::StdioClient client_;
};

// A connection whose server or file the test has set up, with a table
// (id, v) holding the row (1, 1).
struct Target {
  std::string name;
  std::string connection_id;
  std::string database;
  std::string table;
};

TEST_F(TransactionCommands, RefusalsAndUnknownIds) {
  testing::TempDir dir;
  const std::string csv = dir.path() + "/people.csv";
  std::ofstream(csv) << "name\nada\n";
  Json csv_config = config_json("csv");
  csv_config["filename"] = csv;
  const std::string csv_id = connect(csv_config);
  // The CSV file is created only so the connect succeeds; begin must refuse the kind itself.
  EXPECT_EQ(begin(csv_id, ""), "ERR CSV data sources do not support transactions");
  EXPECT_EQ(begin("no-such-connection", ""), "ERR Connection not found");
  expect_gone("no-such-transaction");

  // Kinds that `connect` would need a server for, filed directly.
  Core core;
  ASSERT_TRUE(testing::file_redis_and_mongo_entries(core, "redis", "mongo"));
  struct Case {
    std::string id;
    std::string error;
  };
  const Case cases[] = {
      {"redis", "Redis connections do not support transactions"},
      {"mongo", "MongoDB connections do not support transactions"},
  };
  for (const auto& c : cases) {
    // call_command runs the command in-process against `core`, which holds the filed redis and
    // mongo entries.
    auto r = testing::call_command(core, "begin_transaction",
                                   Json{{"connectionId", c.id}, {"database", ""}});
    // Either the success text or the error text is compared, so an unexpected success still shows
    // what it answered.
    EXPECT_EQ(r.ok() ? r->text : r.error_text(), c.error);
  }
  // Refusals must not leave a transaction entry behind.
  EXPECT_TRUE(core.state.transactions->lock()->empty());
}

TEST_F(TransactionCommands, ConnectFailuresCarryTheBackendPrefix) {
  testing::TempDir dir;
  const std::string path = dir.path() + "/gone.db";
  make_sqlite_file(path);
  const std::string file = connect(sqlite_config(path));
  // The file is removed after a successful connect, so the open that fails is the one
  // begin_transaction makes.
  std::filesystem::remove(path);
  EXPECT_EQ(begin(file, ""), "ERR SQLite connection failed: unable to open database file");

  MORVO_SERVER_OR_SKIP("MORVO_TEST_PG_PORT");
  // The connect succeeds, but begin names a database that does not exist, so the error comes from
  // begin_transaction.
  const std::string pg = begin(connect(pg_config()), "no_such_db");
  // rfind with position 0 is a prefix test. Only the prefix and the database phrase are checked
  // because the rest of the server's text can vary.
  EXPECT_EQ(pg.rfind("ERR PostgreSQL connection failed: ", 0), 0u) << pg;
  EXPECT_NE(pg.find("database \"no_such_db\" does not exist"), std::string::npos) << pg;
  MORVO_SERVER_OR_SKIP("MORVO_TEST_MYSQL_PORT");
  EXPECT_EQ(begin(connect(mysql_config()), "no_such_db"),
            "ERR MySQL connection failed: Unknown database 'no_such_db'");
}

class TransactionTargets : public TransactionCommands {
 protected:
  void SetUp() override {
    // The process id in the table name keeps test processes sharing a server apart. The DROP
    // clears a table left by an earlier run with the same id.
    table_ = "tx_cmd_" + std::to_string(getpid());
    const std::string file = dir_.path() + "/tx.db";
    make_sqlite_file(file);
    // The SQLite target uses table t from make_sqlite_file and needs no database name.
    targets_.push_back({"sqlite file", connect(sqlite_config(file)), "", "t"});
    if (std::getenv("MORVO_TEST_PG_PORT") != nullptr) {
      pg_ = test::connect_pg();
      ASSERT_TRUE(pg_);
      test::pg_exec(pg_.get(), "DROP TABLE IF EXISTS " + table_);
      test::pg_exec(pg_.get(), "CREATE TABLE " + table_ + " (id int PRIMARY KEY, v int)");
      test::pg_exec(pg_.get(), "INSERT INTO " + table_ + " VALUES (1, 1)");
      targets_.push_back({"postgresql", connect(pg_config()),
                          testing::env_text("MORVO_TEST_PG_DATABASE"), table_});
    } else if (testing::servers_required()) {
      FAIL() << "MORVO_TEST_PG_PORT is not set";
    }
    if (std::getenv("MORVO_TEST_MYSQL_PORT") != nullptr) {
      my_ = test::connect_mysql();
      ASSERT_TRUE(my_);
      test::mysql_exec(my_.get(), "DROP TABLE IF EXISTS " + table_);
      test::mysql_exec(my_.get(), "CREATE TABLE " + table_ + " (id int PRIMARY KEY, v int)");
      test::mysql_exec(my_.get(), "INSERT INTO " + table_ + " VALUES (1, 1)");
      targets_.push_back({"mysql", connect(mysql_config()),
                          testing::env_text("MORVO_TEST_MYSQL_DATABASE"), table_});
    } else if (testing::servers_required()) {
      FAIL() << "MORVO_TEST_MYSQL_PORT is not set";
    }
  }
  void TearDown() override {
    if (pg_) test::pg_exec(pg_.get(), "DROP TABLE IF EXISTS " + table_);
    if (my_) test::mysql_exec(my_.get(), "DROP TABLE IF EXISTS " + table_);
  }
  // Returns nullptr for a target whose server was not set up.
  const Target* target(const std::string& name) {
    for (const auto& t : targets_) {
      if (t.name == name) return &t;
    }
    return nullptr;
  }

  testing::TempDir dir_;
  std::string table_;
  test::PgConn pg_;
  test::MysqlConn my_;
  std::vector<Target> targets_;
};

TEST_F(TransactionTargets, ChangesStayInsideUntilCommit) {
  const std::string demo = connect_demo();
  // The demo target is added only in this test; its categories table needs a name column for the
  // insert.
  targets_.push_back({"demo", demo, "", "categories"});
  const bool main_file_before = std::filesystem::exists("main");
  for (const auto& t : targets_) {
    SCOPED_TRACE(t.name);
    auto count_of = [&](int id) {
      return "SELECT count(*) AS n FROM " + t.table + " WHERE id = " + std::to_string(id);
    };
    const std::string none = R"({"columns":["n"],"rows":[[0]],"row_count":1})";
    const std::string one = R"({"columns":["n"],"rows":[[1]],"row_count":1})";
    // '%' marks where the id goes. Example: insert_id(10) on the SQLite target gives "INSERT INTO
    // t (id, v) VALUES (10, 0)".
    const std::string insert = t.name == "demo"
                                   ? "INSERT INTO categories (id, name) VALUES (%, 'Toys')"
                                   : "INSERT INTO " + t.table + " (id, v) VALUES (%, 0)";
    auto insert_id = [&](int id) {
      std::string sql = insert;
      return sql.replace(sql.find('%'), 1, std::to_string(id));
    };

    const std::string tx = begin(t.connection_id, t.database);
    // A 36-character id, rather than an "ERR ..." text, shows begin succeeded.
    ASSERT_EQ(tx.size(), 36u) << tx;
    EXPECT_EQ(in(tx, insert_id(10)), affected(1));
    EXPECT_EQ(in(tx, count_of(10)), one);
    // An in-memory database keeps readers out while a transaction writes
    // (they would wait out the busy timeout), so the demo skips this look.
    if (t.name != "demo") {
      // The uncommitted insert must be invisible from outside the transaction, so the count is 0.
      EXPECT_EQ(outside(t.connection_id, count_of(10), t.database), none);
    }
    EXPECT_EQ(end("commit_transaction", tx), kEmptyResult);
    // After the commit, the row is visible outside the transaction.
    EXPECT_EQ(outside(t.connection_id, count_of(10), t.database), one);
    expect_gone(tx);

    // Rolled back, and still usable after its connection was disconnected.
    const std::string other = begin(t.connection_id, t.database);
    ASSERT_EQ(other.size(), 36u) << other;
    EXPECT_NE(other, tx);
    EXPECT_EQ(in(other, insert_id(11)), affected(1));
    // The transaction keeps working after its connection is disconnected, so it does not depend on
    // the connection entry.
    ASSERT_TRUE(client_.call("disconnect", {{"connectionId", t.connection_id}})["ok"].is_null());
    EXPECT_EQ(in(other, count_of(11)), one);
    EXPECT_EQ(end("rollback_transaction", other), kEmptyResult);
    expect_gone(other);
  }
  // The demo's transaction ran on the demo database itself, not on a file.
  EXPECT_EQ(std::filesystem::exists("main"), main_file_before);
}

// T2 waits at the server for T1's row lock; committing T1 must not wait for
// T2's statement.
TEST_F(TransactionTargets, SecondTransactionBlockedOnARowLockDoesNotBlockTheFirst) {
  // Each of the two targets that exists runs the same row-lock scenario: t1 locks row 1, then t2's
  // update on row 1 is sent without waiting and blocks.
  for (const std::string name : {"postgresql", "mysql"}) {
    const Target* t = target(name);
    if (t == nullptr) continue;
    SCOPED_TRACE(t->name);
    const std::string t1 = begin(t->connection_id, t->database);
    const std::string t2 = begin(t->connection_id, t->database);
    ASSERT_EQ(in(t1, "UPDATE " + t->table + " SET v = 10 WHERE id = 1"), affected(1));
    const int blocked = send_in(t2, "UPDATE " + t->table + " SET v = 20 WHERE id = 1");
    if (t->name == "postgresql") {
      // Wait until the second update really waits for the first one's row lock.
      std::string waiting;
      // The check polls at most 500 × 20ms = 10s until exactly one PostgreSQL session is waiting
      // on a lock with an update on this table.
      for (int i = 0; i < 500 && waiting != "1"; ++i) {
        std::this_thread::sleep_for(20ms);
        waiting = test::pg_scalar(pg_.get(), "SELECT count(*) FROM pg_stat_activity WHERE "
                                             "wait_event_type = 'Lock' AND query LIKE 'UPDATE " +
                                                 t->table + "%'");
      }
      EXPECT_EQ(waiting, "1");
    } else {
      // MySQL offers no such check here, so a fixed pause gives the second update time to start
      // waiting.
      std::this_thread::sleep_for(300ms);
    }
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(end("commit_transaction", t1), kEmptyResult);
    EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);  // not stuck behind the waiter
    // Once t1 commits, t2's held update goes through and answers one affected row.
    EXPECT_EQ(shape(client_.wait_answer(blocked, std::chrono::seconds(10))), affected(1));
    EXPECT_EQ(end("commit_transaction", t2), kEmptyResult);
    // The result is 20 because t2's update ran after t1's 10 was committed.
    EXPECT_EQ(outside(t->connection_id, "SELECT v FROM " + t->table, t->database),
              R"({"columns":["v"],"rows":[[20]],"row_count":1})");
  }
}

TEST_F(TransactionTargets, PostgresCommitOfAFailedTransactionAnswersTheRollback) {
  MORVO_SERVER_OR_SKIP("MORVO_TEST_PG_PORT");
  const Target& t = *target("postgresql");
  const std::string tx = begin(t.connection_id, t.database);
  EXPECT_EQ(in(tx, "UPDATE " + t.table + " SET v = 5"), affected(1));
  // The division error puts the PostgreSQL transaction into the aborted state, so the next
  // statement is refused.
  EXPECT_EQ(in(tx, "SELECT 1 / 0"), "ERR division by zero");
  EXPECT_EQ(in(tx, "SELECT 1"),
            "ERR current transaction is aborted, commands ignored until end of transaction block");
  // The commit reports the rollback together with the original error, and the entry is removed.
  EXPECT_EQ(end("commit_transaction", tx),
            "ERR Transaction was rolled back by the server: division by zero");
  expect_gone(tx);
  // The direct query shows the update to 5 was rolled back and v is still 1.
  EXPECT_EQ(test::pg_scalar(pg_.get(), "SELECT v FROM " + t.table), "1");
}

TEST_F(TransactionTargets, MysqlDeadlockVictimIsReportedRolledBack) {
  MORVO_SERVER_OR_SKIP("MORVO_TEST_MYSQL_PORT");
  const Target& t = *target("mysql");
  // A second row lets a and b each lock one row and then ask for the other's row, forming a cycle.
  test::mysql_exec(my_.get(), "INSERT INTO " + t.table + " VALUES (2, 2)");
  const std::string a = begin(t.connection_id, t.database);
  const std::string b = begin(t.connection_id, t.database);
  ASSERT_EQ(in(a, "UPDATE " + t.table + " SET v = 10 WHERE id = 1"), affected(1));
  ASSERT_EQ(in(b, "UPDATE " + t.table + " SET v = 20 WHERE id = 2"), affected(1));
  const int a_waits = send_in(a, "UPDATE " + t.table + " SET v = 10 WHERE id = 2");
  // The pause lets a start waiting on row 2 before b asks for row 1, which closes the cycle.
  std::this_thread::sleep_for(300ms);
  const std::string b_answer = in(b, "UPDATE " + t.table + " SET v = 20 WHERE id = 1");
  const std::string a_answer = shape(client_.wait_answer(a_waits, std::chrono::seconds(10)));

  const std::string deadlock = "ERR Deadlock found when trying to get lock; try restarting transaction";
  const bool a_lost = a_answer == deadlock;
  // The server picks exactly one victim, so exactly one of the two answers must be the deadlock
  // error.
  ASSERT_TRUE(a_lost != (b_answer == deadlock)) << a_answer << " / " << b_answer;
  const std::string& victim = a_lost ? a : b;
  const std::string& survivor = a_lost ? b : a;
  // substr(4) drops the "ERR " prefix from the deadlock text.
  const std::string rolled_back =
      "ERR Transaction was rolled back by the server: " + deadlock.substr(4);
  // Nothing more runs outside the transaction the user thinks is open.
  EXPECT_EQ(in(victim, "UPDATE " + t.table + " SET v = 99"), rolled_back);
  EXPECT_EQ(end("commit_transaction", victim), rolled_back);
  expect_gone(victim);
  EXPECT_EQ(end("commit_transaction", survivor), kEmptyResult);
  // The survivor's two updates both stand. If a lost, b set both rows to 20; if b lost, a set both
  // rows to 10.
  const std::string expected = a_lost ? "20" : "10";
  EXPECT_EQ(test::mysql_scalar(my_.get(), "SELECT GROUP_CONCAT(v ORDER BY id) FROM " + t.table),
            expected + "," + expected);
}

// A COMMIT sent as a statement ends the transaction at the server; the
// entry stays until rollback_transaction, which then has nothing to undo.
TEST_F(TransactionTargets, RollbackAfterTheServerEndedTheTransactionRemovesIt) {
  for (const auto& t : targets_) {
    SCOPED_TRACE(t.name);
    const std::string tx = begin(t.connection_id, t.database);
    // The update to 7 is committed by the COMMIT statement on the next line.
    EXPECT_EQ(in(tx, "UPDATE " + t.table + " SET v = 7 WHERE id = 1"), affected(1));
    EXPECT_EQ(in(tx, "COMMIT"), kEmptyResult);
    // The rollback has nothing left to undo, yet it answers as usual and removes the entry.
    EXPECT_EQ(end("rollback_transaction", tx), kEmptyResult);
    expect_gone(tx);
    // Seeing 7 from outside proves the COMMIT statement made the change permanent before the
    // rollback.
    EXPECT_EQ(outside(t.connection_id, "SELECT v FROM " + t.table, t.database),
              R"({"columns":["v"],"rows":[[7]],"row_count":1})");
  }
}

}  // namespace
}  // namespace morvo
