// MySQL connections against the MariaDB test server.
#include "db/mysql_connection.h"

#include <gtest/gtest.h>

#include "db/connection_pool.h"
#include "support/server_env.h"

namespace morvo {
namespace {

using testing::env_port;
using testing::env_text;

// Runs one query on a connection leased from the pool and answers the first column of the first
// row as text. Failures come back starting with ERR, and a SQL NULL or a missing row comes back as
// <null>. mysql_store_result gives null for statements without a result set, hence the checks
// before fetching and freeing.
std::string scalar(ConnectionPool& pool, const char* sql) {
  auto lease = pool.sql()->acquire();
  if (!lease.ok()) return "ERR " + lease.error_text();
  MYSQL* conn = lease->as<MySqlConnection>().raw();
  if (mysql_query(conn, sql) != 0) return "ERR " + std::string(mysql_error(conn));
  MYSQL_RES* res = mysql_store_result(conn);
  MYSQL_ROW row = res != nullptr ? mysql_fetch_row(res) : nullptr;
  std::string out = row != nullptr && row[0] != nullptr ? row[0] : "<null>";
  if (res != nullptr) mysql_free_result(res);
  return out;
}

class MySqlTest : public ::testing::Test {
 protected:
  void SetUp() override {
    MORVO_SERVER_OR_SKIP("MORVO_TEST_MYSQL_PORT");
    port_ = env_port("MORVO_TEST_MYSQL_PORT");
  }
  // The user always comes from the environment; only port, password and database vary, so each
  // failure case changes exactly one of them.
  ConnectionConfig config(uint16_t port, std::string password, std::string database) {
    ConnectionConfig c;
    c.db_type = "mysql";
    c.host = "127.0.0.1";
    c.port = port;
    c.username = env_text("MORVO_TEST_MYSQL_USER");
    c.password = std::move(password);
    c.database = std::move(database);
    return c;
  }
  Result<ConnectionPool> open(uint16_t port, const std::string& password,
                              const std::string& database) {
    return open_connection(config(port, password, database), Runtime::global());
  }
  std::string open_error(uint16_t port, const std::string& password, const std::string& database) {
    auto r = open(port, password, database);
    return r.ok() ? "<opened>" : r.error_text();
  }

  uint16_t port_ = 0;
  // Read from the environment at construction; the correct password and database are the baseline
  // the failure cases depart from.
  const std::string password_ = env_text("MORVO_TEST_MYSQL_PASSWORD");
  const std::string database_ = env_text("MORVO_TEST_MYSQL_DATABASE");
};

TEST_F(MySqlTest, GoodConnectRunsTheSessionSet) {
  auto pool = open(port_, password_, database_);
  ASSERT_TRUE(pool.ok()) << pool.error_text();
  EXPECT_EQ(pool->backend(), Backend::MySql);
  // Each scalar checks one setting applied to the session on connect: the chosen database, the
  // sql_mode flags, the UTC time zone and the utf8mb4 character sets.
  EXPECT_EQ(scalar(*pool, "SELECT DATABASE()"), database_);
  const std::string mode = scalar(*pool, "SELECT @@SESSION.sql_mode");
  EXPECT_NE(mode.find("PIPES_AS_CONCAT"), std::string::npos) << mode;
  EXPECT_NE(mode.find("NO_ENGINE_SUBSTITUTION"), std::string::npos) << mode;
  // With PIPES_AS_CONCAT in sql_mode, || joins strings instead of meaning OR, so 'a' || 'b' gives
  // ab.
  EXPECT_EQ(scalar(*pool, "SELECT 'a' || 'b'"), "ab");
  EXPECT_EQ(scalar(*pool, "SELECT @@SESSION.time_zone"), "+00:00");
  EXPECT_EQ(scalar(*pool, "SELECT @@character_set_client"), "utf8mb4");
  EXPECT_EQ(scalar(*pool, "SELECT @@character_set_results"), "utf8mb4");
  EXPECT_TRUE(pool->sql()->execute("SELECT 1").ok());
}

// A hostile server must not be able to make the client send a local file.
TEST_F(MySqlTest, LocalInfileIsRefusedByTheClient) {
  auto pool = open(port_, password_, database_);
  ASSERT_TRUE(pool.ok()) << pool.error_text();
  // The table exists so that a refused load cannot be mistaken for a missing table. A count of 0
  // afterwards shows no row was read.
  ASSERT_TRUE(pool->sql()->execute("CREATE TABLE IF NOT EXISTS infile_probe (line TEXT)").ok());
  auto r = pool->sql()->execute("LOAD DATA LOCAL INFILE '/etc/hostname' INTO TABLE infile_probe");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(scalar(*pool, "SELECT COUNT(*) FROM infile_probe"), "0");
}

TEST_F(MySqlTest, FailuresCarryThePrefixAndLibraryText) {
  const std::string user = env_text("MORVO_TEST_MYSQL_USER");
  // The error is the fixed prefix followed by the server's own message, which reports whether a
  // password was sent: YES for a wrong one, NO for an empty one.
  EXPECT_EQ(open_error(port_, "wrong", database_),
            "MySQL connection failed: Access denied for user '" + user +
                "'@'127.0.0.1' (using password: YES)");
  EXPECT_EQ(open_error(port_, "", database_),
            "MySQL connection failed: Access denied for user '" + user +
                "'@'127.0.0.1' (using password: NO)");
  // With a connect timeout the library reports the errno of its
  // non-blocking connect, so only the text before it is fixed.
  EXPECT_EQ(open_error(testing::closed_port(), password_, database_)
                .rfind("MySQL connection failed: Can't connect to server on '127.0.0.1' (", 0),
            0u);
  // A missing database fails the open itself, not a later query.
  EXPECT_EQ(open_error(port_, password_, "no_such_db"),
            "MySQL connection failed: Unknown database 'no_such_db'");
}

}  // namespace
}  // namespace morvo
