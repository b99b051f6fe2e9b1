/*
 * Converts the rows of a MySQL text-protocol result into JSON by choosing one writer function per
 * column from its field type and streaming each row through a QueryResultWriter. append_mysql_rows
 * fetches rows until mysql_fetch_row answers null, and sets up columns and writers only when the
 * first row arrives, so a result with no rows adds no columns. SQL NULL is written as null
 * directly; every other value goes through its column's writer.
 */
#include "db/mysql_values.h"

#include <charconv>
#include <string_view>
#include <vector>

namespace morvo {

namespace {

constexpr unsigned int kBinaryCharset = 63;

void write_null(std::string& out, const char*, unsigned long) { out.append("null"); }

// Accepts only an optional leading minus followed by digits, at most 20 characters in all: "-" or
// an empty value gives null, and "18446744073709551615" (20 digits) is copied unchanged, so
// UNSIGNED BIGINT keeps its full value.
void write_integer(std::string& out, const char* data, unsigned long length) {
  unsigned long i = (length > 0 && data[0] == '-') ? 1 : 0;
  if (i == length || length > 20) {
    out.append("null");
    return;
  }
  for (unsigned long k = i; k < length; ++k) {
    if (data[k] < '0' || data[k] > '9') {
      out.append("null");
      return;
    }
  }
  out.append(data, length);
}

// from_chars must consume the whole text; trailing characters or unreadable text give null rather
// than a partial number.
void write_float(std::string& out, const char* data, unsigned long length) {
  double value = 0;
  const auto [end, ec] = std::from_chars(data, data + length, value);
  if (ec != std::errc() || end != data + length) {
    out.append("null");
    return;
  }
  append_double(out, value);  // non-finite gives null
}

// Any non-zero byte makes the value true; an empty value gives false.
void write_bit(std::string& out, const char* data, unsigned long length) {
  bool set = false;
  for (unsigned long k = 0; k < length; ++k) set = set || data[k] != 0;
  out.append(set ? "true" : "false");
}

void write_text(std::string& out, const char* data, unsigned long length) {
  append_json_string(out, std::string_view(data, length));
}

}  // namespace

// Called once per column; the returned function pointer is then reused for every row of that
// column.
MysqlValueWriter mysql_value_writer(const MYSQL_FIELD& field) {
  switch (field.type) {
    case MYSQL_TYPE_TINY:
    case MYSQL_TYPE_SHORT:
    case MYSQL_TYPE_INT24:
    case MYSQL_TYPE_LONG:
    case MYSQL_TYPE_LONGLONG:
      return write_integer;
    case MYSQL_TYPE_FLOAT:
    case MYSQL_TYPE_DOUBLE:
      return write_float;
    case MYSQL_TYPE_BIT:
      return write_bit;
    case MYSQL_TYPE_STRING:
    case MYSQL_TYPE_VAR_STRING:
    case MYSQL_TYPE_VARCHAR:
    case MYSQL_TYPE_TINY_BLOB:
    case MYSQL_TYPE_MEDIUM_BLOB:
    case MYSQL_TYPE_LONG_BLOB:
    case MYSQL_TYPE_BLOB:
      // Only here does character set 63 mean binary data: numeric and
      // temporal columns carry it too, and they are text.
      return field.charsetnr == kBinaryCharset ? write_null : write_text;
    case MYSQL_TYPE_ENUM:
    case MYSQL_TYPE_SET:
    case MYSQL_TYPE_DECIMAL:
    case MYSQL_TYPE_NEWDECIMAL:
    case MYSQL_TYPE_DATE:
    case MYSQL_TYPE_NEWDATE:
    case MYSQL_TYPE_TIME:
    case MYSQL_TYPE_TIME2:
    case MYSQL_TYPE_DATETIME:
    case MYSQL_TYPE_DATETIME2:
    case MYSQL_TYPE_TIMESTAMP:
    case MYSQL_TYPE_TIMESTAMP2:
    case MYSQL_TYPE_YEAR:
    case MYSQL_TYPE_JSON:
      return write_text;
    default:  // NULL, GEOMETRY and anything unknown
      return write_null;
  }
}

void append_mysql_rows(MYSQL_RES* result, QueryResultWriter& writer) {
  const unsigned int columns = mysql_num_fields(result);
  const MYSQL_FIELD* fields = mysql_fetch_fields(result);
  // Left null until the first row fills it; columns with no rows never need a writer.
  std::vector<MysqlValueWriter> writers(columns);
  bool first = true;
  while (MYSQL_ROW row = mysql_fetch_row(result)) {
    if (first) {
      for (unsigned int c = 0; c < columns; ++c) {
        writer.add_column(std::string_view(fields[c].name, fields[c].name_length));
        writers[c] = mysql_value_writer(fields[c]);
      }
      first = false;
    }
    // The lengths belong to the row just fetched, so they are read again for every row.
    const unsigned long* lengths = mysql_fetch_lengths(result);
    std::string& out = writer.begin_row();
    for (unsigned int c = 0; c < columns; ++c) {
      writer.separate();
      if (row[c] == nullptr) {
        out.append("null");
      } else {
        writers[c](out, row[c], lengths[c]);
      }
    }
    writer.end_row();
  }
}

}  // namespace morvo
