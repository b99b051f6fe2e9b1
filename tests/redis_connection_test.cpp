// Redis settings and connections against the open and the password servers.
#include "db/redis_connection.h"

#include <gtest/gtest.h>

#include "db/connection_pool.h"
#include "support/server_env.h"

namespace morvo {
namespace {

using testing::env_port;
using testing::env_text;

// The table pins down redis_db_index. It accepts only a non-negative decimal that fits in int64_t,
// with at most one leading plus sign and with ASCII or the marked Unicode spaces around it.
// Everything else yields database 0 rather than an error, including negatives, "-0"-style signs,
// inner spaces, letters, overflow one past INT64_MAX and non-ASCII digits.
TEST(RedisDbIndex, Table) {
  const std::pair<const char*, int64_t> cases[] = {
      {" 3 ", 3},
      {"+5", 5},
      {"2", 2},
      {"-2", 0},
      {"-1", 0},
      {"0", 0},
      {"db1", 0},
      {"two", 0},
      {"", 0},
      {"+", 0},
      {"-", 0},
      {"1 2", 0},
      {"++1", 0},
      {"9223372036854775807", INT64_MAX},
      {"9223372036854775808", 0},
      {"-9223372036854775808", 0},
      {"\xE2\x80\x83" "7\xE3\x80\x80", 7},  // em space, ideographic space
      {"\t4\n", 4},
      {"\xC2\xA0" "6", 6},  // no-break space
      {"\xEF\xBC\x98", 0},  // full-width digit eight is not ASCII
  };
  for (const auto& [database, index] : cases) {
    ConnectionConfig c;
    c.database = database;
    // The quotes around the streamed input make leading and trailing whitespace visible when a
    // case fails.
    EXPECT_EQ(redis_db_index(c), index) << "'" << database << "'";
  }
}

TEST(RedisConnectionInfo, EmptyCredentialsAreLeftOut) {
  ConnectionConfig c;
  c.host = "h";
  c.port = 6380;
  // The index comes from the second argument, not from c.database, which is empty here; info.db is
  // still 4.
  auto info = redis_connection_info(c, 4);
  EXPECT_EQ(info.host, "h");
  EXPECT_EQ(info.port, 6380);
  EXPECT_EQ(info.db, 4);
  // Empty username and password strings become unset optionals rather than empty values, so
  // nothing is sent for them.
  EXPECT_FALSE(info.username);
  EXPECT_FALSE(info.password);
  c.username = "u";
  c.password = "p";
  info = redis_connection_info(c, 0);
  EXPECT_EQ(info.username, "u");
  EXPECT_EQ(info.password, "p");
}

class RedisTest : public ::testing::Test {
 protected:
  // Every test in this fixture needs both the open server and the password server, each named by
  // its own environment variable.
  void SetUp() override {
    MORVO_SERVER_OR_SKIP("MORVO_TEST_REDIS_PORT");
    MORVO_SERVER_OR_SKIP("MORVO_TEST_REDIS_AUTH_PORT");
    open_port_ = env_port("MORVO_TEST_REDIS_PORT");
    auth_port_ = env_port("MORVO_TEST_REDIS_AUTH_PORT");
  }
  static ConnectionConfig config(uint16_t port, std::string user, std::string password,
                                 std::string database = "") {
    ConnectionConfig c;
    c.db_type = "redis";
    c.host = "127.0.0.1";
    c.port = port;
    c.username = std::move(user);
    c.password = std::move(password);
    c.database = std::move(database);
    return c;
  }
  // Success and failure fold into one string, so each case can compare the exact server error text
  // with EXPECT_EQ; "<opened>" stands for success.
  static std::string open_error(const ConnectionConfig& c) {
    auto r = open_connection(c, Runtime::global());
    return r.ok() ? "<opened>" : r.error_text();
  }
  uint16_t open_port_ = 0;
  uint16_t auth_port_ = 0;
};

TEST_F(RedisTest, GoodConnectKeepsOnlySettings) {
  // The padded " 2 " shows that trimming carries through into the kept settings, not just into the
  // index function.
  auto pool = open_connection(config(open_port_, "", "", " 2 "), Runtime::global());
  ASSERT_TRUE(pool.ok()) << pool.error_text();
  EXPECT_EQ(pool->backend(), Backend::Redis);
  ASSERT_NE(pool->redis(), nullptr);
  EXPECT_EQ(pool->redis()->db, 2);
  EXPECT_EQ(pool->sql(), nullptr);

  // A later connection from the kept settings lands in database 2.
  auto conn = redis_connect(*pool->redis());
  ASSERT_TRUE(conn.ok()) << conn.error_text();
  // CLIENT INFO reports the connection's current database as " db=N " inside its reply text, so
  // finding " db=2 " proves the new connection selected database 2.
  auto reply = (*conn)->command({"CLIENT", "INFO"});
  ASSERT_TRUE(reply.ok());
  EXPECT_NE(std::string((*reply)->str).find(" db=2 "), std::string::npos) << (*reply)->str;
}

TEST_F(RedisTest, PasswordAndAclUser) {
  const std::string password = env_text("MORVO_TEST_REDIS_PASSWORD");
  const std::string acl_user = env_text("MORVO_TEST_REDIS_ACL_USER");
  const std::string acl_password = env_text("MORVO_TEST_REDIS_ACL_PASSWORD");
  // A password alone works, and so does the ACL user with its own password. Pairing the ACL user
  // with the default password fails with WRONGPASS.
  EXPECT_EQ(open_error(config(auth_port_, "", password)), "<opened>");
  EXPECT_EQ(open_error(config(auth_port_, acl_user, acl_password)), "<opened>");
  EXPECT_EQ(open_error(config(auth_port_, "", "")),
            "Redis connection failed: NOAUTH Authentication required.");
  EXPECT_EQ(open_error(config(auth_port_, "", "wrong")),
            "Redis connection failed: WRONGPASS invalid username-password pair or user is "
            "disabled.");
  EXPECT_EQ(open_error(config(auth_port_, acl_user, password)),
            "Redis connection failed: WRONGPASS invalid username-password pair or user is "
            "disabled.");
  // A user name without a password sends no AUTH at all.
  EXPECT_EQ(open_error(config(auth_port_, acl_user, "")),
            "Redis connection failed: NOAUTH Authentication required.");
}

TEST_F(RedisTest, ConnectionFailures) {
  EXPECT_EQ(open_error(config(testing::closed_port(), "", "")),
            "Redis connection failed: Connection refused");
  // "999" passes redis_db_index unchanged, so the range check is left to the server, whose ERR
  // text is passed through.
  EXPECT_EQ(open_error(config(open_port_, "", "", "999")),
            "Redis connection failed: ERR DB index is out of range");
}

}  // namespace
}  // namespace morvo
