// CSV sources: a CSV file loaded into a private in-memory SQLite database
// holding one table, so every SQLite code path works on CSV data.
//
// The reader: delimiter ",", double-quote quoting with "" for a quote, the
// first record is the header, every record as long as the header, no
// trimming, records end at CRLF, LF or CR, empty lines skipped, a UTF-8 byte
// order mark at the start skipped, quoted fields may hold delimiters and line
// breaks. Every column is TEXT and every value the field's text (an empty
// field is "", never NULL). Loading is all or nothing: any failure answers
// its error text and leaves no pool behind.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "db/sql_pool.h"
#include "lib/connection_config.h"
#include "lib/result.h"
#include "lib/task.h"

namespace morvo {

// Whole rows of field texts, packed; a chunk is released as soon as its
// rows are in the database, so the file and the table are not both held
// in full.
struct CsvChunk {
  std::string data;
  std::vector<uint32_t> lengths;  // one per field, in order
};

// What the file read answers; every row has headers.size() fields.
struct CsvTable {
  std::string table_name;
  std::vector<std::string> headers;
  std::vector<CsvChunk> chunks;

  size_t row_count() const;
};

// Every character that is not a Unicode letter or number becomes "_".
std::string sanitize_identifier(std::string_view text);
// The table name of a CSV file: its sanitised stem, or "data".
std::string csv_table_name_for_path(std::string_view path);
// The table name of a CSV record (by `filename`; "data" when absent).
std::string csv_table_name(const ConnectionConfig& config);

// The path, or "CSV file path is required" when `filename` is absent.
Result<std::string> require_csv_path(const std::optional<std::string>& filename);
// "\"name\" TEXT" per header, quotes inside doubled.
std::vector<std::string> csv_column_definitions(const std::vector<std::string>& headers);
std::vector<std::string> csv_insert_placeholders(const std::vector<std::string>& headers);

// Reads and checks the whole file (blocking).
Result<CsvTable> load_csv_file(std::string path);

// Opens a CSV record: reads the file on a runtime thread, then fills a new
// in-memory pool of one connection.
Result<std::shared_ptr<SqlPool>> open_csv_source(const ConnectionConfig& config, Runtime& runtime);

}  // namespace morvo
