// MySQL connections through MariaDB Connector/C, for SqlPool.
//
// Host, port, user name, password and database come from the record. TLS is
// used when the server offers it (not verified), the character set is
// utf8mb4 with the server's default collation, LOCAL INFILE is off (a
// hostile server could otherwise read any local file), and every session
// first runs the session SET: PIPES_AS_CONCAT and NO_ENGINE_SUBSTITUTION
// added to sql_mode, time_zone '+00:00', NAMES utf8mb4.
#pragma once

#include <memory>
#include <string>

#include <mysql.h>

#include "db/sql_pool.h"
#include "lib/connection_config.h"

namespace morvo {

class MySqlConnection final : public SqlConnection {
 public:
  explicit MySqlConnection(MYSQL* conn) : conn_(conn) {}
  ~MySqlConnection() override;
  MySqlConnection(const MySqlConnection&) = delete;
  MySqlConnection& operator=(const MySqlConnection&) = delete;

  bool ping() override;
  Result<Unit> execute(std::string_view sql) override;

  MYSQL* raw() { return conn_; }

 private:
  MYSQL* conn_;
};

std::unique_ptr<SqlConnector> mysql_connector(const ConnectionConfig& config);

// The statement every new session runs after its handshake.
inline constexpr std::string_view kMySqlSessionSet =
    "SET sql_mode=(SELECT CONCAT(@@sql_mode, ',PIPES_AS_CONCAT,NO_ENGINE_SUBSTITUTION')),"
    "time_zone='+00:00',NAMES utf8mb4";

}  // namespace morvo
