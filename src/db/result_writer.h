// QueryResultWriter: writes a QueryResult's JSON text directly from a
// driver's rows, in one pass, with no intermediate copy of the rows.
//
// The text is byte-identical to query_result_to_json for the same content.
// `columns` is reported only when at least one row was written (an empty
// answer has no column names). Usage: set_columns once, then per row
// begin_row, one value per column (each value appended to the returned
// buffer after separate()), end_row; finally finish. Not thread-safe.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "lib/json.h"

namespace morvo {

using SteadyTime = std::chrono::steady_clock::time_point;

// Whole milliseconds since `start`, rounded down.
uint64_t elapsed_ms(SteadyTime start);

// The answer of a statement without rows: one column "rows_affected", one
// row holding `count`, row_count `count`.
RawJson rows_affected_json(uint64_t count, uint64_t execution_time_ms);

class QueryResultWriter {
 public:
  QueryResultWriter();
  QueryResultWriter(const QueryResultWriter&) = delete;
  QueryResultWriter& operator=(const QueryResultWriter&) = delete;

  // Names of the result's columns, in order; duplicates are kept.
  void set_columns(const std::vector<std::string>& names);
  void add_column(std::string_view name);

  // Room for about `bytes` more text, so a large answer grows without
  // repeated reallocation.
  void reserve(size_t bytes) { out_.reserve(out_.size() + bytes); }

  // Starts a row and answers the buffer that its values go into.
  std::string& begin_row();
  // Writes the comma before every value but the row's first.
  void separate() {
    if (values_in_row_++ > 0) out_.push_back(',');
  }
  void end_row() { out_.push_back(']'); }

  // Drops everything written, columns included (another result set replaces
  // this one).
  void reset();

  uint64_t row_count() const { return row_count_; }

  // Closes the text; the writer is empty afterwards.
  RawJson finish(uint64_t execution_time_ms);

 private:
  std::string column_list_;  // names as JSON, comma-separated, until the first row
  size_t column_count_ = 0;
  std::string out_;
  uint64_t row_count_ = 0;
  size_t values_in_row_ = 0;
};

}  // namespace morvo
