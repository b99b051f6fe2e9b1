/*
 * Produces the JSON text of query answers. rows_affected_json builds the fixed one-row answer of a
 * statement without rows. QueryResultWriter collects column names in column_list_ and emits them
 * only when the first row begins, then closes the text in finish and resets itself for the next
 * result.
 */
#include "db/result_writer.h"

#include <utility>

namespace morvo {

namespace {
constexpr std::string_view kHead = "{\"columns\":[";
constexpr std::string_view kRows = "],\"rows\":[";
}  // namespace

uint64_t elapsed_ms(SteadyTime start) {
  const auto elapsed = std::chrono::steady_clock::now() - start;
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count();
  // A negative difference (a start in the future) answers 0 rather than wrapping around.
  return ms < 0 ? 0 : static_cast<uint64_t>(ms);
}

// For count 3 and 12 ms:
// {"columns":["rows_affected"],"rows":[[3]],"row_count":3,"execution_time_ms":12}.
RawJson rows_affected_json(uint64_t count, uint64_t execution_time_ms) {
  const std::string n = std::to_string(count);
  std::string out;
  out.reserve(96);
  out.append("{\"columns\":[\"rows_affected\"],\"rows\":[[");
  out.append(n);
  out.append("]],\"row_count\":");
  out.append(n);
  out.append(",\"execution_time_ms\":");
  out.append(std::to_string(execution_time_ms));
  out.push_back('}');
  return RawJson{std::move(out)};
}

QueryResultWriter::QueryResultWriter() { reset(); }

void QueryResultWriter::reset() {
  column_list_.clear();
  column_count_ = 0;
  out_.clear();
  row_count_ = 0;
  values_in_row_ = 0;
}

void QueryResultWriter::set_columns(const std::vector<std::string>& names) {
  column_list_.clear();
  column_count_ = 0;
  for (const auto& name : names) add_column(name);
}

void QueryResultWriter::add_column(std::string_view name) {
  if (column_count_++ > 0) column_list_.push_back(',');
  append_json_string(column_list_, name);
}

std::string& QueryResultWriter::begin_row() {
  // The header and column list are written lazily here, so set_columns may still change them until
  // the first row.
  if (row_count_ == 0) {
    out_.append(kHead);
    out_.append(column_list_);
    out_.append(kRows);
  } else {
    out_.push_back(',');
  }
  ++row_count_;
  values_in_row_ = 0;
  out_.push_back('[');
  return out_;
}

RawJson QueryResultWriter::finish(uint64_t execution_time_ms) {
  // With no rows, the header goes out without column names:
  // {"columns":[],"rows":[],"row_count":0,...}.
  if (row_count_ == 0) {
    out_.append(kHead);
    out_.append(kRows);
  }
  out_.append("],\"row_count\":");
  out_.append(std::to_string(row_count_));
  out_.append(",\"execution_time_ms\":");
  out_.append(std::to_string(execution_time_ms));
  out_.push_back('}');
  RawJson answer{std::move(out_)};
  // Clears the moved-from buffer and the counters, so the writer can start a new result.
  reset();
  return answer;
}

}  // namespace morvo
