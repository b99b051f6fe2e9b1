/*
 * Checks the JSON writer's string escaping against nlohmann's dump, its replacement of invalid
 * UTF-8, and its shortest formatting of doubles.
 */
#include "lib/json.h"

#include <gtest/gtest.h>

namespace morvo {
namespace {

// Wraps append_json_string so that a complete quoted literal can be compared.
std::string json_quoted(std::string_view s) {
  std::string out;
  append_json_string(out, s);
  return out;
}

TEST(JsonString, EscapesOnlyWhatJsonRequiresWhereverItStands) {
  // Every special byte at every offset around the eight-byte fast path;
  // nlohmann's writer is the oracle for valid UTF-8.
  const std::string specials[] = {"\"", "\\", "\n", "\t", "\b", "\f", "\r", std::string(1, '\0'),
                                  "\x01", "\x1f", "\x7f", "/", "\xc3\xa9", "\xe2\x82\xac",
                                  "\xf0\x9f\x98\x80"};
  for (const std::string& special : specials) {
    // Offsets 0 to 17 and tails of 0, 1, 7 and 9 bytes put each special byte before, inside and
    // past eight-byte blocks, so a block-wise scan cannot skip it.
    for (size_t before = 0; before < 18; ++before) {
      for (size_t after : {0, 1, 7, 9}) {
        const std::string text = std::string(before, 'a') + special + std::string(after, 'z');
        EXPECT_EQ(json_quoted(text), Json(text).dump()) << testing::PrintToString(text);
      }
    }
  }
  EXPECT_EQ(json_quoted("\x01"), "\"\\u0001\"");
}

TEST(JsonString, InvalidUtf8BecomesReplacementCharacters) {
  EXPECT_EQ(json_quoted("abcdefgh\xff"), "\"abcdefgh\xEF\xBF\xBD\"");
  EXPECT_EQ(json_quoted("\xc3"), "\"\xEF\xBF\xBD\"");                   // truncated sequence
  // Each of the surrogate's three bytes becomes its own replacement character.
  EXPECT_EQ(json_quoted("\xed\xa0\x80x"), "\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBDx\"");  // surrogate
  // The result is the byte offset of the first bad byte: 3 bytes for "ok ", 2 for é and 1 for the
  // space give 6.
  EXPECT_EQ(find_invalid_utf8("ok \xc3\xa9 \xc0\xaf"), 6u);             // overlong
  EXPECT_EQ(find_invalid_utf8("ok \xc3\xa9"), std::nullopt);
}

TEST(JsonNumber, DoublesAreShortestAndStayFloatingPoint) {
  // Integral values keep ".0" so they reparse as floating point; infinity and NaN have no JSON
  // form and become null.
  const std::pair<double, const char*> cases[] = {
      {0.1, "0.1"}, {2.0, "2.0"}, {-0.0, "-0.0"}, {1e21, "1e+21"}, {5e-324, "5e-324"},
      {1.0 / 0.0, "null"}, {0.0 / 0.0, "null"}};
  for (const auto& [d, text] : cases) {
    std::string out;
    append_double(out, d);
    EXPECT_EQ(out, text);
  }
}

}  // namespace
}  // namespace morvo
