/*
 * Tests CommandArgs::read, which checks a JSON argument value against a list of key and type pairs
 * for a named command. It answers either typed accessors or one error text. The parameterized
 * table supplies one value under key k per case, or none, and each failure must read as a fixed
 * prefix naming the key and command followed by the cause. The other tests pin the order in which
 * keys are checked, the handling of non-object arguments, and reading each type back through the
 * accessors.
 */
#include "lib/command_args.h"

#include <gtest/gtest.h>

namespace morvo {
namespace {

struct ArgCase {
  ArgType type;
  const char* json;   // the value under key "k"; nullptr = key absent
  const char* error;  // nullptr = accepted
};
// Lets gtest print a case as its type number and JSON text instead of raw struct bytes.
void PrintTo(const ArgCase& c, std::ostream* os) {
  *os << static_cast<int>(c.type) << " " << (c.json ? c.json : "<absent>");
}

class ArgReading : public ::testing::TestWithParam<ArgCase> {};

TEST_P(ArgReading, AcceptsOrAnswersTheFramedCause) {
  const ArgCase& c = GetParam();
  Json args = Json::object();
  // The key is added only when the case has text; otherwise read sees an empty object and must
  // report the key missing.
  if (c.json != nullptr) args["k"] = Json::parse(c.json);
  auto read = CommandArgs::read("cmd_x", {{"k", c.type}}, args);
  if (c.error == nullptr) {
    EXPECT_TRUE(read.ok()) << read.error_text();
  } else {
    ASSERT_FALSE(read.ok()) << c.json;
    // Every failure carries the same frame, key and command in backticks, then the cause taken
    // from the table.
    EXPECT_EQ(read.error_text(), std::string("invalid args `k` for command `cmd_x`: ") + c.error);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Table, ArgReading,
    ::testing::Values(
        ArgCase{ArgType::Text, "\"a\"", nullptr},
        ArgCase{ArgType::Text, nullptr, "command cmd_x missing required key k"},
        ArgCase{ArgType::Text, "null", "invalid type: null, expected a string"},
        ArgCase{ArgType::Text, "5", "invalid type: integer `5`, expected a string"},
        ArgCase{ArgType::I64, "-9223372036854775808", nullptr},
        ArgCase{ArgType::I64, "9223372036854775807", nullptr},
        ArgCase{ArgType::I64, "9223372036854775808",
                "invalid value: integer `9223372036854775808`, expected i64"},
        ArgCase{ArgType::I64, "10000000000000000000",
                "invalid value: integer `10000000000000000000`, expected i64"},
        ArgCase{ArgType::I64, "2.5", "invalid type: floating point `2.5`, expected i64"},
        ArgCase{ArgType::I64, "1e3", "invalid type: floating point `1000.0`, expected i64"},
        ArgCase{ArgType::I64, "3.0", "invalid type: floating point `3.0`, expected i64"},
        ArgCase{ArgType::I64, "\"7\"", "invalid type: string \"7\", expected i64"},
        ArgCase{ArgType::U8, "0", nullptr},
        ArgCase{ArgType::U8, "255", nullptr},
        ArgCase{ArgType::U8, "256", "invalid value: integer `256`, expected u8"},
        ArgCase{ArgType::U8, "-1", "invalid value: integer `-1`, expected u8"},
        ArgCase{ArgType::U8, "true", "invalid type: boolean `true`, expected u8"},
        ArgCase{ArgType::Bool, "false", nullptr},
        ArgCase{ArgType::Bool, "0", "invalid type: integer `0`, expected a boolean"},
        ArgCase{ArgType::Bool, nullptr, "command cmd_x missing required key k"},
        ArgCase{ArgType::OptionalText, nullptr, nullptr},
        ArgCase{ArgType::OptionalText, "null", nullptr},
        ArgCase{ArgType::OptionalText, "\"name\"", nullptr},
        ArgCase{ArgType::OptionalText, "[]", "invalid type: sequence, expected a string"},
        ArgCase{ArgType::TextList, "[]", nullptr},
        ArgCase{ArgType::TextList, "[\"a\",\"b\"]", nullptr},
        ArgCase{ArgType::TextList, "{}", "invalid type: map, expected a sequence"},
        ArgCase{ArgType::TextList, "[\"a\",1]", "invalid type: integer `1`, expected a string"},
        ArgCase{ArgType::Config, "7", "invalid type: integer `7`, expected struct ConnectionConfig"},
        ArgCase{ArgType::Config, "{}", "missing field `id`"},
        ArgCase{ArgType::ConfigList, "{}", "invalid type: map, expected a sequence"}));

TEST(CommandArgs, TakesValuesInDeclarationOrderAndStopsAtTheFirstFailure) {
  Json args = {{"b", "x"}};  // "a" is absent and is declared first
  // Both keys would fail, but a is declared first, so its missing-key error is reported and b's
  // string value is never examined.
  auto read = CommandArgs::read("c", {{"a", ArgType::I64}, {"b", ArgType::I64}}, args);
  ASSERT_FALSE(read.ok());
  EXPECT_EQ(read.error_text(), "invalid args `a` for command `c`: command c missing required key a");
}

TEST(CommandArgs, NonObjectArgumentsMakeEveryKeyAbsent) {
  for (const char* text : {"[1,2]", "null", "\"connectionId\""}) {
    // An array, null or a string given as the whole argument value is treated as an object with no
    // keys, so the first declared key is reported missing.
    auto read = CommandArgs::read("disconnect", {{"connectionId", ArgType::Text}}, Json::parse(text));
    ASSERT_FALSE(read.ok());
    EXPECT_EQ(read.error_text(),
              "invalid args `connectionId` for command `disconnect`: command disconnect missing "
              "required key connectionId");
  }
}

TEST(CommandArgs, ReadsTypedValues) {
  // extra is not declared and is ignored; sortDir is declared but absent, which an OptionalText
  // allows.
  Json args = Json::parse(R"({"page":3,"qos":2,"retain":true,"sortCol":null,"keys":["x"],"extra":{}})");
  auto read = CommandArgs::read("c",
                                {{"page", ArgType::I64},
                                 {"qos", ArgType::U8},
                                 {"retain", ArgType::Bool},
                                 {"sortCol", ArgType::OptionalText},
                                 {"sortDir", ArgType::OptionalText},
                                 {"keys", ArgType::TextList}},
                                args);
  ASSERT_TRUE(read.ok()) << read.error_text();
  EXPECT_EQ(read->i64("page"), 3);
  EXPECT_EQ(read->u8("qos"), 2);
  EXPECT_TRUE(read->boolean("retain"));
  // sortCol was an explicit null and sortDir was absent; both read back as an empty optional.
  EXPECT_FALSE(read->optional_text("sortCol").has_value());
  EXPECT_FALSE(read->optional_text("sortDir").has_value());
  EXPECT_EQ(read->text_list("keys"), std::vector<std::string>{"x"});
}

}  // namespace
}  // namespace morvo
