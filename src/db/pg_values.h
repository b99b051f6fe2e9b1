// PostgreSQL values (libpq text format) to JSON text, chosen by the column's
// type OID once per column.
//
// int2/int4/int8 give integers, bool true/false, float4/float8/numeric
// numbers (NaN and infinities give null), json/jsonb the document itself with
// its members in the order the server sent them; every other type gives its
// text form as a string (dates, UUIDs, arrays, bytea in hex, enum labels).
// SQL NULL, and a value that does not read as its kind, give null. Domains
// arrive under their base type's OID.
#pragma once

#include <string>

#include <libpq-fe.h>

#include "db/result_writer.h"

namespace morvo {

// Appends one non-NULL value, given in text format, as JSON.
using PgValueWriter = void (*)(std::string& out, const char* text, int length);

PgValueWriter pg_value_writer(Oid type);

// Writes every row of a text-format result, columns first.
void append_pg_rows(const PGresult* result, QueryResultWriter& writer);

}  // namespace morvo
