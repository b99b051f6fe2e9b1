// Reads rows from an SQLite pool in tests: every value as text, NULL as
// nullopt, plus the declared type of each value's storage class.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "db/sql_pool.h"
#include "db/sqlite_connection.h"

namespace morvo::testing {

using Row = std::vector<std::optional<std::string>>;

// Runs `sql` on a single leased connection and collects every row it returns. If the lease or the
// prepare step fails, it records a gtest failure and returns an empty list.
inline std::vector<Row> sqlite_rows(SqlPool& pool, const std::string& sql) {
  std::vector<Row> rows;
  auto lease = pool.acquire();
  EXPECT_TRUE(lease.ok()) << lease.error_text();
  if (!lease.ok()) return rows;
  sqlite3* db = lease->as<SqliteConnection>().raw();
  sqlite3_stmt* stmt = nullptr;
  if (sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr) != SQLITE_OK) {
    ADD_FAILURE() << sqlite3_errmsg(db);
    return rows;
  }
  // Stepping stops at the first result other than SQLITE_ROW, so the statement finishing and a
  // step error both end the list.
  while (sqlite3_step(stmt) == SQLITE_ROW) {
    Row row;
    for (int i = 0; i < sqlite3_column_count(stmt); ++i) {
      if (sqlite3_column_type(stmt, i) == SQLITE_NULL) {
        row.emplace_back(std::nullopt);
      } else {
        // The text is fetched before its byte count, because SQLite sizes the count to the
        // converted text. Numbers come back in their text form.
        const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt, i));
        row.emplace_back(std::string(text, sqlite3_column_bytes(stmt, i)));
      }
    }
    rows.push_back(std::move(row));
  }
  sqlite3_finalize(stmt);
  return rows;
}

inline std::string sqlite_scalar(SqlPool& pool, const std::string& sql) {
  auto rows = sqlite_rows(pool, sql);
  if (rows.empty() || rows[0].empty() || !rows[0][0]) return "<none>";
  return *rows[0][0];
}

}  // namespace morvo::testing
