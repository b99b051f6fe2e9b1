#include "db/csv_source.h"

#include <csv.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "db/sqlite_connection.h"

namespace morvo {

namespace {

constexpr size_t kReadBuffer = 8 * 1024;

bool is_alphanumeric(UChar32 c) {
  if (u_hasBinaryProperty(c, UCHAR_ALPHABETIC)) return true;
  const int8_t type = u_charType(c);
  return type == U_DECIMAL_DIGIT_NUMBER || type == U_LETTER_NUMBER || type == U_OTHER_NUMBER;
}

bool is_valid_utf8(std::string_view text) {
  const auto* s = reinterpret_cast<const uint8_t*>(text.data());
  const int32_t n = static_cast<int32_t>(text.size());
  for (int32_t i = 0; i < n;) {
    UChar32 c;
    U8_NEXT(s, i, n, c);
    if (c < 0) return false;
  }
  return true;
}

// Length of the valid UTF-8 prefix of [s, s+n).
size_t utf8_valid_up_to(const char* data, size_t n) {
  const auto* s = reinterpret_cast<const uint8_t*>(data);
  size_t i = 0;
  while (i < n) {
    // ASCII runs, 8 bytes at a time.
    while (i + 8 <= n) {
      uint64_t word;
      std::memcpy(&word, s + i, 8);
      if ((word & 0x8080808080808080ULL) != 0) break;
      i += 8;
    }
    if (i >= n) break;
    if (s[i] < 0x80) {
      ++i;
      continue;
    }
    int32_t j = static_cast<int32_t>(i);
    UChar32 c;
    U8_NEXT(s, j, static_cast<int32_t>(n), c);
    if (c < 0) return i;
    i = static_cast<size_t>(j);
  }
  return n;
}

// The file stem: last component (either separator) without its last
// extension; ".env" is its own stem; "" when there is no file name.
std::string_view file_stem(std::string_view path) {
  // Trailing separators and "." components do not name a file.
  std::string_view name;
  size_t end = path.size();
  while (end > 0) {
    while (end > 0 && (path[end - 1] == '/' || path[end - 1] == '\\')) --end;
    size_t start = end;
    while (start > 0 && path[start - 1] != '/' && path[start - 1] != '\\') --start;
    name = path.substr(start, end - start);
    if (name != ".") break;
    end = start;
    name = {};
  }
  if (name.empty() || name == "..") return {};
  // A drive prefix alone ("C:") names no file.
  if (name.size() == 2 && name[1] == ':' && name.data() == path.data() &&
      ((name[0] >= 'A' && name[0] <= 'Z') || (name[0] >= 'a' && name[0] <= 'z'))) {
    return {};
  }
  const size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return name;
  return name.substr(0, dot);
}

// ---- the reader ----

// A chunk is closed at the first record end past this size.
constexpr size_t kChunkBytes = 1 << 20;

struct Position {
  uint64_t record = 0;  // the header is record 0
  uint64_t line = 1;
  uint64_t byte = 0;
};

// The reader runs in two modes. The fast mode feeds whole buffers and keeps
// the fields. When it fails, the file is read again in the tracking mode,
// which feeds one line at a time, keeps nothing and knows where each record
// starts, only to word the error.
struct ReadState {
  bool keep = true;
  CsvTable table;
  bool header_done = false;
  size_t fields_in_record = 0;
  bool in_record = false;
  Position record_pos;  // where the current record starts (tracking mode)
  uint64_t records = 0;
  std::optional<std::string> error;
};

std::string position_text(const Position& pos) {
  return "record " + std::to_string(pos.record) + " (line: " + std::to_string(pos.line) +
         ", byte: " + std::to_string(pos.byte) + ")";
}

void new_chunk(CsvTable& table) {
  CsvChunk& chunk = table.chunks.emplace_back();
  // Room for the usual overshoot of the last record, so chunks rarely grow.
  chunk.data.reserve(kChunkBytes + kChunkBytes / 8);
  chunk.lengths.reserve(kChunkBytes / 8);
}

void on_field(void* data, size_t len, void* user) {
  auto& st = *static_cast<ReadState*>(user);
  if (st.error) return;
  const char* text = data != nullptr ? static_cast<const char*>(data) : "";
  const size_t valid = utf8_valid_up_to(text, len);
  if (valid != len) {
    const auto& p = st.record_pos;
    const std::string field = std::to_string(st.fields_in_record);
    std::string message = "CSV parse error: record " + std::to_string(p.record) + " (line " +
                          std::to_string(p.line) + ", field: " + field + ", byte: " +
                          std::to_string(p.byte) + "): invalid utf-8: invalid UTF-8 in field " +
                          field + " near byte index " + std::to_string(valid);
    st.error = (st.header_done ? "CSV row error: " : "CSV header error: ") + message;
    return;
  }
  if (!st.header_done) {
    st.table.headers.emplace_back(text, len);
  } else if (st.keep && st.fields_in_record < st.table.headers.size()) {
    if (len > UINT32_MAX) {
      st.error = "CSV row error: field too long";
      return;
    }
    CsvChunk& chunk = st.table.chunks.back();
    chunk.data.append(text, len);
    chunk.lengths.push_back(static_cast<uint32_t>(len));
  }
  ++st.fields_in_record;
}

void on_record(int, void* user) {
  auto& st = *static_cast<ReadState*>(user);
  st.in_record = false;
  if (st.error) return;
  if (!st.header_done) {
    st.header_done = true;
    if (st.keep) new_chunk(st.table);
  } else if (st.fields_in_record != st.table.headers.size()) {
    st.error = "CSV row error: CSV error: " + position_text(st.record_pos) +
               ": found record with " + std::to_string(st.fields_in_record) +
               " fields, but the previous record has " + std::to_string(st.table.headers.size()) +
               " fields";
  } else if (st.keep && st.table.chunks.back().data.size() >= kChunkBytes) {
    new_chunk(st.table);
  }
  st.fields_in_record = 0;
  ++st.records;
}

int no_space(unsigned char) { return 0; }

class FileCloser {
 public:
  explicit FileCloser(FILE* f) : f_(f) {}
  ~FileCloser() { std::fclose(f_); }

 private:
  FILE* f_;
};

class ParserFreer {
 public:
  explicit ParserFreer(csv_parser* p) : p_(p) {}
  ~ParserFreer() { csv_free(p_); }

 private:
  csv_parser* p_;
};

// Reads the whole file into `st`; answers the first error, if any.
std::optional<std::string> read_file(FILE* file, ReadState& st, bool tracking) {
  csv_parser parser;
  if (csv_init(&parser, 0) != 0) return "CSV header error: out of memory";
  ParserFreer freer(&parser);
  csv_set_space_func(&parser, no_space);
  csv_set_delim(&parser, ',');
  csv_set_quote(&parser, '"');
  auto stage = [&] { return st.header_done ? "CSV row error: " : "CSV header error: "; };
  auto feed = [&](const char* bytes, size_t n) -> std::optional<std::string> {
    if (csv_parse(&parser, bytes, n, on_field, on_record, &st) != n) {
      return stage() + std::string(csv_strerror(csv_error(&parser)));
    }
    return st.error;
  };

  char buffer[kReadBuffer];
  uint64_t offset = 0;  // file offset of buffer[0]
  uint64_t line = 1;
  bool prev_cr = false;
  bool first_chunk = true;
  for (;;) {
    size_t got = std::fread(buffer, 1, sizeof buffer, file);
    if (got == 0) {
      if (std::ferror(file)) return stage() + std::string(std::strerror(errno));
      break;
    }
    size_t i = 0;
    if (first_chunk) {
      first_chunk = false;
      // The byte order mark is skipped, also when the first read is short.
      while (got < 3 && !std::feof(file)) {
        const size_t more = std::fread(buffer + got, 1, 3 - got, file);
        if (more == 0) break;
        got += more;
      }
      if (got >= 3 && std::memcmp(buffer, "\xEF\xBB\xBF", 3) == 0) i = 3;
    }
    if (!tracking) {
      if (auto e = feed(buffer + i, got - i)) return e;
      offset += got;
      continue;
    }
    // One line at a time, so each record's start is known.
    while (i < got) {
      size_t j = i;
      while (j < got && buffer[j] != '\n' && buffer[j] != '\r') ++j;
      const bool has_term = j < got;
      const size_t seg_end = has_term ? j + 1 : j;
      if (!st.in_record && !(has_term && j == i)) {
        st.in_record = true;
        st.record_pos = Position{st.records, line, offset + i};
      }
      if (auto e = feed(buffer + i, seg_end - i)) return e;
      if (has_term) {
        const char c = buffer[j];
        if (c == '\r' || !prev_cr) ++line;
        prev_cr = c == '\r';
      } else if (seg_end > i) {
        prev_cr = false;
      }
      i = seg_end;
    }
    offset += got;
  }
  csv_fini(&parser, on_field, on_record, &st);
  return st.error;
}

std::string quote_identifier(std::string_view name) {
  std::string out = "\"";
  for (char c : name) {
    if (c == '"') out += '"';
    out += c;
  }
  out += '"';
  return out;
}

std::string join(const std::vector<std::string>& parts, std::string_view sep) {
  std::string out;
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) out += sep;
    out += parts[i];
  }
  return out;
}

// One INSERT statement, prepared once, runs for every row. The rows go in
// one transaction: the pool is not shared with anyone before the import has
// answered, and a failure drops the whole database anyway.
Result<Unit> fill_table(sqlite3* db, CsvTable& table) {
  const std::string quoted_table = "\"" + table.table_name + "\"";
  const std::string create = "CREATE TABLE " + quoted_table + " (" +
                             join(csv_column_definitions(table.headers), ", ") + ")";
  char* message = nullptr;
  if (sqlite3_exec(db, create.c_str(), nullptr, nullptr, &message) != SQLITE_OK) {
    std::string text = message != nullptr ? message : sqlite_error_text(db);
    sqlite3_free(message);
    return make_error("Failed to create table: " + text);
  }
  if (table.row_count() == 0) return Unit{};

  const std::string insert = "INSERT INTO " + quoted_table + " VALUES (" +
                             join(csv_insert_placeholders(table.headers), ", ") + ")";
  sqlite3_stmt* stmt = nullptr;
  if (sqlite3_prepare_v2(db, insert.c_str(), -1, &stmt, nullptr) != SQLITE_OK) {
    return make_error("Failed to insert CSV row: " + sqlite_error_text(db));
  }
  auto fail = [&]() -> Result<Unit> {
    std::string text = sqlite_error_text(db);
    sqlite3_finalize(stmt);
    return make_error("Failed to insert CSV row: " + text);
  };
  if (sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr) != SQLITE_OK) return fail();
  const size_t columns = table.headers.size();
  for (CsvChunk& chunk : table.chunks) {
    const char* cursor = chunk.data.data();
    for (size_t field = 0; field < chunk.lengths.size();) {
      for (size_t col = 0; col < columns; ++col, ++field) {
        const uint32_t len = chunk.lengths[field];
        sqlite3_bind_text(stmt, static_cast<int>(col + 1), cursor, static_cast<int>(len),
                          SQLITE_STATIC);
        cursor += len;
      }
      if (sqlite3_step(stmt) != SQLITE_DONE) return fail();
      sqlite3_reset(stmt);
    }
    sqlite3_clear_bindings(stmt);
    CsvChunk().data.swap(chunk.data);
    std::vector<uint32_t>().swap(chunk.lengths);
  }
  sqlite3_finalize(stmt);
  if (sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK) {
    return make_error("Failed to insert CSV row: " + sqlite_error_text(db));
  }
  return Unit{};
}

}  // namespace

std::string sanitize_identifier(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  const auto* s = reinterpret_cast<const uint8_t*>(text.data());
  const int32_t n = static_cast<int32_t>(text.size());
  for (int32_t i = 0; i < n;) {
    const int32_t start = i;
    UChar32 c;
    U8_NEXT(s, i, n, c);
    if (c >= 0 && is_alphanumeric(c)) {
      out.append(text.substr(start, i - start));
    } else {
      out += '_';
    }
  }
  return out;
}

std::string csv_table_name_for_path(std::string_view path) {
  const std::string_view stem = file_stem(path);
  if (stem.empty() || !is_valid_utf8(stem)) return "data";
  std::string name = sanitize_identifier(stem);
  return name.empty() ? "data" : name;
}

std::string csv_table_name(const ConnectionConfig& config) {
  return config.filename ? csv_table_name_for_path(*config.filename) : "data";
}

Result<std::string> require_csv_path(const std::optional<std::string>& filename) {
  if (!filename) return make_error("CSV file path is required");
  return *filename;
}

std::vector<std::string> csv_column_definitions(const std::vector<std::string>& headers) {
  std::vector<std::string> out;
  out.reserve(headers.size());
  for (const auto& h : headers) out.push_back(quote_identifier(h) + " TEXT");
  return out;
}

std::vector<std::string> csv_insert_placeholders(const std::vector<std::string>& headers) {
  return std::vector<std::string>(headers.size(), "?");
}

size_t CsvTable::row_count() const {
  if (headers.empty()) return 0;
  size_t fields = 0;
  for (const auto& chunk : chunks) fields += chunk.lengths.size();
  return fields / headers.size();
}

Result<CsvTable> load_csv_file(std::string path) {
  auto open_file = [&]() -> Result<FILE*> {
    FILE* file = path.empty() ? nullptr : std::fopen(path.c_str(), "rb");
    if (file == nullptr) {
      const int err = path.empty() ? ENOENT : errno;
      return make_error("Cannot open CSV file: " + std::string(std::strerror(err)));
    }
    return file;
  };

  MORVO_TRY(FILE * file, open_file());
  ReadState st;
  st.table.table_name = csv_table_name_for_path(path);
  std::optional<std::string> error;
  {
    FileCloser closer(file);
    error = read_file(file, st, /*tracking=*/false);
  }
  if (error) {
    // Read again, keeping nothing, to name the failing record's position.
    st = ReadState{};
    st.keep = false;
    MORVO_TRY(FILE * again, open_file());
    FileCloser closer(again);
    if (auto located = read_file(again, st, /*tracking=*/true)) error = located;
    return make_error(*error);
  }
  if (st.table.headers.empty()) return make_error("CSV file has no columns");
  if (!st.table.chunks.empty() && st.table.chunks.back().lengths.empty()) st.table.chunks.pop_back();
  return std::move(st.table);
}

Result<std::shared_ptr<SqlPool>> open_csv_source(const ConnectionConfig& config, Runtime& runtime) {
  MORVO_TRY(std::string path, require_csv_path(config.filename));
  // The outer result fails only when the reading task itself faulted.
  auto loaded = run_blocking<Result<CsvTable>>(
      runtime, [path = std::move(path)]() mutable -> Result<Result<CsvTable>> {
        return Result<Result<CsvTable>>(load_csv_file(std::move(path)));
      });
  if (!loaded.ok()) return make_error("Thread join error: " + loaded.error_text());
  MORVO_TRY(CsvTable table, std::move(loaded).value());

  auto created = create_memory_sqlite_pool(memory_pool_options(1));
  if (!created.ok()) return make_error("Failed to create in-memory SQLite: " + created.error_text());
  std::shared_ptr<SqlPool> pool = std::move(created).value();
  {
    auto lease = pool->acquire();
    if (!lease.ok()) return make_error("Failed to create in-memory SQLite: " + lease.error_text());
    MORVO_CHECK(fill_table(lease->as<SqliteConnection>().raw(), table));
  }
  return pool;
}

}  // namespace morvo
