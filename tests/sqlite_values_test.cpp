/*
 * Checks that the row runner reports each value by the storage class SQLite gave that value, not
 * by its column's declared type. Three rows mix integers, reals, text, blobs, NULL, the 64-bit
 * integer extremes and an overflowing real.
 */
#include "db/sqlite_values.h"

#include <gtest/gtest.h>

#include "db/sqlite_runner.h"

namespace morvo {
namespace {

TEST(SqliteValues, ByStorageClassOfEachValue) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(":memory:", &db), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(db,
                         "CREATE TABLE t (i INTEGER, r REAL, s TEXT, b BLOB, n);"
                         "INSERT INTO t VALUES (1, 1.5, 'text \"q\"', x'00ff', NULL);"
                         "INSERT INTO t VALUES ('abc', 2, 3, 'blob as text', 9223372036854775807);"
                         "INSERT INTO t VALUES (-9223372036854775808, 1e308*10, '', x'', 0.5);",
                         nullptr, nullptr, nullptr),
            SQLITE_OK);
  auto answer = run_sqlite_statement(db, "SELECT * FROM t", std::chrono::steady_clock::now(),
                                     nullptr, nullptr);
  ASSERT_TRUE(answer.ok()) << answer.error_text();
  // A REAL column stores 2 as 2.0; text in an INTEGER column stays text;
  // infinity is null.
  EXPECT_EQ(dump_compact(Json::parse(answer->text)["rows"]),
            R"([[1,1.5,"text \"q\"",null,null],)"
            R"(["abc",2.0,"3","blob as text",9223372036854775807],)"
            R"([-9223372036854775808,null,"",null,0.5]])");
  sqlite3_close(db);
}

}  // namespace
}  // namespace morvo
