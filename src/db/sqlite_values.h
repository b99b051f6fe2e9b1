// SQLite values to JSON text, by the storage class of each value (SQLite
// types values, not columns): INTEGER an integer, REAL a number (non-finite
// gives null), TEXT a string, BLOB and NULL null. Booleans are the integers
// 0 and 1.
#pragma once

#include <string>

#include <sqlite3.h>

#include "db/result_writer.h"

namespace morvo {

void append_sqlite_value(std::string& out, sqlite3_stmt* stmt, int column);

// Adds the statement's column names to the writer.
void add_sqlite_columns(sqlite3_stmt* stmt, QueryResultWriter& writer);

// Writes the row the statement is positioned on.
void append_sqlite_row(sqlite3_stmt* stmt, QueryResultWriter& writer);

}  // namespace morvo
