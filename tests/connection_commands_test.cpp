// connect, test_connection, connect_demo and disconnect, in-process and
// through `morvo --stdio`, on backends that need no server.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <filesystem>
#include <fstream>

#include "support/command_call.h"
#include "db/connection_pool.h"
#include "support/sqlite_query.h"
#include "support/stdio_client.h"

namespace morvo {
namespace {

using testing::call_command;
using testing::config_json;
using testing::sqlite_scalar;

// Fixture owning a Core and a temporary directory; SetUp creates app.db with a self-referencing
// table t so tests can check foreign-key enforcement on pooled connections.
class ConnectionCommandsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    db_path_ = dir_.path() + "/app.db";
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(db_path_.c_str(), &db), SQLITE_OK);
    // parent references t(id), so inserting a row whose parent does not exist must fail whenever
    // foreign keys are enforced.
    sqlite3_exec(db, "CREATE TABLE t (id INTEGER PRIMARY KEY, parent INTEGER REFERENCES t(id))",
                 nullptr, nullptr, nullptr);
    sqlite3_close(db);
  }

  // Builds a sqlite config whose filename is the given text, or JSON null when none is given, with
  // database as the other field a test can set.
  Json sqlite_config(const std::optional<std::string>& filename, const std::string& database = "") {
    Json c = config_json("sqlite", "", 0, "", "", database);
    c["filename"] = filename ? Json(*filename) : Json(nullptr);
    return c;
  }
  std::string answer_text(const std::string& cmd, Json args) {
    auto r = call_command(core_, cmd, std::move(args));
    // Folds success and failure into one string, failures prefixed with ERR, so a test checks
    // either with one EXPECT_EQ.
    return r.ok() ? r->text : "ERR " + r.error_text();
  }
  std::shared_ptr<ConnectionPool> entry(const std::string& id) {
    // Reads the connection map under its lock and answers null for an id that is not present, for
    // example after disconnect.
    auto map = core_.state.connections->lock();
    auto it = map->find(id);
    return it == map->end() ? nullptr : it->second;
  }
  size_t entries() { return core_.state.connections->lock()->size(); }

  Core core_;
  testing::TempDir dir_;
  std::string db_path_;
};

TEST_F(ConnectionCommandsTest, ConnectTwiceGivesTwoIndependentIds) {
  auto a = call_command(core_, "connect", {{"config", sqlite_config(db_path_)}});
  auto b = call_command(core_, "connect", {{"config", sqlite_config(db_path_)}});
  ASSERT_TRUE(a.ok() && b.ok()) << (a.ok() ? b.error_text() : a.error_text());
  // connect answers the new id as a JSON string, so the text is parsed before comparing; each id
  // is 36 characters long.
  const std::string id_a = Json::parse(a->text).get<std::string>();
  const std::string id_b = Json::parse(b->text).get<std::string>();
  EXPECT_NE(id_a, id_b);
  EXPECT_EQ(id_a.size(), 36u);
  EXPECT_EQ(entries(), 2u);

  // Disconnecting one id removes only its pool; the other pool keeps its backend and file name.
  EXPECT_EQ(answer_text("disconnect", {{"connectionId", id_a}}), "null");
  EXPECT_EQ(entry(id_a), nullptr);
  auto other = entry(id_b);
  ASSERT_NE(other, nullptr);
  EXPECT_EQ(other->backend(), Backend::Sqlite);
  EXPECT_EQ(other->config().filename, db_path_);
  // Foreign keys hold on every connection of a file pool.
  auto r = other->sql()->execute("INSERT INTO t (id, parent) VALUES (1, 99)");
  // No row has id 99, so the insert must be refused with the SQLite foreign-key message.
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error_text(), "FOREIGN KEY constraint failed");
}

TEST_F(ConnectionCommandsTest, DisconnectOfUnknownOrRepeatedIdAnswersNull) {
  // disconnect answers null whether or not the id exists, so repeating it is harmless and leaves
  // no entries.
  EXPECT_EQ(answer_text("disconnect", {{"connectionId", "never-issued"}}), "null");
  auto a = call_command(core_, "connect", {{"config", sqlite_config(db_path_)}});
  ASSERT_TRUE(a.ok());
  const std::string id = Json::parse(a->text).get<std::string>();
  EXPECT_EQ(answer_text("disconnect", {{"connectionId", id}}), "null");
  EXPECT_EQ(answer_text("disconnect", {{"connectionId", id}}), "null");
  EXPECT_EQ(entries(), 0u);
}

TEST_F(ConnectionCommandsTest, UnsupportedTypesAnswerTheirTextUnchanged) {
  // Type names are matched exactly: a different case, a leading space or an empty type is refused,
  // and the error repeats the type text as given.
  for (const std::string type : {"mqtt", "PostgreSQL", " redis", ""}) {
    EXPECT_EQ(answer_text("connect", {{"config", config_json(type)}}),
              "ERR Unsupported database type: " + type);
    // mqtt is skipped for test_connection because a broker is probed on its own path, checked in
    // the next test.
    if (type != "mqtt") {
      EXPECT_EQ(answer_text("test_connection", {{"config", config_json(type)}}),
                "ERR Unsupported database type: " + type);
    }
  }
  EXPECT_EQ(entries(), 0u);
}

TEST_F(ConnectionCommandsTest, TunnelAndBrokerCallSites) {
  Json tunnel = {{"enabled", true}, {"host", "127.0.0.1"}, {"port", 22},
                 {"username", "u"}, {"auth_method", "password"}, {"password", "p"},
                 {"private_key_path", nullptr}, {"passphrase", nullptr}};
  Json tunnelled = sqlite_config(db_path_);
  tunnelled["ssh_tunnel"] = tunnel;
  // An enabled tunnel is refused by both commands before any pool is filed.
  EXPECT_EQ(answer_text("connect", {{"config", tunnelled}}), "ERR Not available yet: SSH tunnels");
  EXPECT_EQ(answer_text("test_connection", {{"config", tunnelled}}),
            "ERR Not available yet: SSH tunnels");
  EXPECT_EQ(entries(), 0u);

  // A broker is probed directly, tunnel or not.
  Json broker = config_json("mqtt", "127.0.0.1", 1883);
  broker["ssh_tunnel"] = tunnel;
  EXPECT_EQ(answer_text("test_connection", {{"config", broker}}),
            "ERR Not available yet: MQTT broker probe");

  // A disabled tunnel connects directly and files no tunnel.
  tunnel["enabled"] = false;
  tunnelled["ssh_tunnel"] = tunnel;
  auto id = call_command(core_, "connect", {{"config", tunnelled}});
  ASSERT_TRUE(id.ok()) << id.error_text();
  // With enabled false, connect succeeds and the tunnel map stays empty.
  EXPECT_EQ(core_.state.tunnels->lock()->size(), 0u);
}

TEST_F(ConnectionCommandsTest, SqliteFiles) {
  EXPECT_EQ(answer_text("test_connection", {{"config", sqlite_config(db_path_)}}), "null");
  // Without filename the database field names the file; with it, database is ignored.
  EXPECT_EQ(answer_text("test_connection", {{"config", sqlite_config(std::nullopt, db_path_)}}),
            "null");
  // With both filename and database set, only filename is used; the missing file is reported and,
  // as the next check shows, not created.
  EXPECT_EQ(answer_text("test_connection",
                        {{"config", sqlite_config(dir_.path() + "/nope.db", db_path_)}}),
            "ERR SQLite connection failed: unable to open database file");
  EXPECT_FALSE(std::filesystem::exists(dir_.path() + "/nope.db"));
  // An empty path never opens a temporary database.
  EXPECT_EQ(answer_text("test_connection", {{"config", sqlite_config(std::string())}}),
            "ERR SQLite connection failed: unable to open database file");
  // No filename and an empty database fails the same way as an empty filename.
  EXPECT_EQ(answer_text("connect", {{"config", sqlite_config(std::nullopt, "")}}),
            "ERR SQLite connection failed: unable to open database file");

  const std::string text_file = dir_.path() + "/notes.txt";
  // A non-empty text file is refused with the SQLite not-a-database message instead of being
  // opened as a database.
  std::ofstream(text_file) << "this is not an SQLite database, just some text long enough....";
  EXPECT_EQ(answer_text("connect", {{"config", sqlite_config(text_file)}}),
            "ERR SQLite connection failed: file is not a database");
  EXPECT_EQ(entries(), 0u);
}

TEST_F(ConnectionCommandsTest, CsvConnectKeepsTheDataUntilDisconnect) {
  // The space in the file name becomes an underscore in the table name, which is queried as
  // sales_2024 below.
  const std::string csv = dir_.path() + "/sales 2024.csv";
  std::ofstream(csv) << "region,amount\nnorth,10\nsouth,20\n";
  Json config = config_json("csv", "", 0);
  config["filename"] = csv;
  EXPECT_EQ(answer_text("test_connection", {{"config", config}}), "null");

  auto r = call_command(core_, "connect", {{"config", config}});
  ASSERT_TRUE(r.ok()) << r.error_text();
  auto pool = entry(Json::parse(r->text).get<std::string>());
  ASSERT_NE(pool, nullptr);
  EXPECT_EQ(pool->backend(), Backend::Csv);
  // A CSV pool holds exactly one connection, and the loaded rows are readable through it: 10 plus
  // 20 gives the sum 30.
  EXPECT_EQ(pool->sql()->options().max_connections, 1u);
  EXPECT_EQ(sqlite_scalar(*pool->sql(), "SELECT sum(amount) FROM sales_2024"), "30");

  // A null filename for csv is refused with its own message.
  config["filename"] = nullptr;
  EXPECT_EQ(answer_text("connect", {{"config", config}}), "ERR CSV file path is required");
}

TEST_F(ConnectionCommandsTest, ConnectDemoAnswersTheSameEntryUntilDisconnect) {
  auto first = call_command(core_, "connect_demo", Json::object());
  ASSERT_TRUE(first.ok()) << first.error_text();
  const Json answer = Json::parse(first->text);
  // connect_demo answers a pair, the pool id and the fixed demo config, whose JSON text is
  // compared with its keys in order.
  ASSERT_EQ(answer.size(), 2u);
  const std::string id = answer[0].get<std::string>();
  EXPECT_EQ(answer[1].dump(),
            R"({"id":"morvo-demo","name":"Demo Database","db_type":"sqlite","host":"","port":0,)"
            R"("username":"","password":"","database":"main","filename":null,"ssh_tunnel":null})");

  auto pool = entry(id);
  ASSERT_NE(pool, nullptr);
  EXPECT_EQ(pool->sql()->options().max_connections, 5u);
  // Deleting one order marks this pool, so later checks can tell a reused pool from a fresh one.
  ASSERT_TRUE(pool->sql()->execute("DELETE FROM orders WHERE id = 17").ok());

  auto second = call_command(core_, "connect_demo", Json::object());
  ASSERT_TRUE(second.ok());
  // The second call answers the same text and files no new entry; the count of 19 shows the
  // deleted row is still gone, so the pool was reused.
  EXPECT_EQ(second->text, first->text);
  EXPECT_EQ(entries(), 1u);
  EXPECT_EQ(sqlite_scalar(*entry(id)->sql(), "SELECT count(*) FROM orders"), "19");

  EXPECT_EQ(answer_text("disconnect", {{"connectionId", id}}), "null");
  // After disconnect, connect_demo answers a new id and a fresh demo database with all 20 orders.
  auto third = call_command(core_, "connect_demo", Json::object());
  ASSERT_TRUE(third.ok());
  const std::string new_id = Json::parse(third->text)[0].get<std::string>();
  EXPECT_NE(new_id, id);
  EXPECT_EQ(sqlite_scalar(*entry(new_id)->sql(), "SELECT count(*) FROM orders"), "20");
}

// The same commands as the page reaches them.
TEST(ConnectionCommandsStdio, EndToEnd) {
  // Runs the same commands through the stdio client, where each answer is an object holding either
  // ok or err.
  morvo::testing::StdioClient client;
  const auto demo = client.call("connect_demo");
  ASSERT_TRUE(demo.contains("ok")) << demo.dump();
  EXPECT_EQ(demo["ok"][1]["id"], "morvo-demo");
  EXPECT_EQ(client.call("connect_demo")["ok"][0], demo["ok"][0]);

  EXPECT_EQ(client.call("connect", {{"config", config_json("mqtt")}})["err"],
            "Unsupported database type: mqtt");
  // Compared as whole text because this is the client's fourth call (two connect_demo, one
  // connect, then this), so the id is 4 and ok is null.
  EXPECT_EQ(client.call("disconnect", {{"connectionId", "no-such-id"}}).dump(),
            R"({"id":4,"ok":null})");
  Json missing = config_json("sqlite", "", 0, "", "", "/nonexistent/dir/x.db");
  EXPECT_EQ(client.call("test_connection", {{"config", missing}})["err"],
            "SQLite connection failed: unable to open database file");
  EXPECT_EQ(client.call("disconnect", {{"connectionId", demo["ok"][0]}})["ok"], nullptr);
  EXPECT_NE(client.call("connect_demo")["ok"][0], demo["ok"][0]);
  // finish must report status 0 after all the calls above.
  EXPECT_EQ(client.finish(), 0);
}

}  // namespace
}  // namespace morvo
