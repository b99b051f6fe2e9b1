#include "db/sqlite_connection.h"

#include "platform/random.h"

namespace morvo {

namespace {

constexpr int kBusyTimeoutMs = 5000;

Result<std::unique_ptr<SqlConnection>> open_sqlite(const std::string& name, int flags,
                                                  bool check_is_database) {
  sqlite3* db = nullptr;
  const int rc = sqlite3_open_v2(name.c_str(), &db, flags | SQLITE_OPEN_NOMUTEX, nullptr);
  if (rc != SQLITE_OK) {
    std::string text = db != nullptr ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
    sqlite3_close_v2(db);
    return make_error(std::move(text));
  }
  sqlite3_extended_result_codes(db, 1);
  sqlite3_busy_timeout(db, kBusyTimeoutMs);
  auto connection = std::make_unique<SqliteConnection>(db);
  MORVO_CHECK(connection->execute("PRAGMA foreign_keys = ON"));
  // Reading the schema makes a file that is not a database fail here.
  if (check_is_database) MORVO_CHECK(connection->execute("SELECT 1 FROM sqlite_master LIMIT 1"));
  return std::unique_ptr<SqlConnection>(std::move(connection));
}

class SqliteFileConnector final : public SqlConnector {
 public:
  explicit SqliteFileConnector(std::string path) : path_(std::move(path)) {}

  Result<std::unique_ptr<SqlConnection>> open(std::chrono::milliseconds) override {
    // SQLite would open a temporary database for an empty name.
    if (path_.empty()) return make_error(sqlite3_errstr(SQLITE_CANTOPEN));
    return open_sqlite(path_, SQLITE_OPEN_READWRITE, true);
  }

 private:
  std::string path_;
};

class SqliteMemoryConnector final : public SqlConnector {
 public:
  explicit SqliteMemoryConnector(std::string uri) : uri_(std::move(uri)) {}

  Result<std::unique_ptr<SqlConnection>> open(std::chrono::milliseconds) override {
    return open_sqlite(uri_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI, false);
  }

 private:
  std::string uri_;
};

}  // namespace

std::string sqlite_error_text(sqlite3* db) { return sqlite3_errmsg(db); }

SqliteConnection::~SqliteConnection() { sqlite3_close_v2(db_); }

bool SqliteConnection::ping() { return true; }

Result<Unit> SqliteConnection::execute(std::string_view sql) {
  const char* tail = sql.data();
  const char* end = sql.data() + sql.size();
  while (tail < end) {
    sqlite3_stmt* stmt = nullptr;
    const char* next = nullptr;
    int rc = sqlite3_prepare_v2(db_, tail, static_cast<int>(end - tail), &stmt, &next);
    if (rc != SQLITE_OK) return make_error(sqlite_error_text(db_));
    tail = next;
    if (stmt == nullptr) continue;  // white space or a comment
    while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
    }
    sqlite3_finalize(stmt);
    if (rc != SQLITE_DONE) return make_error(sqlite_error_text(db_));
  }
  return Unit{};
}

std::unique_ptr<SqlConnector> sqlite_file_connector(std::string path) {
  return std::make_unique<SqliteFileConnector>(std::move(path));
}

SqlPoolOptions memory_pool_options(size_t max_connections) {
  SqlPoolOptions options;
  options.max_connections = max_connections;
  options.error_prefix = "SQLite connection failed: ";
  return options;
}

Result<std::shared_ptr<SqlPool>> create_memory_sqlite_pool(SqlPoolOptions options) {
  // One connection never meets another writer, so it can use the shared
  // cache, where the pages live in the pager itself (fastest for bulk
  // loads). Several connections get a memdb database, whose ordinary file
  // locking lets readers and a writer wait on each other with the busy
  // timeout. A memdb name starting with "/" is shared by every connection
  // of the process that opens it; the UUID keeps both kinds private.
  const std::string name = "morvo-memory-" + uuid_v4();
  const std::string uri = options.max_connections <= 1
                              ? "file:" + name + "?mode=memory&cache=shared"
                              : "file:/" + name + "?vfs=memdb";
  auto connector = std::make_unique<SqliteMemoryConnector>(uri);
  MORVO_TRY(auto anchor, connector->open(std::chrono::seconds(30)));
  return SqlPool::create(std::move(options), std::move(connector), std::move(anchor));
}

}  // namespace morvo
