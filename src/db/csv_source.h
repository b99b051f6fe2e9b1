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

// Whole rows of field texts, packed. The reader hands them on a chunk at a
// time, so the file and the table are not both held in full.
struct CsvChunk {
  std::string data;
  std::vector<uint32_t> lengths;  // one per field, in order
};

// What the whole-file read answers; every row has headers.size() fields.
struct CsvTable {
  std::string table_name;
  std::vector<std::string> headers;
  std::vector<CsvChunk> chunks;

  size_t row_count() const;
};

// Takes the reader's output, on the reader's thread, in file order.
class CsvSink {
 public:
  virtual ~CsvSink() = default;
  // The header row, once, before any rows.
  virtual void header(const std::vector<std::string>& names) = 0;
  // Whole rows. The sink takes what it wants out of `chunk` and leaves it
  // empty (its buffers may be swapped for others to refill). Answers false
  // when it wants no more rows: the reader then only checks the rest.
  virtual bool rows(CsvChunk& chunk) = 0;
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

// Reads and checks the whole file (blocking), handing the header and the
// rows to `sink` as they are read. Rows already handed on stay valid only if
// the read succeeds: on an error the caller discards them.
Result<Unit> read_csv_file(const std::string& path, CsvSink& sink);

// Reads and checks the whole file into memory (blocking).
Result<CsvTable> load_csv_file(std::string path);

// Opens a CSV record: reads the file on a runtime thread while this thread
// fills a new in-memory pool of one connection with the rows read so far.
// The errors rank as if the whole file were read first: a reader error wins
// over any database error.
Result<std::shared_ptr<SqlPool>> open_csv_source(const ConnectionConfig& config, Runtime& runtime);

}  // namespace morvo
