/*
 * Checks the CSV data source: csv_table_name_for_path derives a table name from a file path,
 * csv_column_definitions and csv_insert_placeholders build SQL fragments, open_csv_source reads a
 * file into a table of an SQLite-backed SqlPool, and load_csv_file reads a whole file into headers
 * and rows. The fixture writes files into a temporary directory and opens them through a
 * ConnectionConfig with db_type "csv"; tests then query the pool with sqlite_rows and
 * sqlite_scalar. Error texts are compared exactly, including record, line and byte positions, so
 * any change in reader or SQLite messages shows up here.
 */
#include "db/csv_source.h"

#include <gtest/gtest.h>

#include <fstream>

#include "support/sqlite_query.h"
#include "support/stdio_client.h"

namespace morvo {
namespace {

using testing::Row;
using testing::sqlite_rows;
using testing::sqlite_scalar;

TEST(CsvTableName, NamingRule) {
  // The name is the base name after the last "/" or "\", with only the final extension dropped;
  // other separators become "_", e.g. "report.tar.csv" gives "report_tar". A leading dot is kept
  // as "_" (".env" gives "_env"), and "€" is one character, so "€-x" gives "__x" though it spans
  // three bytes. Paths with no usable name, or invalid UTF-8, fall back to "data".
  const std::pair<const char*, const char*> cases[] = {
      {"C:\\data\\Sales Report (Q1).csv", "Sales_Report__Q1_"},
      {"C:\\data\\r\xC3\xA9sum\xC3\xA9.csv", "r\xC3\xA9sum\xC3\xA9"},
      {"C:\\data\\my-file.final.csv", "my_file_final"},
      {"C:\\data\\.env", "_env"},
      {"/home/u/2024-sales.csv", "2024_sales"},
      {"report.tar.csv", "report_tar"},
      {"mixed/sep\\name.csv", "name"},
      {"reports/", "reports"},
      // Letters and numbers of any script stay; one "_" per character.
      {"/t/\xE4\xB8\xAD\xC2\xB2Stra\xC3\x9F" "e.csv", "\xE4\xB8\xAD\xC2\xB2Stra\xC3\x9F" "e"},
      {"/t/\xE2\x82\xAC-x.csv", "__x"},
      {"", "data"},
      {"/", "data"},
      {"C:", "data"},
      {"/t/..", "data"},
      {"/t/\xFF\xFE.csv", "data"},  // not valid UTF-8
      {"/t/-.csv", "_"},
  };
  for (const auto& [path, expected] : cases) {
    EXPECT_EQ(csv_table_name_for_path(path), expected) << path;
  }
  // A config without a filename also gets "data"; with one, the same path rule applies.
  ConnectionConfig config;
  EXPECT_EQ(csv_table_name(config), "data");
  config.filename = "/x/orders.csv";
  EXPECT_EQ(csv_table_name(config), "orders");
}

TEST(CsvTableName, ColumnDefinitionsDoubleQuotes) {
  // Each name is wrapped in double quotes with inner quotes doubled, so na"me becomes "na""me",
  // and every column is typed TEXT.
  EXPECT_EQ(csv_column_definitions({"a", "na\"me"}),
            (std::vector<std::string>{"\"a\" TEXT", "\"na\"\"me\" TEXT"}));
  EXPECT_EQ(csv_insert_placeholders({"a", "b", "c"}), (std::vector<std::string>{"?", "?", "?"}));
}

class CsvSourceTest : public ::testing::Test {
 protected:
  // Binary mode keeps CRLF and raw bytes exactly as given; the stream is a temporary, so it is
  // flushed and closed before the path is returned.
  std::string write(const std::string& name, const std::string& content) {
    const std::string path = dir_.path() + "/" + name;
    std::ofstream(path, std::ios::binary) << content;
    return path;
  }
  // Only db_type and filename are set; a nullopt filename is passed through unchanged for
  // PathErrors.
  Result<std::shared_ptr<SqlPool>> open(const std::optional<std::string>& filename) {
    ConnectionConfig config;
    config.db_type = "csv";
    config.filename = filename;
    return open_csv_source(config, Runtime::global());
  }
  // Answers "<opened>" on success so an EXPECT_EQ against an error text fails with a readable
  // value.
  std::string open_error(const std::string& content) {
    auto r = open(write("bad.csv", content));
    return r.ok() ? "<opened>" : r.error_text();
  }

  testing::TempDir dir_;
};

TEST_F(CsvSourceTest, ReaderSettings) {
  // BOM, CRLF, a lone CR, an empty line, a quoted delimiter, a quoted line
  // break, a doubled quote, untrimmed blanks and an empty field.
  const std::string content =
      "\xEF\xBB\xBFid,\"na\"\"me\",note\r\n"
      "1, 42 ,\"a,b\"\r\n"
      "\r\n"
      "2,,\"line1\nline2\"\r"
      "10,\"say \"\"hi\"\"\",x\n"
      "9,y,z";
  // The table is named after the file, "people", per the naming rule above.
  auto pool = open(write("people.csv", content));
  ASSERT_TRUE(pool.ok()) << pool.error_text();

  auto columns = sqlite_rows(**pool, "SELECT name, type FROM pragma_table_info('people')");
  // The BOM is stripped from the first header and the doubled quote in the header becomes a single
  // one in the column name.
  EXPECT_EQ(columns, (std::vector<Row>{{"id", "TEXT"}, {"na\"me", "TEXT"}, {"note", "TEXT"}}));

  // All values are TEXT, so ORDER BY id sorts "10" between "1" and "2"; the empty "\r\n" line
  // yields no row.
  auto rows = sqlite_rows(**pool, "SELECT * FROM \"people\" ORDER BY id");
  EXPECT_EQ(rows, (std::vector<Row>{{"1", " 42 ", "a,b"},
                                    {"10", "say \"hi\"", "x"},
                                    {"2", "", "line1\nline2"},
                                    {"9", "y", "z"}}));
  // Values are texts: stored as TEXT, never NULL.
  EXPECT_EQ(sqlite_scalar(**pool, "SELECT count(*) FROM people WHERE typeof(\"na\"\"me\") = 'text'"),
            "4");
}

// A header with no data rows still creates the table with one column per header field.
TEST_F(CsvSourceTest, HeaderOnlyMakesAnEmptyTable) {
  auto pool = open(write("h.csv", "a,b\n"));
  ASSERT_TRUE(pool.ok()) << pool.error_text();
  EXPECT_EQ(sqlite_scalar(**pool, "SELECT count(*) FROM h"), "0");
  EXPECT_EQ(sqlite_scalar(**pool, "SELECT count(*) FROM pragma_table_info('h')"), "2");
}

TEST_F(CsvSourceTest, ErrorTexts) {
  EXPECT_EQ(open_error(""), "CSV file has no columns");
  EXPECT_EQ(open_error("\xEF\xBB\xBF\n\n"), "CSV file has no columns");
  EXPECT_EQ(open_error("a,b\n1,2\n3\n4,5\n"),
            "CSV row error: CSV error: record 2 (line: 3, byte: 8): found record with 1 fields, "
            "but the previous record has 2 fields");
  // Positions count the quoted line break and the skipped empty line.
  EXPECT_EQ(open_error("a,b\n\"x\ny\",2\n\n1,2,3\n"),
            "CSV row error: CSV error: record 2 (line: 5, byte: 13): found record with 3 fields, "
            "but the previous record has 2 fields");
  // SQLite compares column names without regard to case, so "a" and "A" clash; the message names
  // the second occurrence.
  EXPECT_EQ(open_error("a,A\n1,2\n"), "Failed to create table: duplicate column name: A");
  EXPECT_EQ(open_error("a,a\n"), "Failed to create table: duplicate column name: a");

  // Invalid UTF-8 in a data row gives a parse error, in the header a header error; only the prefix
  // is fixed.
  const std::string bad_row = open_error("a,b\n1,\xFF\n");
  EXPECT_EQ(bad_row.rfind("CSV row error: CSV parse error: record 1 ", 0), 0u) << bad_row;
  const std::string bad_header = open_error("a,\xC3\n");
  EXPECT_EQ(bad_header.rfind("CSV header error: ", 0), 0u) << bad_header;
}

// Rows are handed from the reader to the inserter in chunks of a few
// hundred KiB, a few in flight at once; these files span many chunks.
std::string many_rows(size_t rows) {
  // Each row is "i,name,note": every fifth row has an empty name, every third has a quoted note
  // holding a comma and a line break and ending in LF, the rest end in CRLF. For i = 15 both
  // apply: "15,,\"multi\nline, 15\"\n".
  std::string body;
  for (size_t i = 1; i <= rows; ++i) {
    body += std::to_string(i);
    body += i % 5 == 0 ? "," : ",customer " + std::to_string(i * 7);
    body += i % 3 == 0 ? ",\"multi\nline, " + std::to_string(i) + "\"\n" : ",plain\r\n";
  }
  return body;
}

TEST_F(CsvSourceTest, ManyRowsArriveWholeAndInFileOrder) {
  constexpr size_t kRows = 60001;  // not a multiple of any statement's row count
  const std::string path = write("big.csv", "id,name,note\n" + many_rows(kRows));
  auto pool = open(path);
  ASSERT_TRUE(pool.ok()) << pool.error_text();
  EXPECT_EQ(sqlite_scalar(**pool, "SELECT count(*) FROM big"), std::to_string(kRows));
  // Insertion order is file order, and every value is the field's text.
  EXPECT_EQ(sqlite_scalar(**pool, "SELECT count(*) FROM big WHERE id <> CAST(rowid AS TEXT)"), "0");
  EXPECT_EQ(sqlite_scalar(**pool, "SELECT count(*) FROM big WHERE typeof(name) <> 'text' OR "
                                  "typeof(note) <> 'text'"),
            "0");
  // Row 59997 is a multiple of 3 but not 5, so its name is "customer 419979" (59997 × 7) and its
  // note is quoted; 60001 is neither, giving "customer 420007" and "plain".
  EXPECT_EQ(sqlite_rows(**pool, "SELECT * FROM big WHERE rowid IN (1, 15, 59997, 60001)"),
            (std::vector<Row>{{"1", "customer 7", "plain"},
                              {"15", "", "multi\nline, 15"},
                              {"59997", "customer 419979", "multi\nline, 59997"},
                              {"60001", "customer 420007", "plain"}}));

  // The whole-file read keeps the same rows.
  auto table = load_csv_file(path);
  ASSERT_TRUE(table.ok()) << table.error_text();
  EXPECT_EQ(table->table_name, "big");
  EXPECT_EQ(table->headers, (std::vector<std::string>{"id", "name", "note"}));
  EXPECT_EQ(table->row_count(), kRows);
}

TEST_F(CsvSourceTest, ErrorsLateInALargeFile) {
  // By the time the reader meets these, the inserter has taken many rows:
  // the reader's error must still win and nothing may be answered but it.
  const std::string body = many_rows(60000);
  const size_t lines = 1 + 60000 + 60000 / 3;  // header, rows, quoted line breaks
  auto at_end = [&](const std::string& header) {
    return "record 60001 (line: " + std::to_string(lines + 1) +
           ", byte: " + std::to_string(header.size() + body.size()) + ")";
  };
  const struct {
    std::string header, tail, expected;
  } cases[] = {
      {"id,name,note\n", "1,2\n",
       "CSV row error: CSV error: " + at_end("id,name,note\n") +
           ": found record with 2 fields, but the previous record has 3 fields"},
      // A column name the table refuses ranks after every reader error...
      {"id,name,ID\n", "1,2,3,4\n",
       "CSV row error: CSV error: " + at_end("id,name,ID\n") +
           ": found record with 4 fields, but the previous record has 3 fields"},
      // ...and alone answers itself, without waiting on a full queue.
      {"id,name,ID\n", "", "Failed to create table: duplicate column name: ID"},
  };
  for (const auto& c : cases) {
    // Each case appends a tail after 60000 good rows; an empty tail leaves only the duplicate
    // column to report.
    EXPECT_EQ(open_error(c.header + body + c.tail), c.expected) << c.header << c.tail;
  }
  const std::string bad_utf8 = open_error("id,name,note\n" + body + "1,\xFF,3\n");
  // Invalid UTF-8 in the last record gives a parse error for record 60001.
  EXPECT_EQ(bad_utf8.rfind("CSV row error: CSV parse error: record 60001 ", 0), 0u) << bad_utf8;
}

TEST_F(CsvSourceTest, WideTableTooWideForTheBulkInsert) {
  // 1100 columns times 32 rows would pass SQLite's parameter limit.
  constexpr int kColumns = 1100;
  std::string content;
  for (int c = 0; c < kColumns; ++c) content += (c ? ",c" : "c") + std::to_string(c);
  content += '\n';
  for (int r = 0; r < 40; ++r) {
    for (int c = 0; c < kColumns; ++c) content += (c ? "," : "") + std::to_string(r * c);
    content += '\n';
  }
  auto pool = open(write("wide.csv", content));
  ASSERT_TRUE(pool.ok()) << pool.error_text();
  EXPECT_EQ(sqlite_scalar(**pool, "SELECT count(*) FROM wide"), "40");
  // The last row has r = 39, so column c1099 holds 39 × 1099 = 42861; reading it proves all 40
  // rows of all 1100 columns arrived despite the parameter limit.
  EXPECT_EQ(sqlite_scalar(**pool, "SELECT c1099 FROM wide WHERE rowid = 40"),
            std::to_string(39 * 1099));
}

TEST_F(CsvSourceTest, PathErrors) {
  // A missing filename is refused before any file access, while an empty one is passed to the open
  // call and fails like any absent path.
  auto absent = open(std::nullopt);
  ASSERT_FALSE(absent.ok());
  EXPECT_EQ(absent.error_text(), "CSV file path is required");
  auto empty = open(std::string());
  ASSERT_FALSE(empty.ok());
  EXPECT_EQ(empty.error_text(), "Cannot open CSV file: No such file or directory");
  auto missing = open(dir_.path() + "/missing.csv");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error_text(), "Cannot open CSV file: No such file or directory");
  // A directory opens, and the failure only shows when the header is read.
  auto directory = open(dir_.path());
  ASSERT_FALSE(directory.ok());
  EXPECT_EQ(directory.error_text(), "CSV header error: Is a directory");
}

TEST_F(CsvSourceTest, TextOrderingAndChangesStayInMemory) {
  auto pool = open(write("n.csv", "v\n9\n10\n"));
  ASSERT_TRUE(pool.ok()) << pool.error_text();
  // Values are TEXT, so "10" sorts before "9".
  EXPECT_EQ(sqlite_rows(**pool, "SELECT v FROM n ORDER BY v"), (std::vector<Row>{{"10"}, {"9"}}));
  // Changes go to the in-memory table; the file below must keep its original bytes.
  ASSERT_TRUE((*pool)->execute("INSERT INTO n VALUES ('new')").ok());
  EXPECT_EQ(sqlite_scalar(**pool, "SELECT count(*) FROM n"), "3");
  // The file itself is never written.
  std::ifstream in(dir_.path() + "/n.csv");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(text, "v\n9\n10\n");
}

}  // namespace
}  // namespace morvo
