/*
 * Pins the exact JSON text written for query results, table and column listings and MQTT message
 * events, and checks base64 encoding against known outputs. Whole strings are compared, so member
 * order, escaping and number formatting are all fixed here.
 */
#include "lib/answer_records.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

namespace morvo {
namespace {

// Even an empty result writes all four members, with empty arrays and zeros.
TEST(QueryResultToJson, EmptyResultKeepsAllFourMembers) {
  EXPECT_EQ(query_result_to_json(QueryResult{}).text,
            R"({"columns":[],"rows":[],"row_count":0,"execution_time_ms":0})");
}

// Covers the extremes. uint64 max and int64 min are written in full as integers, and NaN and both
// infinities become null. Object members keep insertion order ("z" before "a"), a tab and a
// newline are escaped while "/" and 0x7F stay raw, and an empty row writes [].
TEST(QueryResultToJson, WritesEveryValueKindExactly) {
  QueryResult result;
  result.columns = {"n", "big", "\"q\"\n"};
  Json nested = Json::object();
  nested["z"] = 1;
  nested["a"] = Json::array({Json::object({{"y", nullptr}, {"b", true}}), "s/\x7F"});
  result.rows.push_back({Json(std::numeric_limits<uint64_t>::max()),
                         Json(std::numeric_limits<int64_t>::min()), Json(2.5)});
  result.rows.push_back({Json(std::nan("")), Json(HUGE_VAL), Json(-HUGE_VAL)});
  result.rows.push_back({nested, Json(false), Json("t\tab")});
  result.rows.push_back({});
  result.row_count = 18446744073709551615u;
  result.execution_time_ms = 42;
  EXPECT_EQ(query_result_to_json(std::move(result)).text,
            "{\"columns\":[\"n\",\"big\",\"\\\"q\\\"\\n\"],"
            "\"rows\":[[18446744073709551615,-9223372036854775808,2.5],"
            "[null,null,null],"
            "[{\"z\":1,\"a\":[{\"y\":null,\"b\":true},\"s/\x7F\"]},false,\"t\\tab\"],"
            "[]],"
            "\"row_count\":18446744073709551615,\"execution_time_ms\":42}");
}

// Parsing the output back yields the same columns, rows and count.
TEST(QueryResultToJson, OutputParsesBackToTheSameValues) {
  QueryResult result;
  result.columns = {"rows_affected"};
  result.rows = {{Json(0)}};
  result.row_count = 0;
  const Json parsed = Json::parse(query_result_to_json(result).text);
  EXPECT_EQ(parsed["columns"], Json::array({"rows_affected"}));
  EXPECT_EQ(parsed["rows"], Json::array({Json::array({0})}));
  EXPECT_EQ(parsed["row_count"], 0);
}

TEST(SerializeListingRecords, TableAndColumnInfo) {
  std::string out = "[";
  serialize_table_info(TableInfo{"my \"t\"", "BASE TABLE"}, out);
  out.push_back(',');
  // An empty name and type still write both members, as empty strings.
  serialize_table_info(TableInfo{"", ""}, out);
  out.push_back(']');
  EXPECT_EQ(out, R"([{"name":"my \"t\"","table_type":"BASE TABLE"},{"name":"","table_type":""}])");

  struct Case {
    ColumnInfo info;
    const char* json;
  };
  // A default of nullopt writes null, an empty default writes "", and text with quotes and
  // parentheses is kept verbatim.
  const Case cases[] = {
      {{"id", "integer", false, std::nullopt},
       R"({"name":"id","data_type":"integer","is_nullable":false,"column_default":null})"},
      {{"note", "text", true, ""},
       R"({"name":"note","data_type":"text","is_nullable":true,"column_default":""})"},
      {{"n", "int", true, "nextval('s'::regclass)"},
       R"j({"name":"n","data_type":"int","is_nullable":true,"column_default":"nextval('s'::regclass)"})j"},
  };
  for (const auto& c : cases) {
    std::string column;
    serialize_column_info(c.info, column);
    EXPECT_EQ(column, c.json);
  }
}

// qos, retain and timestamp are written as a JSON number, boolean and number rather than as
// strings; a negative timestamp passes through, and an empty payload gives an empty base64 string.
TEST(SerializeMqttMessageEvent, NumbersAndFlagsAreNotText) {
  MqttMessageEvent event{"c1", "a/b/#", base64_encode("hi"), 2, true, 1700000000123};
  std::string out;
  serialize_mqtt_message_event(event, out);
  EXPECT_EQ(out,
            R"({"connection_id":"c1","topic":"a/b/#","payload_base64":"aGk=","qos":2,)"
            R"("retain":true,"timestamp_ms":1700000000123})");

  out.clear();
  serialize_mqtt_message_event(MqttMessageEvent{"", "t", base64_encode(""), 0, false, -5}, out);
  EXPECT_EQ(out,
            R"({"connection_id":"","topic":"t","payload_base64":"","qos":0,)"
            R"("retain":false,"timestamp_ms":-5})");
}

// Inputs cover every length modulo three, so zero, one and two padding characters appear, plus
// bytes whose encoding uses the last two alphabet characters.
TEST(Base64Encode, StandardAlphabetWithPadding) {
  const std::pair<std::string, std::string> cases[] = {
      {"", ""},
      {"f", "Zg=="},
      {"fo", "Zm8="},
      {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="},
      {"fooba", "Zm9vYmE="},
      {"foobar", "Zm9vYmFy"},
      {std::string("\0", 1), "AA=="},
      {"\xFB\xFF", "+/8="},
      {"\xFF\xFF\xFF", "////"},
  };
  for (const auto& [bytes, encoded] : cases) EXPECT_EQ(base64_encode(bytes), encoded);
}

}  // namespace
}  // namespace morvo
