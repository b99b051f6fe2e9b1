// Raw driver connections to the test servers that scripts/start-test-servers
// starts (addresses in MORVO_TEST_PG_* and MORVO_TEST_MYSQL_*). Guard tests
// with MORVO_SERVER_OR_SKIP (support/server_env.h).
#pragma once

#include <gtest/gtest.h>
#include <libpq-fe.h>
#include <mysql.h>

#include <cstdlib>
#include <memory>
#include <optional>
#include <string>

#include "support/server_env.h"

namespace morvo::test {

// An empty variable counts as unset, so the value_or defaults apply.
inline std::optional<std::string> env(const char* name) {
  const char* v = std::getenv(name);
  if (v == nullptr || *v == '\0') return std::nullopt;
  return std::string(v);
}

struct PgDeleter {
  void operator()(PGconn* c) const { PQfinish(c); }
};
using PgConn = std::unique_ptr<PGconn, PgDeleter>;

// A session like the application's: UTF-8, ISO dates, UTC. `port_variable`
// picks the plain or the TLS server.
inline PgConn connect_pg(const char* port_variable = "MORVO_TEST_PG_PORT",
                         const char* sslmode = "prefer") {
  const std::string port = env(port_variable).value_or("5432");
  const std::string user = env("MORVO_TEST_PG_USER").value_or("postgres");
  const std::string password = env("MORVO_TEST_PG_PASSWORD").value_or("");
  const std::string database = env("MORVO_TEST_PG_DATABASE").value_or("postgres");
  // Parallel null-terminated arrays for PQconnectdbParams; the final 0 means dbname is taken
  // literally, not as a connection string.
  const char* keys[] = {"host",    "port",      "user", "password", "dbname", "client_encoding",
                        "options", "sslmode", nullptr};
  const char* values[] = {"127.0.0.1", port.c_str(), user.c_str(), password.c_str(),
                          database.c_str(), "UTF8",
                          "-c DateStyle=ISO,MDY -c TimeZone=UTC -c extra_float_digits=2", sslmode,
                          nullptr};
  PgConn conn(PQconnectdbParams(keys, values, 0));
  // On failure the test gets a non-fatal failure and a null pointer; the deleter still frees the
  // failed connection.
  if (PQstatus(conn.get()) != CONNECTION_OK) {
    ADD_FAILURE() << "PostgreSQL connect: " << PQerrorMessage(conn.get());
    return nullptr;
  }
  // Server notices are discarded instead of printed.
  PQsetNoticeProcessor(conn.get(), [](void*, const char*) {}, nullptr);
  return conn;
}

// Runs a setup statement; fails the test on error.
inline void pg_exec(PGconn* conn, const std::string& sql) {
  PGresult* r = PQexec(conn, sql.c_str());
  const auto status = PQresultStatus(r);
  // Both status codes count as success: one for commands, one for statements that return rows.
  EXPECT_TRUE(status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK)
      << sql << ": " << PQresultErrorMessage(r);
  PQclear(r);
}

// First value of the first row, or "" when there is none.
inline std::string pg_scalar(PGconn* conn, const std::string& sql) {
  PGresult* r = PQexec(conn, sql.c_str());
  std::string value;
  // "" covers an error, no rows, an empty value and, through PQgetvalue, a SQL NULL alike.
  if (PQresultStatus(r) == PGRES_TUPLES_OK && PQntuples(r) > 0) value = PQgetvalue(r, 0, 0);
  PQclear(r);
  return value;
}

struct MysqlDeleter {
  void operator()(MYSQL* c) const { mysql_close(c); }
};
using MysqlConn = std::unique_ptr<MYSQL, MysqlDeleter>;

inline unsigned int mysql_test_port() {
  return static_cast<unsigned int>(std::stoul(env("MORVO_TEST_MYSQL_PORT").value_or("3306")));
}

inline MysqlConn connect_mysql() {
  MysqlConn conn(mysql_init(nullptr));
  // utf8mb4 gives full UTF-8 on the session.
  mysql_options(conn.get(), MYSQL_SET_CHARSET_NAME, "utf8mb4");
  const std::string user = env("MORVO_TEST_MYSQL_USER").value_or("root");
  const std::string password = env("MORVO_TEST_MYSQL_PASSWORD").value_or("");
  const std::string database = env("MORVO_TEST_MYSQL_DATABASE").value_or("mysql");
  // CLIENT_MULTI_STATEMENTS lets one query carry several statements. CLIENT_FOUND_ROWS makes the
  // affected count report matched rows rather than only changed ones.
  if (mysql_real_connect(conn.get(), "127.0.0.1", user.c_str(), password.c_str(), database.c_str(),
                         mysql_test_port(), nullptr,
                         CLIENT_MULTI_STATEMENTS | CLIENT_FOUND_ROWS) == nullptr) {
    // Returning nullptr drops conn, whose deleter calls mysql_close.
    ADD_FAILURE() << "MySQL connect: " << mysql_error(conn.get());
    return nullptr;
  }
  return conn;
}

inline void mysql_exec(MYSQL* conn, const std::string& sql) {
  EXPECT_EQ(mysql_real_query(conn, sql.data(), sql.size()), 0) << sql << ": " << mysql_error(conn);
  // Every result set is drained, because the connection cannot take another query while results
  // are pending.
  do {
    if (MYSQL_RES* r = mysql_store_result(conn)) mysql_free_result(r);
  } while (mysql_next_result(conn) == 0);
}

inline std::string mysql_scalar(MYSQL* conn, const std::string& sql) {
  std::string value;
  if (mysql_real_query(conn, sql.data(), sql.size()) != 0) return value;
  if (MYSQL_RES* r = mysql_store_result(conn)) {
    // A SQL NULL in the first column leaves the value empty.
    if (MYSQL_ROW row = mysql_fetch_row(r); row != nullptr && row[0] != nullptr) value = row[0];
    mysql_free_result(r);
  }
  // The remaining results of a multi-statement query are drained so the connection stays usable.
  while (mysql_next_result(conn) == 0) {
    if (MYSQL_RES* r = mysql_store_result(conn)) mysql_free_result(r);
  }
  return value;
}

}  // namespace morvo::test
