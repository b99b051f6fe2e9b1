#include "db/csv_source.h"

#include <csv.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <cerrno>
#include <cstdio>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>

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

// A chunk is handed on at the first record end past this size.
constexpr size_t kChunkBytes = 256 * 1024;

struct Position {
  uint64_t record = 0;  // the header is record 0
  uint64_t line = 1;
  uint64_t byte = 0;
};

// The reader runs in two modes. The fast mode feeds whole buffers and hands
// the fields on. When it fails, the file is read again in the tracking mode,
// which feeds one line at a time, keeps nothing and knows where each record
// starts, only to word the error.
struct ReadState {
  CsvSink* sink = nullptr;  // null: keep nothing
  std::vector<std::string> headers;
  CsvChunk chunk;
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
    st.headers.emplace_back(text, len);
  } else if (st.sink != nullptr && st.fields_in_record < st.headers.size()) {
    if (len > UINT32_MAX) {
      st.error = "CSV row error: field too long";
      return;
    }
    st.chunk.data.append(text, len);
    st.chunk.lengths.push_back(static_cast<uint32_t>(len));
  }
  ++st.fields_in_record;
}

// Room for the usual overshoot of the last record, so chunks rarely grow.
void reserve_chunk(CsvChunk& chunk) {
  chunk.data.reserve(kChunkBytes + kChunkBytes / 8);
  chunk.lengths.reserve(kChunkBytes / 8);
}

void hand_on(ReadState& st) {
  if (!st.sink->rows(st.chunk)) st.sink = nullptr;
  st.chunk.data.clear();
  st.chunk.lengths.clear();
}

void on_record(int, void* user) {
  auto& st = *static_cast<ReadState*>(user);
  st.in_record = false;
  if (st.error) return;
  if (!st.header_done) {
    st.header_done = true;
    if (st.sink != nullptr) st.sink->header(st.headers);
  } else if (st.fields_in_record != st.headers.size()) {
    st.error = "CSV row error: CSV error: " + position_text(st.record_pos) +
               ": found record with " + std::to_string(st.fields_in_record) +
               " fields, but the previous record has " + std::to_string(st.headers.size()) +
               " fields";
  } else if (st.sink != nullptr && st.chunk.data.size() >= kChunkBytes) {
    hand_on(st);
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

// Reads the whole file through `st`; answers the first error, if any.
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
  if (!st.error && st.sink != nullptr && !st.chunk.lengths.empty()) hand_on(st);
  return st.error;
}

Result<FILE*> open_file(const std::string& path) {
  FILE* file = path.empty() ? nullptr : std::fopen(path.c_str(), "rb");
  if (file == nullptr) {
    const int err = path.empty() ? ENOENT : errno;
    return make_error("Cannot open CSV file: " + std::string(std::strerror(err)));
  }
  return file;
}

// Keeps every chunk: the whole-file read.
class CollectingSink final : public CsvSink {
 public:
  explicit CollectingSink(CsvTable& table) : table_(table) {}
  void header(const std::vector<std::string>& names) override { table_.headers = names; }
  bool rows(CsvChunk& chunk) override {
    CsvChunk& kept = table_.chunks.emplace_back();
    kept.data.swap(chunk.data);
    kept.lengths.swap(chunk.lengths);
    reserve_chunk(chunk);
    return true;
  }

 private:
  CsvTable& table_;
};

// ---- reading and inserting on two threads ----

// Chunks in flight between the reader and the inserter: enough to ride out
// an uneven pace, few enough that memory stays near the table's own size.
constexpr size_t kQueueDepth = 4;

// The reader's side (a CsvSink, on the reader's thread) and the inserter's
// side of a bounded queue of chunks. Emptied chunks travel back, so their
// buffers are reused instead of allocated and faulted in again.
class ChunkQueue final : public CsvSink {
 public:
  // ---- the reader's side ----
  void header(const std::vector<std::string>& names) override {
    {
      std::lock_guard lock(mu_);
      headers_ = names;
      have_header_ = true;
    }
    cv_.notify_all();
  }
  bool rows(CsvChunk& chunk) override {
    std::unique_lock lock(mu_);
    reader_cv_.wait(lock, [&] { return full_.size() < kQueueDepth || !wanted_; });
    if (!wanted_) return false;
    full_.push_back(std::move(chunk));
    chunk = CsvChunk();
    if (!spare_.empty()) {
      chunk = std::move(spare_.back());
      spare_.pop_back();
    } else {
      reserve_chunk(chunk);
    }
    lock.unlock();
    cv_.notify_all();
    return true;
  }
  void finish(Result<Unit> outcome) {
    {
      std::lock_guard lock(mu_);
      outcome_.emplace(std::move(outcome));
    }
    cv_.notify_all();
  }

  // ---- the inserter's side ----
  // Waits for the header; false when the read ended without one.
  bool wait_header(std::vector<std::string>& names) {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [&] { return have_header_ || outcome_.has_value(); });
    if (!have_header_) return false;
    names = headers_;
    return true;
  }
  // Waits for the next chunk; false once the read has ended and none is
  // left, or at once when the read failed.
  bool pop(CsvChunk& chunk) {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [&] { return !full_.empty() || outcome_.has_value(); });
    if (full_.empty() || (outcome_ && !outcome_->ok())) return false;
    chunk = std::move(full_.front());
    full_.pop_front();
    lock.unlock();
    reader_cv_.notify_one();
    return true;
  }
  // Gives an inserted chunk's buffers back to the reader.
  void recycle(CsvChunk&& chunk) {
    chunk.data.clear();
    chunk.lengths.clear();
    std::lock_guard lock(mu_);
    spare_.push_back(std::move(chunk));
  }
  // No more rows are wanted; the reader only checks the rest of the file.
  void stop() {
    {
      std::lock_guard lock(mu_);
      wanted_ = false;
      full_.clear();
      spare_.clear();
    }
    reader_cv_.notify_all();
  }
  // Waits for the end of the read and answers its outcome.
  Result<Unit> outcome() {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [&] { return outcome_.has_value(); });
    return *outcome_;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;         // the inserter waits here
  std::condition_variable reader_cv_;  // the reader waits here for room
  bool have_header_ = false;
  std::vector<std::string> headers_;
  std::deque<CsvChunk> full_;
  std::vector<CsvChunk> spare_;
  bool wanted_ = true;
  std::optional<Result<Unit>> outcome_;
};

// Stops the reader's hand-over when the inserter leaves early, so the reader
// never waits for room that no one will make.
class StopOnExit {
 public:
  explicit StopOnExit(ChunkQueue& queue) : queue_(queue) {}
  ~StopOnExit() { queue_.stop(); }

 private:
  ChunkQueue& queue_;
};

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

// Rows per INSERT in the bulk statement: fewer statements to run, and the
// per-statement work is most of an in-memory insert's cost.
constexpr size_t kRowsPerInsert = 32;

// Fills the table through one connection: CREATE TABLE, then every row by
// two prepared INSERTs (kRowsPerInsert rows and one row) in a single
// transaction. The pool is not shared with anyone before the import has
// answered, and a failure drops the whole database anyway.
class TableFiller {
 public:
  TableFiller(sqlite3* db, std::string table_name, size_t columns)
      : db_(db), quoted_table_("\"" + table_name + "\""), columns_(columns) {}
  ~TableFiller() {
    sqlite3_finalize(bulk_);
    sqlite3_finalize(single_);
  }
  TableFiller(const TableFiller&) = delete;
  TableFiller& operator=(const TableFiller&) = delete;

  Result<Unit> create(const std::vector<std::string>& headers) {
    const std::string create = "CREATE TABLE " + quoted_table_ + " (" +
                               join(csv_column_definitions(headers), ", ") + ")";
    char* message = nullptr;
    if (sqlite3_exec(db_, create.c_str(), nullptr, nullptr, &message) != SQLITE_OK) {
      std::string text = message != nullptr ? message : sqlite_error_text(db_);
      sqlite3_free(message);
      return make_error("Failed to create table: " + text);
    }
    headers_ = &headers;
    return Unit{};
  }

  Result<Unit> insert(const CsvChunk& chunk) {
    if (chunk.lengths.empty()) return Unit{};
    if (single_ == nullptr) MORVO_CHECK(begin());
    const char* cursor = chunk.data.data();
    const uint32_t* length = chunk.lengths.data();
    size_t rows = chunk.lengths.size() / columns_;
    if (bulk_ != nullptr) {
      for (; rows >= kRowsPerInsert; rows -= kRowsPerInsert) {
        MORVO_CHECK(run(bulk_, kRowsPerInsert, cursor, length));
      }
    }
    for (; rows > 0; --rows) MORVO_CHECK(run(single_, 1, cursor, length));
    return Unit{};
  }

  Result<Unit> commit() {
    if (single_ == nullptr) return Unit{};  // no rows: no transaction
    if (sqlite3_exec(db_, "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK) return fail();
    return Unit{};
  }

 private:
  Result<Unit> fail() { return make_error("Failed to insert CSV row: " + sqlite_error_text(db_)); }

  Result<sqlite3_stmt*> prepare(size_t rows) {
    std::string row = join(csv_insert_placeholders(*headers_), ", ");
    row.insert(0, 1, '(').push_back(')');
    std::string sql = "INSERT INTO ";
    sql.append(quoted_table_).append(" VALUES ").append(row);
    for (size_t i = 1; i < rows; ++i) sql.append(", ").append(row);
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(db_, sql.c_str(), static_cast<int>(sql.size()), &stmt, nullptr) !=
        SQLITE_OK) {
      return fail().error();
    }
    return stmt;
  }

  Result<Unit> begin() {
    MORVO_TRY(single_, prepare(1));
    // The bulk statement only when its parameters fit SQLite's limit.
    const auto max_params = static_cast<size_t>(sqlite3_limit(db_, SQLITE_LIMIT_VARIABLE_NUMBER, -1));
    if (columns_ * kRowsPerInsert <= max_params) {
      MORVO_TRY(bulk_, prepare(kRowsPerInsert));
    }
    if (sqlite3_exec(db_, "BEGIN", nullptr, nullptr, nullptr) != SQLITE_OK) return fail();
    return Unit{};
  }

  // Binds `rows` rows from the cursors (and moves them on), runs `stmt`.
  // The texts stay in the chunk until the statement has run: no copies.
  Result<Unit> run(sqlite3_stmt* stmt, size_t rows, const char*& cursor, const uint32_t*& length) {
    const int params = static_cast<int>(rows * columns_);
    for (int p = 1; p <= params; ++p, ++length) {
      sqlite3_bind_text(stmt, p, cursor, static_cast<int>(*length), SQLITE_STATIC);
      cursor += *length;
    }
    const int rc = sqlite3_step(stmt);
    sqlite3_reset(stmt);
    if (rc != SQLITE_DONE) return fail();
    return Unit{};
  }

  sqlite3* db_;
  std::string quoted_table_;
  size_t columns_;
  const std::vector<std::string>* headers_ = nullptr;
  sqlite3_stmt* bulk_ = nullptr;
  sqlite3_stmt* single_ = nullptr;
};

// The inserter's side of open_csv_source: the first database error, or the
// pool filled with every row the reader handed on.
Result<std::shared_ptr<SqlPool>> fill_from_queue(ChunkQueue& queue, const std::string& table_name) {
  std::vector<std::string> headers;
  if (!queue.wait_header(headers)) return make_error("CSV file has no columns");

  auto created = create_memory_sqlite_pool(memory_pool_options(1));
  if (!created.ok()) return make_error("Failed to create in-memory SQLite: " + created.error_text());
  std::shared_ptr<SqlPool> pool = std::move(created).value();
  auto lease = pool->acquire();
  if (!lease.ok()) return make_error("Failed to create in-memory SQLite: " + lease.error_text());

  TableFiller filler(lease->as<SqliteConnection>().raw(), table_name, headers.size());
  MORVO_CHECK(filler.create(headers));
  CsvChunk chunk;
  while (queue.pop(chunk)) {
    MORVO_CHECK(filler.insert(chunk));
    queue.recycle(std::move(chunk));
  }
  MORVO_CHECK(filler.commit());
  return pool;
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

Result<Unit> read_csv_file(const std::string& path, CsvSink& sink) {
  MORVO_TRY(FILE * file, open_file(path));
  ReadState st;
  st.sink = &sink;
  reserve_chunk(st.chunk);
  std::optional<std::string> error;
  {
    FileCloser closer(file);
    error = read_file(file, st, /*tracking=*/false);
  }
  if (error) {
    // Read again, keeping nothing, to name the failing record's position.
    st = ReadState{};
    MORVO_TRY(FILE * again, open_file(path));
    FileCloser closer(again);
    if (auto located = read_file(again, st, /*tracking=*/true)) error = located;
    return make_error(*error);
  }
  if (st.headers.empty()) return make_error("CSV file has no columns");
  return Unit{};
}

Result<CsvTable> load_csv_file(std::string path) {
  CsvTable table;
  table.table_name = csv_table_name_for_path(path);
  CollectingSink sink(table);
  MORVO_CHECK(read_csv_file(path, sink));
  return table;
}

Result<std::shared_ptr<SqlPool>> open_csv_source(const ConnectionConfig& config, Runtime& runtime) {
  MORVO_TRY(std::string path, require_csv_path(config.filename));
  const std::string table_name = csv_table_name_for_path(path);

  // The reader runs as a task of its own and hands rows over as it goes;
  // this thread inserts them meanwhile. The queue is shared, so a reader
  // still finishing its read never outlives it.
  auto queue = std::make_shared<ChunkQueue>();
  const uint64_t number = runtime.next_task_number();
  runtime.spawn([queue, number, path = std::move(path)] {
    try {
      queue->finish(read_csv_file(path, *queue));
    } catch (const std::exception& e) {
      queue->finish(make_error("Thread join error: " + task_fault_text(number, e.what())));
    } catch (...) {
      queue->finish(make_error("Thread join error: " + task_fault_text(number, nullptr)));
    }
  });

  auto filled = [&] {
    StopOnExit stop(*queue);
    return fill_from_queue(*queue, table_name);
  }();
  // A database error stops the inserting, but the reader's verdict on the
  // whole file still comes first.
  Result<Unit> read = queue->outcome();
  if (!read.ok()) return std::move(read).error();
  return filled;
}

}  // namespace morvo
