// MongoDB client settings, and connections against the wire-protocol test
// server (which has no authentication: logins are tested up to the refusal).
#include "db/mongo_client.h"

#include <gtest/gtest.h>

#include "db/connection_pool.h"
#include "support/server_env.h"

namespace morvo {
namespace {

using testing::env_port;

ConnectionConfig mongo_config(uint16_t port, std::string user = "", std::string password = "",
                              std::string database = "") {
  ConnectionConfig c;
  c.db_type = "mongodb";
  c.host = "127.0.0.1";
  c.port = port;
  c.username = std::move(user);
  c.password = std::move(password);
  c.database = std::move(database);
  return c;
}

std::string open_error(const ConnectionConfig& c) {
  auto r = open_connection(c, Runtime::global());
  return r.ok() ? "<opened>" : r.error_text();
}

TEST(MongoClientOptions, CredentialRules) {
  auto o = mongo_client_options(mongo_config(0, "", "secret", "shop"));
  EXPECT_EQ(o.host, "127.0.0.1");
  EXPECT_EQ(o.port, 27017);
  EXPECT_FALSE(o.credential);  // no user name: no credential, whatever the password

  o = mongo_client_options(mongo_config(27018, "ann", "", ""));
  ASSERT_TRUE(o.credential);
  EXPECT_EQ(o.port, 27018);
  EXPECT_EQ(o.credential->username, "ann");
  EXPECT_EQ(o.credential->password, "");
  EXPECT_FALSE(o.credential->source);

  o = mongo_client_options(mongo_config(1, "ann", "pw", "shop"));
  ASSERT_TRUE(o.credential);
  EXPECT_EQ(o.credential->source, "shop");
}

// Host text can only ever be a host: URI syntax in it is refused before any
// network activity.
TEST(MongoClientOptions, HostCannotCarryUriOptions) {
  for (const char* host : {"127.0.0.1/?authSource=x", "a@b", "h,other:27017", "", "h:1"}) {
    ConnectionConfig c = mongo_config(1);
    c.host = host;
    EXPECT_EQ(open_error(c), std::string("MongoDB connection failed: Invalid host name \"") + host + "\"");
  }
}

class MongoTest : public ::testing::Test {
 protected:
  void SetUp() override { MORVO_SERVER_OR_SKIP("MORVO_TEST_MONGO_PORT"); }
};

TEST_F(MongoTest, GoodConnectPingsTheServer) {
  auto pool = open_connection(mongo_config(env_port("MORVO_TEST_MONGO_PORT")), Runtime::global());
  ASSERT_TRUE(pool.ok()) << pool.error_text();
  EXPECT_EQ(pool->backend(), Backend::MongoDb);
  ASSERT_NE(pool->mongo(), nullptr);
  EXPECT_TRUE(pool->mongo()->ping().ok());

  // The client pool hands out working clients to concurrent users.
  auto a = pool->mongo()->borrow();
  auto b = pool->mongo()->borrow();
  EXPECT_NE(a.get(), b.get());
}

TEST_F(MongoTest, LoginIsAttemptedWhenAUserNameIsGiven) {
  EXPECT_EQ(open_error(mongo_config(env_port("MORVO_TEST_MONGO_PORT"), "ann", "pw", "shop")),
            "MongoDB connection failed: Authentication failed.");
}

TEST_F(MongoTest, ClosedPortFailsWithinTheSelectionBound) {
  const auto start = std::chrono::steady_clock::now();
  const std::string error = open_error(mongo_config(testing::closed_port()));
  EXPECT_EQ(error.rfind("MongoDB connection failed: No suitable servers found", 0), 0u) << error;
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
}

}  // namespace
}  // namespace morvo
