// PostgreSQL connections against the two test clusters (plain and TLS).
#include "db/postgres_connection.h"

#include <gtest/gtest.h>

#include "db/connection_pool.h"
#include "support/server_env.h"

namespace morvo {
namespace {

using testing::ScopedEnv;
using testing::env_port;
using testing::env_text;

// Builds a config for the local server with the user from MORVO_TEST_PG_USER. The password and
// database are parameters so that tests can pass wrong ones.
ConnectionConfig pg_config(uint16_t port, std::string password, std::string database) {
  ConnectionConfig c;
  c.db_type = "postgresql";
  c.host = "127.0.0.1";
  c.port = port;
  c.username = env_text("MORVO_TEST_PG_USER");
  c.password = std::move(password);
  c.database = std::move(database);
  return c;
}

Result<ConnectionPool> open_pg(uint16_t port, const std::string& password,
                               const std::string& database) {
  // Goes through the generic open_connection with the global runtime. The db_type "postgresql" is
  // what GoodConnect expects to give Backend::Postgres.
  return open_connection(pg_config(port, password, database), Runtime::global());
}

// The first value of a one-row query on a leased connection.
std::string scalar(ConnectionPool& pool, const char* sql) {
  // Leases a connection from the pool's SQL side and runs the query on its raw libpq handle. It
  // returns the first value, or "ERR " followed by libpq's error message when the query fails or
  // returns no rows.
  auto lease = pool.sql()->acquire();
  if (!lease.ok()) return "ERR " + lease.error_text();
  PGresult* res = PQexec(lease->as<PostgresConnection>().raw(), sql);
  std::string out = PQresultStatus(res) == PGRES_TUPLES_OK && PQntuples(res) > 0
                        ? PQgetvalue(res, 0, 0)
                        : "ERR " + std::string(PQresultErrorMessage(res));
  // The value was copied into out before PQclear frees the result, since PQgetvalue points into
  // the result's memory.
  PQclear(res);
  return out;
}

class PostgresTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Both the plain and the TLS port must be configured; otherwise the test is skipped before any
    // variable is read.
    MORVO_SERVER_OR_SKIP("MORVO_TEST_PG_PORT");
    MORVO_SERVER_OR_SKIP("MORVO_TEST_PG_TLS_PORT");
    port_ = env_port("MORVO_TEST_PG_PORT");
    tls_port_ = env_port("MORVO_TEST_PG_TLS_PORT");
    password_ = env_text("MORVO_TEST_PG_PASSWORD");
    database_ = env_text("MORVO_TEST_PG_DATABASE");
  }
  std::string open_error(uint16_t port, const std::string& password, const std::string& database) {
    auto r = open_pg(port, password, database);
    // Turns a success into "<opened>" so that expectations can compare whole error strings.
    return r.ok() ? "<opened>" : r.error_text();
  }

  uint16_t port_ = 0, tls_port_ = 0;
  std::string password_, database_;
};

TEST_F(PostgresTest, GoodConnectWithTheSessionSettings) {
  auto pool = open_pg(port_, password_, database_);
  ASSERT_TRUE(pool.ok()) << pool.error_text();
  EXPECT_EQ(pool->backend(), Backend::Postgres);
  // A freshly opened pool holds exactly one SQL connection.
  EXPECT_EQ(pool->sql()->size(), 1u);
  EXPECT_EQ(pool->config().database, database_);
  EXPECT_EQ(scalar(*pool, "SELECT current_database()"), database_);
  // The session settings are checked on the leased connection itself: ISO dates, UTC,
  // extra_float_digits 2 and UTF8.
  EXPECT_EQ(scalar(*pool, "SHOW DateStyle"), "ISO, MDY");
  EXPECT_EQ(scalar(*pool, "SHOW TimeZone"), "UTC");
  EXPECT_EQ(scalar(*pool, "SHOW extra_float_digits"), "2");
  EXPECT_EQ(scalar(*pool, "SHOW client_encoding"), "UTF8");
  EXPECT_TRUE(pool->sql()->execute("SELECT 1").ok());
}

TEST_F(PostgresTest, FailuresCarryThePrefixAndLibpqText) {
  // Every connect failure is this fixed prefix followed by libpq's own text, which starts with the
  // host and port.
  const std::string at = "PostgreSQL connection failed: connection to server at \"127.0.0.1\", port ";
  EXPECT_EQ(open_error(port_, "wrong", database_),
            at + std::to_string(port_) +
                " failed: FATAL:  password authentication failed for user \"postgres\"");
  const uint16_t closed = testing::closed_port();
  // A port with nothing listening. Only the start of the message is compared, since rfind at
  // position 0 tests for a prefix.
  EXPECT_EQ(open_error(closed, password_, database_).rfind(
                at + std::to_string(closed) + " failed: Connection refused", 0),
            0u);
  EXPECT_EQ(open_error(port_, password_, "no_such_db"),
            at + std::to_string(port_) + " failed: FATAL:  database \"no_such_db\" does not exist");
  // A database name is never read as connection options.
  EXPECT_EQ(open_error(port_, password_, "dbname=postgres host=elsewhere"),
            at + std::to_string(port_) +
                " failed: FATAL:  database \"dbname=postgres host=elsewhere\" does not exist");
}

TEST_F(PostgresTest, RecordValuesBeatTheEnvironment) {
  // Every libpq environment variable that could redirect the connection points somewhere wrong.
  // The open must still succeed using the config's own host, port, user and database.
  ScopedEnv host("PGHOST", "192.0.2.1");
  ScopedEnv hostaddr("PGHOSTADDR", "192.0.2.1");
  ScopedEnv port("PGPORT", "1");
  ScopedEnv user("PGUSER", "nobody");
  ScopedEnv database("PGDATABASE", "nowhere");
  ScopedEnv service("PGSERVICEFILE", "/nonexistent");
  {
    // The wrong PGPASSWORD lives only in this inner scope and is restored when it ends.
    ScopedEnv pgpassword("PGPASSWORD", "wrong");
    auto pool = open_pg(port_, password_, database_);
    ASSERT_TRUE(pool.ok()) << pool.error_text();
  }
  // An empty password stays empty: PGPASSWORD holds the right one and is
  // still not used, so the server's password request goes unanswered.
  ScopedEnv pgpassword("PGPASSWORD", password_.c_str());
  EXPECT_EQ(open_error(port_, "", database_),
            "PostgreSQL connection failed: connection to server at \"127.0.0.1\", port " +
                std::to_string(port_) + " failed: fe_sendauth: no password supplied");
}

TEST_F(PostgresTest, ApplicationNameAndServerOptionsFromTheEnvironment) {
  ScopedEnv appname("PGAPPNAME", "morvo-test-app");
  // PGOPTIONS sets two server settings. The SHOWs below see both, so options passed this way are
  // not overwritten by the session's own UTC setting.
  ScopedEnv options("PGOPTIONS", "-c work_mem=7MB -c TimeZone=Europe/Berlin");
  auto pool = open_pg(port_, password_, database_);
  ASSERT_TRUE(pool.ok()) << pool.error_text();
  EXPECT_EQ(scalar(*pool, "SHOW application_name"), "morvo-test-app");
  EXPECT_EQ(scalar(*pool, "SHOW work_mem"), "7MB");
  EXPECT_EQ(scalar(*pool, "SHOW TimeZone"), "Europe/Berlin");  // the user's setting wins
}

TEST_F(PostgresTest, TlsModes) {
  const char* ssl_in_use = "SELECT ssl::text FROM pg_stat_ssl WHERE pid = pg_backend_pid()";
  {
    ScopedEnv mode("PGSSLMODE", nullptr);  // unset: prefer
    auto tls = open_pg(tls_port_, password_, database_);
    ASSERT_TRUE(tls.ok()) << tls.error_text();
    // With PGSSLMODE unset, the TLS cluster negotiates TLS and the plain cluster falls back to an
    // unencrypted session. pg_stat_ssl is read for this backend's own pid.
    EXPECT_EQ(scalar(*tls, ssl_in_use), "true");
    auto plain = open_pg(port_, password_, database_);
    ASSERT_TRUE(plain.ok()) << plain.error_text();
    EXPECT_EQ(scalar(*plain, ssl_in_use), "false");
  }
  {
    // disable keeps TLS off even where the server offers it.
    ScopedEnv mode("PGSSLMODE", "disable");
    auto tls = open_pg(tls_port_, password_, database_);
    ASSERT_TRUE(tls.ok()) << tls.error_text();
    EXPECT_EQ(scalar(*tls, ssl_in_use), "false");
  }
  {
    ScopedEnv mode("PGSSLMODE", "require");
    // require against the plain port fails instead of falling back to an unencrypted session.
    EXPECT_EQ(open_error(port_, password_, database_),
              "PostgreSQL connection failed: connection to server at \"127.0.0.1\", port " +
                  std::to_string(port_) + " failed: server does not support SSL, but SSL was required");
  }
  {
    // Verification happens only when asked for, with the given root certificate.
    ScopedEnv mode("PGSSLMODE", "verify-full");
    ScopedEnv root("PGSSLROOTCERT", env_text("MORVO_TEST_PG_TLS_CERT").c_str());
    auto verified = open_pg(tls_port_, password_, database_);
    ASSERT_TRUE(verified.ok()) << verified.error_text();
    EXPECT_EQ(scalar(*verified, ssl_in_use), "true");
  }
}

}  // namespace
}  // namespace morvo
