/*
 * Checks that the streaming QueryResultWriter, fed one value at a time, produces exactly the text
 * that query_result_to_json produces for the same QueryResult. The write helper shows the call
 * order the writer needs: set_columns, then for each row begin_row, separate before every value
 * with the value appended to the returned buffer, and end_row, and finally finish with the
 * execution time. Other tests cover how reset discards earlier rows and columns, how a result with
 * no rows drops its column names, rows_affected_json, and how elapsed_ms rounds down.
 */
#include "db/result_writer.h"

#include <gtest/gtest.h>

#include <limits>
#include <thread>

#include "lib/answer_records.h"

namespace morvo {
namespace {

// Writes `expected` through the writer, value by value, as a runner would.
RawJson write(const QueryResult& expected) {
  QueryResultWriter writer;
  writer.set_columns(expected.columns);
  for (const auto& row : expected.rows) {
    std::string& out = writer.begin_row();
    for (const Json& v : row) {
      // separate is called before every value, including the first, so the writer itself decides
      // whether a comma is due.
      writer.separate();
      append_compact(out, v);
    }
    writer.end_row();
  }
  EXPECT_EQ(writer.row_count(), expected.rows.size());
  return writer.finish(expected.execution_time_ms);
}

TEST(QueryResultWriter, MatchesQueryResultToJson) {
  QueryResult many;
  // Duplicate names and names with quotes and a newline check that columns are escaped, not
  // deduplicated.
  many.columns = {"id", "name", "id", "weird \"col\"\n"};
  many.execution_time_ms = 42;
  for (int i = 0; i < 50; ++i) {
    many.rows.push_back({Json(i), Json("n\\" + std::to_string(i) + "\t\x01"), Json(nullptr),
                         Json(i * 0.25)});
  }
  many.rows.push_back({Json(std::numeric_limits<uint64_t>::max()),
                       Json(std::numeric_limits<int64_t>::min()), Json(true),
                       Json::parse(R"({"b":1,"a":[1,2.0,"x"]})")});
  // 2.0 and 1e300 check that doubles are formatted the same way by both paths.
  many.rows.push_back({Json(2.0), Json("\xC3\xA9\xFF"), Json(false), Json(1e300)});
  many.row_count = many.rows.size();

  QueryResult one_empty_row;
  // A single row with no values must come out as an empty inner array in both outputs.
  one_empty_row.rows = {{}};
  one_empty_row.row_count = 1;

  QueryResult none;  // no rows: columns stay empty
  none.execution_time_ms = 7;

  for (const QueryResult& r : {many, one_empty_row, none}) {
    EXPECT_EQ(write(r).text, query_result_to_json(r).text);
  }
}

// With zero rows the column list is emitted empty even though a column was added.
TEST(QueryResultWriter, NoRowsReportsNoColumns) {
  QueryResultWriter writer;
  writer.add_column("a");
  EXPECT_EQ(writer.finish(3).text,
            R"({"columns":[],"rows":[],"row_count":0,"execution_time_ms":3})");
}

TEST(QueryResultWriter, ResetDiscardsAnEarlierResultSet) {
  QueryResultWriter writer;
  writer.add_column("old");
  writer.begin_row().append("1");
  writer.end_row();
  writer.reset();
  writer.add_column("new");
  std::string& out = writer.begin_row();
  writer.separate();
  out.append("2");
  writer.end_row();
  EXPECT_EQ(writer.finish(0).text,
            R"({"columns":["new"],"rows":[[2]],"row_count":1,"execution_time_ms":0})");
}

TEST(QueryResultWriter, RowsAffectedMatchesQueryResultToJson) {
  for (uint64_t n : {uint64_t{0}, uint64_t{1}, std::numeric_limits<uint64_t>::max()}) {
    QueryResult r;
    r.columns = {"rows_affected"};
    r.rows = {{Json(n)}};
    r.row_count = n;
    r.execution_time_ms = 12;
    EXPECT_EQ(rows_affected_json(n, 12).text, query_result_to_json(r).text);
  }
}

TEST(QueryResultWriter, ElapsedMsRoundsDown) {
  const auto now = std::chrono::steady_clock::now();
  // A start point in the future clamps to 0 instead of wrapping around as an unsigned value.
  EXPECT_EQ(elapsed_ms(now + std::chrono::seconds(5)), 0u);  // never negative
  // 2999 µs rounds down to 2 ms; the upper bound only leaves room for a slow scheduler.
  const uint64_t ms = elapsed_ms(now - std::chrono::microseconds(2999));
  EXPECT_GE(ms, 2u);
  EXPECT_LT(ms, 1000u);
}

}  // namespace
}  // namespace morvo
