#include "db/pg_values.h"

#include <charconv>
#include <cmath>
#include <string_view>
#include <vector>

namespace morvo {

namespace {

constexpr Oid kBool = 16;
constexpr Oid kInt8 = 20;
constexpr Oid kInt2 = 21;
constexpr Oid kInt4 = 23;
constexpr Oid kJson = 114;
constexpr Oid kFloat4 = 700;
constexpr Oid kFloat8 = 701;
constexpr Oid kNumeric = 1700;
constexpr Oid kJsonb = 3802;

void write_integer(std::string& out, const char* text, int length) {
  // The server's integer text is always plain decimal; anything else is not
  // an integer and must not leak into the JSON unchecked.
  int i = (length > 0 && text[0] == '-') ? 1 : 0;
  if (i == length || length > 20) {
    out.append("null");
    return;
  }
  for (int k = i; k < length; ++k) {
    if (text[k] < '0' || text[k] > '9') {
      out.append("null");
      return;
    }
  }
  out.append(text, static_cast<size_t>(length));
}

void write_bool(std::string& out, const char* text, int length) {
  if (length == 1 && text[0] == 't') {
    out.append("true");
  } else if (length == 1 && text[0] == 'f') {
    out.append("false");
  } else {
    out.append("null");
  }
}

// Whether a decimal text that overflowed a double is tiny rather than huge.
bool is_underflow(std::string_view text) {
  const size_t e = text.find_first_of("eE");
  if (e != std::string_view::npos) return e + 1 < text.size() && text[e + 1] == '-';
  for (char c : text.substr(0, text.find('.'))) {
    if (c >= '1' && c <= '9') return false;
  }
  return true;
}

void write_float(std::string& out, const char* text, int length) {
  const std::string_view s(text, static_cast<size_t>(length));
  double value = 0;
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
  if (ec == std::errc::result_out_of_range) {
    if (!is_underflow(s)) {
      out.append("null");  // beyond a double: infinite
      return;
    }
    value = (!s.empty() && s[0] == '-') ? -0.0 : 0.0;
  } else if (ec != std::errc() || end != s.data() + s.size()) {
    out.append("null");  // NaN, Infinity, -Infinity and anything unreadable
    return;
  }
  append_double(out, value);
}

void write_json(std::string& out, const char* text, int length) {
  // Parsed into an ordered tree: members keep the server's order, and the
  // output is compact whatever spacing the server used.
  Json value = Json::parse(text, text + length, nullptr, /*allow_exceptions=*/false);
  if (value.is_discarded()) {
    out.append("null");
    return;
  }
  append_compact(out, value);
}

void write_text(std::string& out, const char* text, int length) {
  append_json_string(out, std::string_view(text, static_cast<size_t>(length)));
}

}  // namespace

PgValueWriter pg_value_writer(Oid type) {
  switch (type) {
    case kInt2:
    case kInt4:
    case kInt8:
      return write_integer;
    case kBool:
      return write_bool;
    case kJson:
    case kJsonb:
      return write_json;
    case kFloat4:
    case kFloat8:
    case kNumeric:
      return write_float;
    default:
      return write_text;
  }
}

void append_pg_rows(const PGresult* result, QueryResultWriter& writer) {
  const int rows = PQntuples(result);
  const int columns = PQnfields(result);
  if (rows == 0) return;
  std::vector<PgValueWriter> writers(static_cast<size_t>(columns));
  size_t bytes = 0;
  for (int c = 0; c < columns; ++c) {
    writer.add_column(PQfname(result, c));
    writers[static_cast<size_t>(c)] = pg_value_writer(PQftype(result, c));
  }
  // The text of a value is a good estimate of its JSON; reserving it up front
  // avoids growing a large answer by repeated doubling.
  for (int r = 0; r < rows; ++r) {
    for (int c = 0; c < columns; ++c) bytes += static_cast<size_t>(PQgetlength(result, r, c)) + 3;
  }
  writer.reserve(bytes + static_cast<size_t>(rows) * 3 + 128);
  for (int r = 0; r < rows; ++r) {
    std::string& out = writer.begin_row();
    for (int c = 0; c < columns; ++c) {
      writer.separate();
      if (PQgetisnull(result, r, c)) {
        out.append("null");
      } else {
        writers[static_cast<size_t>(c)](out, PQgetvalue(result, r, c), PQgetlength(result, r, c));
      }
    }
    writer.end_row();
  }
}

}  // namespace morvo
