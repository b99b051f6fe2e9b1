// SQLite connections, for SqlPool: database files and private in-memory
// databases.
//
// A file is opened read-write (read-only when the file is) and never
// created; an empty path is refused like a missing file. Every connection
// enforces foreign keys and waits up to 5 seconds on a locked database. A
// file that is not a database fails at open, not at the first statement.
//
// An in-memory database is named by a fresh private URI; its pool keeps one
// extra anchor connection on it for the pool's whole life, so the data
// survives while the pool's own connections expire and reopen.
#pragma once

#include <memory>
#include <string>

#include <sqlite3.h>

#include "db/sql_pool.h"

namespace morvo {

class SqliteConnection final : public SqlConnection {
 public:
  explicit SqliteConnection(sqlite3* db) : db_(db) {}
  ~SqliteConnection() override;
  SqliteConnection(const SqliteConnection&) = delete;
  SqliteConnection& operator=(const SqliteConnection&) = delete;

  bool ping() override;
  Result<Unit> execute(std::string_view sql) override;

  sqlite3* raw() { return db_; }

 private:
  sqlite3* db_;
};

// A connector for a database file (path taken literally).
std::unique_ptr<SqlConnector> sqlite_file_connector(std::string path);

// A pool with `options` on a new, empty in-memory database (the anchor
// comes on top of options.max_connections). The error is SQLite's text alone.
Result<std::shared_ptr<SqlPool>> create_memory_sqlite_pool(SqlPoolOptions options);

// The settings of an in-memory pool of at most `max_connections`.
SqlPoolOptions memory_pool_options(size_t max_connections);

// SQLite's text for the last failure on `db`.
std::string sqlite_error_text(sqlite3* db);

}  // namespace morvo
