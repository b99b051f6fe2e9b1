/*
 * A table of statement texts and whether is_modifying_statement counts each as modifying. Leading
 * white space is skipped, including Unicode spaces such as U+00A0, U+3000, U+2029 and U+0085. The
 * first word is then matched case-insensitively as a prefix with no word boundary, so "dropdown"
 * and "updater" count. Anything else first gives false: a comment, WITH, a parenthesis, BEGIN, a
 * byte order mark, a zero-width space or an invalid byte.
 */
#include "db/statement_kind.h"

#include <gtest/gtest.h>

#include <string>

namespace morvo {
namespace {

struct Case {
  std::string text;
  bool modifying;
};

TEST(StatementKind, Classifies) {
  const Case cases[] = {
      {"  \t\nInsert into t values (1)", true},
      {"\xC2\xA0" "DELETE FROM t", true},          // U+00A0
      {"\xE3\x80\x80" "DELETE FROM t", true},      // U+3000
      {"\xE2\x80\xA9\xC2\x85update t set a=1", true},  // U+2029, U+0085
      {"\xEF\xBB\xBF" "DELETE FROM t", false},     // U+FEFF is no white space
      {"\xE2\x80\x8B" "DELETE FROM t", false},     // U+200B neither
      {"dropdown", true},
      {"CREATEDB", true},
      {"updater", true},
      {"ReplAce into t values (1)", true},
      {"ALTER TABLE t ADD c int", true},
      {"TRUNCATE t", true},
      {"drop", true},
      {"dro", false},
      {"SELECT 1", false},
      {"", false},
      {"   ", false},
      {"-- note\nUPDATE t SET a = 1", false},
      {"WITH s AS (SELECT 1) DELETE FROM t", false},
      {"(INSERT INTO t VALUES (1))", false},
      {"BEGIN", false},
      {"\xC4\xB0NSERT INTO t VALUES (1)", false},  // U+0130 lower-cases to "i" + U+0307
      {"\xFFINSERT", false},                       // invalid UTF-8 is not skipped
  };
  // Streaming the text names the failing case in the output.
  for (const Case& c : cases) {
    EXPECT_EQ(is_modifying_statement(c.text), c.modifying) << c.text;
  }
}

}  // namespace
}  // namespace morvo
