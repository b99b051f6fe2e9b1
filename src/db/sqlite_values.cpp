/*
 * Writes each value of the current row as JSON, chosen by the value's own storage class. It also
 * frames a whole row through the writer's begin_row, separate and end_row.
 */
#include "db/sqlite_values.h"

#include <charconv>
#include <string_view>

namespace morvo {

void append_sqlite_value(std::string& out, sqlite3_stmt* stmt, int column) {
  switch (sqlite3_column_type(stmt, column)) {
    case SQLITE_INTEGER: {
      // The longest int64, -9223372036854775808, takes 20 characters, so 24 bytes always leave
      // room.
      char buf[24];
      const auto [end, ec] = std::to_chars(buf, buf + sizeof buf, sqlite3_column_int64(stmt, column));
      out.append(buf, end);
      return;
    }
    case SQLITE_FLOAT:
      append_double(out, sqlite3_column_double(stmt, column));
      return;
    case SQLITE_TEXT: {
      const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt, column));
      // The byte count is read after the text, which gives the length of the UTF-8 form. Using it
      // instead of a terminator keeps any zero bytes inside the value.
      const int length = sqlite3_column_bytes(stmt, column);
      if (text == nullptr) {
        out.append("null");  // out of memory while converting
        return;
      }
      append_json_string(out, std::string_view(text, static_cast<size_t>(length)));
      return;
    }
    default:  // BLOB, NULL
      out.append("null");
  }
}

void add_sqlite_columns(sqlite3_stmt* stmt, QueryResultWriter& writer) {
  const int columns = sqlite3_column_count(stmt);
  for (int c = 0; c < columns; ++c) {
    const char* name = sqlite3_column_name(stmt, c);
    writer.add_column(name != nullptr ? name : "");
  }
}

void append_sqlite_row(sqlite3_stmt* stmt, QueryResultWriter& writer) {
  const int columns = sqlite3_column_count(stmt);
  std::string& out = writer.begin_row();
  for (int c = 0; c < columns; ++c) {
    writer.separate();
    append_sqlite_value(out, stmt, c);
  }
  writer.end_row();
}

}  // namespace morvo
