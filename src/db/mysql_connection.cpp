#include "db/mysql_connection.h"

#include <algorithm>
#include <mutex>

namespace morvo {

namespace {

// mysql_library_init is not thread-safe; mysql_init would call it lazily.
void init_library_once() {
  static std::once_flag once;
  std::call_once(once, [] { mysql_library_init(0, nullptr, nullptr); });
}

class MySqlConnector final : public SqlConnector {
 public:
  explicit MySqlConnector(const ConnectionConfig& config)
      : host_(config.host),
        port_(config.port),
        user_(config.username),
        password_(config.password),
        database_(config.database) {}

  Result<std::unique_ptr<SqlConnection>> open(std::chrono::milliseconds timeout) override {
    init_library_once();
    MYSQL* conn = mysql_init(nullptr);
    if (conn == nullptr) return make_error("out of memory");
    const unsigned int seconds =
        std::max<unsigned int>(1, static_cast<unsigned int>((timeout.count() + 999) / 1000));
    const unsigned int local_infile = 0;
    const my_bool use_tls = 1;  // offered TLS is used; no server certificate check
    const my_bool verify = 0;
    mysql_options(conn, MYSQL_OPT_CONNECT_TIMEOUT, &seconds);
    mysql_options(conn, MYSQL_OPT_LOCAL_INFILE, &local_infile);
    mysql_options(conn, MYSQL_SET_CHARSET_NAME, "utf8mb4");
    mysql_optionsv(conn, MYSQL_OPT_SSL_ENFORCE, &use_tls);
    mysql_optionsv(conn, MYSQL_OPT_SSL_VERIFY_SERVER_CERT, &verify);
    // An empty database means none selected, not the default of a config file.
    const char* database = database_.empty() ? nullptr : database_.c_str();
    // Affected rows count the rows a statement matched, not only those it
    // changed; a text may hold several statements.
    const unsigned long flags = CLIENT_FOUND_ROWS | CLIENT_MULTI_STATEMENTS;
    if (mysql_real_connect(conn, host_.c_str(), user_.c_str(), password_.c_str(), database, port_,
                           nullptr, flags) == nullptr) {
      std::string text = mysql_error(conn);
      mysql_close(conn);
      return make_error(std::move(text));
    }
    auto connection = std::make_unique<MySqlConnection>(conn);
    MORVO_CHECK(connection->execute(kMySqlSessionSet));
    return std::unique_ptr<SqlConnection>(std::move(connection));
  }

 private:
  std::string host_;
  unsigned int port_;
  std::string user_, password_, database_;
};

}  // namespace

MySqlConnection::~MySqlConnection() { mysql_close(conn_); }

bool MySqlConnection::ping() { return mysql_ping(conn_) == 0; }

Result<Unit> MySqlConnection::execute(std::string_view sql) {
  if (mysql_real_query(conn_, sql.data(), sql.size()) != 0) return make_error(mysql_error(conn_));
  // Drain every result set the statement produced.
  for (;;) {
    if (MYSQL_RES* res = mysql_store_result(conn_)) {
      mysql_free_result(res);
    } else if (mysql_field_count(conn_) != 0) {
      return make_error(mysql_error(conn_));
    }
    const int next = mysql_next_result(conn_);
    if (next == -1) break;
    if (next > 0) return make_error(mysql_error(conn_));
  }
  return Unit{};
}

std::unique_ptr<SqlConnector> mysql_connector(const ConnectionConfig& config) {
  return std::make_unique<MySqlConnector>(config);
}

}  // namespace morvo
