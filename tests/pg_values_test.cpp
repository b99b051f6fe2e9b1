/*
 * Checks how pg_value_writer turns the text form of a PostgreSQL value into JSON text. It does
 * this first offline, for each type OID, and then against a live server through run_pg_statement.
 * The offline table covers numbers, booleans, JSON documents and types that fall back to quoted
 * strings. The server fixture is guarded by MORVO_SERVER_OR_SKIP on the port variable and compares
 * the compact JSON of only the rows of each answer.
 */
#include "db/pg_values.h"

#include <gtest/gtest.h>

#include <cstring>

#include "db/pg_runner.h"
#include "support/sql_servers.h"

namespace morvo {
namespace {

// Runs the writer chosen for one type on one value. The length comes from strlen, so the texts in
// this table hold no embedded NUL bytes.
std::string convert(Oid type, const char* text) {
  std::string out;
  pg_value_writer(type)(out, text, static_cast<int>(std::strlen(text)));
  return out;
}

TEST(PgValues, TextFormsByType) {
  // A 1 followed by 400 zeros.
  const std::string huge = "1" + std::string(400, '0');
  // Each case pairs a type OID and its text with the exact JSON expected. Non-finite or unparsable
  // numbers become null, and numerics keep a fraction (100 gives 100.0). JSON is compacted with
  // the later of two duplicate keys kept. A value far below a double's range becomes 0.0, and
  // other types become escaped strings.
  struct Case {
    Oid type;
    const char* text;
    const char* json;
  } cases[] = {
      {21, "7", "7"},
      {23, "-7", "-7"},
      {20, "9223372036854775807", "9223372036854775807"},
      {20, "12a", "null"},
      {20, "", "null"},
      {16, "t", "true"},
      {16, "f", "false"},
      {700, "1.5", "1.5"},
      {700, "0.1", "0.1"},
      {701, "1e+300", "1e+300"},
      {701, "NaN", "null"},
      {701, "Infinity", "null"},
      {701, "-Infinity", "null"},
      {1700, "12.50", "12.5"},
      {1700, "100", "100.0"},
      {1700, "NaN", "null"},
      {1700, "Infinity", "null"},
      {1700, huge.c_str(), "null"},  // beyond a double
      {1700, "0.00000000000000000000000000000000000000000000000000000000000000000000000000"
             "000000000000000000000000000000000000000000000000000000000000000000000000000"
             "000000000000000000000000000000000000000000000000000000000000000000000000000"
             "000000000000000000000000000000000000000000000000000000000000000000000000000"
             "0000000000000000000000000000000000000000000000000000000000000000000000001",
       "0.0"},
      {1700, "3.14159265358979323846264338327950288", "3.141592653589793"},
      {3802, R"({"b": 1, "a": [1, 2.5, "x"], "aa": null})", R"({"b":1,"a":[1,2.5,"x"],"aa":null})"},
      {114, R"({"z":1,"z":2, "y" : true})", R"({"z":2,"y":true})"},
      {114, "null", "null"},
      {114, "\"text\"", "\"text\""},
      {114, "{broken", "null"},
      {17, "\\x00ff", R"("\\x00ff")"},
      {1007, "{1,2,3}", R"("{1,2,3}")"},
      {2950, "a0eebc99-9c0b-4ef8-bb6d-6bb9bd380a11", R"("a0eebc99-9c0b-4ef8-bb6d-6bb9bd380a11")"},
      {25, "line\n\"quoted\"", R"("line\n\"quoted\"")"},
      {99999, "happy", R"("happy")"},  // an enum or other non-built-in type
  };
  for (const auto& c : cases) {
    // Prints the type and text on failure so the failing row of the table is easy to find.
    EXPECT_EQ(convert(c.type, c.text), c.json) << c.type << " " << c.text;
  }
}

class PgValuesServer : public ::testing::Test {
 protected:
  void SetUp() override {
    MORVO_SERVER_OR_SKIP("MORVO_TEST_PG_PORT");
    // Opens a raw connection that the test body uses for setup and teardown statements.
    conn_ = test::connect_pg();
    ASSERT_TRUE(conn_);
  }

  std::string rows_of(const std::string& sql) {
    // Runs one statement with the current time and two null arguments, then parses the answer's
    // JSON text and keeps only its rows array in compact form. A failed statement records a test
    // failure and returns an empty string.
    auto answer = run_pg_statement(conn_.get(), sql, std::chrono::steady_clock::now(), nullptr,
                                   nullptr);
    EXPECT_TRUE(answer.ok()) << answer.error_text();
    if (!answer.ok()) return {};
    const Json parsed = Json::parse(answer->text);
    return dump_compact(parsed["rows"]);
  }

  test::PgConn conn_;
};

TEST_F(PgValuesServer, EveryKindOfColumn) {
  // Drops before creating so that objects left by an earlier run that stopped midway do not
  // collide. CASCADE also removes whatever depends on the enum.
  test::pg_exec(conn_.get(), "DROP TYPE IF EXISTS pg_values_mood CASCADE");
  test::pg_exec(conn_.get(), "CREATE TYPE pg_values_mood AS ENUM ('sad', 'happy')");
  test::pg_exec(conn_.get(), "DROP DOMAIN IF EXISTS pg_values_pos");
  test::pg_exec(conn_.get(), "CREATE DOMAIN pg_values_pos AS int4 CHECK (VALUE > 0)");
  EXPECT_EQ(rows_of("SELECT 7::int2, 7::int4, 9223372036854775807::int8, 1.5::float4, "
                    "1.5::float8, 12.50::numeric, 'NaN'::numeric, 'Infinity'::float8, "
                    "'NaN'::float4, true, false"),
            "[[7,7,9223372036854775807,1.5,1.5,12.5,null,null,null,true,false]]");
  // json keeps the key order and nesting as written, only compacted, while jsonb comes back in the
  // order the server stores it.
  EXPECT_EQ(rows_of(R"(SELECT '{"b":1,"a":{"y":[1,2],"x":"s"}}'::json, )"
                    R"('{"bb":1,"a":2,"c":null}'::jsonb, 'null'::json, 'null'::jsonb, )"
                    R"('"str"'::jsonb, NULL::jsonb)"),
            // jsonb orders keys its own way (shorter first); the server's order is kept.
            R"([[{"b":1,"a":{"y":[1,2],"x":"s"}},{"a":2,"c":null,"bb":1},null,null,"str",null]])");
  // The domain over int4 comes back as the plain number 5. The enum, array, bytea, interval, inet
  // and date/time values come back as the server's quoted text, and char(3) is padded to "x  ".
  EXPECT_EQ(rows_of("SELECT '2024-01-02 03:04:05+00'::timestamptz, '2024-01-02'::date, "
                    "'a0eebc99-9c0b-4ef8-bb6d-6bb9bd380a11'::uuid, '\\x00ff'::bytea, "
                    "ARRAY[1,2,3]::int4[], 'happy'::pg_values_mood, 'abc'::varchar(5), "
                    "'x '::char(3), '1 day'::interval, '10.0.0.1'::inet, 5::pg_values_pos, "
                    "NULL::int4, NULL::text"),
            R"([["2024-01-02 03:04:05+00","2024-01-02","a0eebc99-9c0b-4ef8-bb6d-6bb9bd380a11",)"
            R"("\\x00ff","{1,2,3}","happy","abc","x  ","1 day","10.0.0.1",5,null,null]])");
  // A numeric with more digits than a double holds is rounded to the nearest double,
  // 0.12345678901234568.
  EXPECT_EQ(rows_of("SELECT 0.12345678901234567890123456789::numeric"),
            "[[0.12345678901234568]]");
  test::pg_exec(conn_.get(), "DROP DOMAIN pg_values_pos");
  test::pg_exec(conn_.get(), "DROP TYPE pg_values_mood");
}

}  // namespace
}  // namespace morvo
