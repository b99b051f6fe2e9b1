// PostgreSQL connections through libpq, for SqlPool.
//
// Host, port, user name, password and database always come from the record,
// also when empty: the libpq environment variables and password file for
// them never take effect. TLS mode, certificates, application name and server
// options come from PGSSLMODE (default "prefer"), PGSSLROOTCERT, PGSSLCERT,
// PGSSLKEY, PGAPPNAME and PGOPTIONS. Every session starts with DateStyle
// "ISO, MDY", client encoding UTF8, time zone UTC and extra_float_digits 2.
#pragma once

#include <memory>
#include <string>

#include <libpq-fe.h>

#include "db/sql_pool.h"
#include "lib/connection_config.h"

namespace morvo {

class PostgresConnection final : public SqlConnection {
 public:
  explicit PostgresConnection(PGconn* conn) : conn_(conn) {}
  ~PostgresConnection() override;
  PostgresConnection(const PostgresConnection&) = delete;
  PostgresConnection& operator=(const PostgresConnection&) = delete;

  bool ping() override;
  Result<Unit> execute(std::string_view sql) override;

  PGconn* raw() { return conn_; }

 private:
  PGconn* conn_;
};

// The connector of a pool for `config` (host and port already effective).
std::unique_ptr<SqlConnector> postgres_connector(const ConnectionConfig& config);

// libpq's message without its trailing line break.
std::string postgres_error_text(const PGconn* conn);

}  // namespace morvo
