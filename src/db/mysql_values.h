// MySQL values (text protocol) to JSON text, chosen by the column's field
// type once per column.
//
// Integer types give integers (UNSIGNED keeps its full unsigned 64-bit
// value; TINYINT(1) is an integer), FLOAT/DOUBLE numbers, BIT a boolean
// (true when any bit is set). Character and text types, ENUM and SET give
// strings, and so do DECIMAL, dates and times, YEAR and JSON, in the server's
// text form (DECIMAL keeps its trailing zeros; JSON is not parsed). Binary
// strings and blobs (character set 63), spatial values and SQL NULL give null.
#pragma once

#include <string>

#include <mysql.h>

#include "db/result_writer.h"

namespace morvo {

// Appends one non-NULL value, given as the text protocol sends it, as JSON.
using MysqlValueWriter = void (*)(std::string& out, const char* data, unsigned long length);

MysqlValueWriter mysql_value_writer(const MYSQL_FIELD& field);

// Writes every remaining row of a result, columns first.
void append_mysql_rows(MYSQL_RES* result, QueryResultWriter& writer);

}  // namespace morvo
