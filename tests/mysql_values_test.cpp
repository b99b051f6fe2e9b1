/*
 * Checks how MySQL column types map to JSON values in run_mysql_statement's rows. Integers of
 * every width stay exact numbers, floats stay numbers and BIT becomes a boolean. Decimals, dates,
 * times, YEAR, JSON and text become strings, while binary strings, blobs and geometry become null.
 * The fixture only connects; the test creates and drops its own table.
 */
#include "db/mysql_values.h"

#include <gtest/gtest.h>

#include "db/mysql_runner.h"
#include "support/sql_servers.h"

namespace morvo {
namespace {

class MysqlValues : public ::testing::Test {
 protected:
  void SetUp() override {
    MORVO_SERVER_OR_SKIP("MORVO_TEST_MYSQL_PORT");
    conn_ = test::connect_mysql();
    ASSERT_TRUE(conn_);
  }

  std::string rows_of(const std::string& sql) {
    // Runs with no abort handle, killer or state. An error fails the expectation and yields an
    // empty string; otherwise only the rows array is kept, as compact JSON.
    auto answer = run_mysql_statement(conn_.get(), sql, std::chrono::steady_clock::now(), nullptr,
                                      nullptr, nullptr);
    EXPECT_TRUE(answer.ok()) << answer.error_text();
    if (!answer.ok()) return {};
    return dump_compact(Json::parse(answer->text)["rows"]);
  }

  test::MysqlConn conn_;
};

TEST_F(MysqlValues, EveryKindOfColumn) {
  // Drops first, so a table left by an interrupted run does not fail CREATE.
  test::mysql_exec(conn_.get(), "DROP TABLE IF EXISTS mysql_values_t");
  test::mysql_exec(conn_.get(),
                   "CREATE TABLE mysql_values_t ("
                   "ti TINYINT, b1 TINYINT(1), si SMALLINT, mi MEDIUMINT, i INT, bi BIGINT,"
                   "iu INT UNSIGNED, biu BIGINT UNSIGNED, f FLOAT, d DOUBLE, bit1 BIT(1),"
                   "bit9 BIT(9), dec_ DECIMAL(10,2), dt DATE, dtt DATETIME, tm TIME,"
                   "ts TIMESTAMP NULL, y YEAR, j JSON, c CHAR(3), vc VARCHAR(10), tx TEXT,"
                   "e ENUM('a','b'), st SET('x','y'), vb VARBINARY(4), bl BLOB, bn BINARY(2),"
                   "g POINT NULL, n INT NULL)");
  // One row holds extreme or typical values for each type, including the largest unsigned BIGINT
  // and the smallest signed BIGINT.
  test::mysql_exec(conn_.get(),
                   "INSERT INTO mysql_values_t VALUES (-128, true, -32768, 8388607, 7,"
                   "-9223372036854775808, 4294967295, 18446744073709551615, 1.5, 0.1, b'1',"
                   "b'100000000', 12.50, '2024-01-02', '2024-01-02 03:04:05', '-01:02:03',"
                   "'2024-01-02 03:04:05', 2024, '{\"b\": 1, \"a\": 2}', 'ab', 'v\"c', "
                   "'line\\nbreak', 'b', 'x,y', x'00ff', 'blob', 'ab', POINT(1, 2), NULL)");
  // Sets only the two BIT columns, so every other column of this row is NULL.
  test::mysql_exec(conn_.get(), "INSERT INTO mysql_values_t (bit1, bit9) VALUES (b'0', b'0')");
  const std::string rows = rows_of("SELECT * FROM mysql_values_t");
  // Read against the column list: TINYINT(1) stays the number 1, and BIT(9) with only its high bit
  // set is still true. The second row shows BIT 0 as false while the other NULLs stay null.
  EXPECT_EQ(rows,
            "[[-128,1,-32768,8388607,7,-9223372036854775808,4294967295,18446744073709551615,"
            "1.5,0.1,true,true,\"12.50\",\"2024-01-02\",\"2024-01-02 03:04:05\",\"-01:02:03\","
            "\"2024-01-02 03:04:05\",\"2024\",\"{\\\"b\\\": 1, \\\"a\\\": 2}\",\"ab\",\"v\\\"c\","
            "\"line\\nbreak\",\"b\",\"x,y\",null,null,null,null,null],"
            "[null,null,null,null,null,null,null,null,null,null,false,false,null,null,null,"
            "null,null,null,null,null,null,null,null,null,null,null,null,null,null]]");
  // Expressions carry the binary character set on numbers and dates; only
  // binary strings become null.
  EXPECT_EQ(rows_of("SELECT 1.50, CAST('2024-01-02' AS DATE), CAST('x' AS BINARY), 'txt', "
                    "NULL, 2.5e0, CAST(18446744073709551615 AS UNSIGNED)"),
            R"([["1.50","2024-01-02",null,"txt",null,2.5,18446744073709551615]])");
  test::mysql_exec(conn_.get(), "DROP TABLE mysql_values_t");
}

}  // namespace
}  // namespace morvo
