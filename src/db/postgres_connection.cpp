#include "db/postgres_connection.h"

#include <poll.h>

#include <chrono>
#include <cstdlib>
#include <vector>

namespace morvo {

namespace {

// libpq ignores empty values in keyword arrays and falls back to PGHOST,
// PGPASSWORD and friends. This fixed text, given as the first "dbname" with
// expansion on, sets the five record fields and hostaddr to explicit empty
// values first; the record's own values follow in the arrays and are never
// expanded (libpq expands only the first "dbname").
constexpr const char* kExplicitEmpties =
    "host='' hostaddr='' port='' user='' password='' dbname=''";

// A password file that cannot exist, so ~/.pgpass and PGPASSFILE never apply.
constexpr const char* kNoPassfile = "/nonexistent/morvo-no-passfile";

// Startup settings of every session, in front of PGOPTIONS so the user's own
// -c settings win.
constexpr const char* kSessionOptions =
    "-c DateStyle=ISO,\\ MDY -c TimeZone=UTC -c extra_float_digits=2";

constexpr auto kPingTimeout = std::chrono::seconds(10);

std::string env_or(const char* name, const char* fallback) {
  const char* value = std::getenv(name);
  return value != nullptr ? std::string(value) : std::string(fallback);
}

std::string trim_trailing_newlines(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) {
    text.pop_back();
  }
  return text;
}

void ignore_notice(void*, const char*) {}

class PostgresConnector final : public SqlConnector {
 public:
  explicit PostgresConnector(const ConnectionConfig& config)
      : host_(config.host),
        port_(std::to_string(config.port)),
        user_(config.username),
        password_(config.password),
        database_(config.database) {}

  Result<std::unique_ptr<SqlConnection>> open(std::chrono::milliseconds timeout) override {
    // libpq's connect_timeout is whole seconds, at least 2.
    const long seconds = std::max<long>(2, static_cast<long>((timeout.count() + 999) / 1000));
    const std::string connect_timeout = std::to_string(seconds);
    const std::string sslmode = env_or("PGSSLMODE", "prefer");
    std::string options = kSessionOptions;
    if (const char* user_options = std::getenv("PGOPTIONS")) {
      options += ' ';
      options += user_options;
    }

    std::vector<const char*> keys;
    std::vector<const char*> values;
    auto add = [&](const char* key, const char* value) {
      keys.push_back(key);
      values.push_back(value);
    };
    add("dbname", kExplicitEmpties);
    add("host", host_.c_str());
    add("port", port_.c_str());
    add("user", user_.c_str());
    add("password", password_.c_str());
    add("dbname", database_.c_str());
    add("passfile", kNoPassfile);
    add("sslmode", sslmode.c_str());
    add("client_encoding", "UTF8");
    add("options", options.c_str());
    add("connect_timeout", connect_timeout.c_str());
    add("gssencmode", "disable");
    add("target_session_attrs", "any");
    // Read before the arrays point at them; they must outlive the call.
    const std::string rootcert = env_or("PGSSLROOTCERT", "");
    const std::string cert = env_or("PGSSLCERT", "");
    const std::string key = env_or("PGSSLKEY", "");
    const std::string appname = env_or("PGAPPNAME", "");
    if (!rootcert.empty()) add("sslrootcert", rootcert.c_str());
    if (!cert.empty()) add("sslcert", cert.c_str());
    if (!key.empty()) add("sslkey", key.c_str());
    if (!appname.empty()) add("application_name", appname.c_str());
    keys.push_back(nullptr);
    values.push_back(nullptr);

    PGconn* conn = PQconnectdbParams(keys.data(), values.data(), /*expand_dbname=*/1);
    if (conn == nullptr) return make_error("out of memory");
    if (PQstatus(conn) != CONNECTION_OK) {
      std::string text = postgres_error_text(conn);
      PQfinish(conn);
      return make_error(std::move(text));
    }
    PQsetNoticeProcessor(conn, ignore_notice, nullptr);
    return std::unique_ptr<SqlConnection>(new PostgresConnection(conn));
  }

 private:
  std::string host_, port_, user_, password_, database_;
};

}  // namespace

std::string postgres_error_text(const PGconn* conn) {
  return trim_trailing_newlines(PQerrorMessage(conn));
}

PostgresConnection::~PostgresConnection() { PQfinish(conn_); }

bool PostgresConnection::ping() {
  if (PQstatus(conn_) != CONNECTION_OK || PQtransactionStatus(conn_) != PQTRANS_IDLE) return false;
  // A bounded round trip: an empty query, waited for with poll.
  if (PQsendQuery(conn_, "") != 1) return false;
  const auto deadline = std::chrono::steady_clock::now() + kPingTimeout;
  while (PQisBusy(conn_) == 1) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd pfd{PQsocket(conn_), POLLIN, 0};
    if (poll(&pfd, 1, static_cast<int>(left.count())) < 0) return false;
    if (PQconsumeInput(conn_) != 1) return false;
  }
  bool ok = true;
  while (PGresult* res = PQgetResult(conn_)) {
    const auto status = PQresultStatus(res);
    if (status != PGRES_EMPTY_QUERY && status != PGRES_COMMAND_OK) ok = false;
    PQclear(res);
  }
  return ok && PQstatus(conn_) == CONNECTION_OK;
}

Result<Unit> PostgresConnection::execute(std::string_view sql) {
  const std::string text(sql);
  PGresult* res = PQexec(conn_, text.c_str());
  const auto status = PQresultStatus(res);
  if (status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK || status == PGRES_EMPTY_QUERY) {
    PQclear(res);
    return Unit{};
  }
  std::string error;
  if (res != nullptr) {
    const char* primary = PQresultErrorField(res, PG_DIAG_MESSAGE_PRIMARY);
    if (primary != nullptr) error = primary;
  }
  if (error.empty()) error = postgres_error_text(conn_);
  PQclear(res);
  return make_error(std::move(error));
}

std::unique_ptr<SqlConnector> postgres_connector(const ConnectionConfig& config) {
  return std::make_unique<PostgresConnector>(config);
}

}  // namespace morvo
