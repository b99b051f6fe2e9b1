/*
 * Tests reading and writing ConnectionConfig records and their SshTunnelConfig.
 * connection_config_from_json reads an already parsed value in object form or positional array
 * form. visit_connection_config_list reads the saved-connections file text directly and adds a
 * line and column to each error. Error texts are compared exactly through parameterized tables
 * that break one member at a time. The writers append compact or indented text, and the last tests
 * read that text back through both readers and expect equal records.
 */
#include "lib/connection_config.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace morvo {
namespace {

template <class T>
std::string error_of(const Result<T>& r) {
  // Maps a success to the marker <ok>, so a table case that wrongly parses fails with a readable
  // value.
  return r.ok() ? std::string("<ok>") : r.error_text();
}

Result<ConnectionConfig> from_text(const std::string& json_text) {
  // Parses with the general JSON parser first, so these cases exercise the reader of parsed values
  // and not the file reader.
  return connection_config_from_json(Json::parse(json_text));
}

// Every text field holds something a careless writer would mangle.
ConnectionConfig tricky_record() {
  // The quote in id, tab and newline in name, backslash in host, NUL and control bytes in username
  // and backspace, form feed and carriage return in password all need escaping; the port sits at
  // the u16 maximum.
  ConnectionConfig c;
  c.id = "3f2b-\"q\"";
  c.name = "tab\there\nline / caf\xC3\xA9 \x7F";
  c.db_type = "postgresql";
  c.host = "back\\slash";
  c.port = 65535;
  // Built with an explicit length of 9 so the embedded NUL is kept; a plain string literal would
  // stop at it.
  c.username = std::string("nul\0ctl\x01\x1f", 9);
  c.password = "\b\f\r";
  c.database = "";
  // An empty filename is present, not absent, and must be written as an empty string rather than
  // null.
  c.filename = "";
  // Tunnel fields in declaration order: enabled, host, port, username, auth_method, password,
  // private_key_path, passphrase; here password alone is absent.
  c.ssh_tunnel = SshTunnelConfig{true, "bastion", 22, "me", "key", std::nullopt, "/k", "pp"};
  return c;
}

// Leaves filename and ssh_tunnel unset, so the writers must emit both as null.
ConnectionConfig plain_record() {
  ConnectionConfig c;
  c.id = "b";
  c.name = "Local";
  c.db_type = "sqlite";
  c.host = "";
  c.port = 0;
  c.username = "";
  c.password = "";
  c.database = "";
  return c;
}

// The smallest valid object: every required key and neither filename nor tunnel; tests copy it and
// replace the port digits.
constexpr char kMinimalObject[] =
    R"({"id":"a","name":"n","db_type":"mysql","host":"h","port":3306,)"
    R"("username":"u","password":"p","database":"d"})";

// ---------------------------------------------------------------------------
// Command arguments (already parsed values)

TEST(ConnectionConfigFromJson, ObjectFormOptionalFieldsAbsentNullOrPresent) {
  auto minimal = from_text(kMinimalObject);
  ASSERT_TRUE(minimal.ok()) << minimal.error_text();
  EXPECT_EQ(minimal->id, "a");
  EXPECT_EQ(minimal->db_type, "mysql");
  EXPECT_EQ(minimal->port, 3306);
  EXPECT_EQ(minimal->database, "d");
  EXPECT_FALSE(minimal->filename.has_value());
  EXPECT_FALSE(minimal->ssh_tunnel.has_value());

  // Explicit nulls mean the same as absent; keys in another order and
  // unknown keys with nested values change nothing.
  auto shuffled = from_text(
      R"({"database":"d","ssh_tunnel":null,"extra":{"a":[1,{"b":null}]},"password":"p",)"
      R"("username":"u","port":3306,"host":"h","filename":null,"db_type":"mysql",)"
      R"("dbType":"x","Port":1,"name":"n","id":"a"})");
  ASSERT_TRUE(shuffled.ok()) << shuffled.error_text();
  // Key matching is exact: dbType and Port are unknown keys and are skipped, not read as db_type
  // or port.
  EXPECT_EQ(*shuffled, *minimal);

  auto empty_filename = from_text(
      R"({"id":"a","name":"n","db_type":"sqlite","host":"","port":0,"username":"",)"
      R"("password":"","database":"","filename":""})");
  ASSERT_TRUE(empty_filename.ok()) << empty_filename.error_text();
  ASSERT_TRUE(empty_filename->filename.has_value());
  // An empty filename string stays present, which is different from null.
  EXPECT_EQ(*empty_filename->filename, "");
}

TEST(ConnectionConfigFromJson, TunnelIsReadInBothFormsAndKeptVerbatim) {
  auto object_tunnel = from_text(
      R"({"id":"a","name":"n","db_type":"redis","host":"h","port":6379,"username":"",)"
      R"("password":"","database":"0","ssh_tunnel":{"enabled":false,"host":"s","port":22,)"
      R"("username":"me","auth_method":"KEY","password":null,"passphrase":"x"}})");
  ASSERT_TRUE(object_tunnel.ok()) << object_tunnel.error_text();
  // Tunnel values are kept as written: auth_method stays upper case KEY, and the null password
  // reads the same as the absent private_key_path.
  const SshTunnelConfig expected{false, "s", 22, "me", "KEY", std::nullopt, std::nullopt, "x"};
  EXPECT_EQ(object_tunnel->ssh_tunnel, expected);

  // Five elements are enough; the missing secrets are absent.
  auto array_tunnel = from_text(
      R"(["a","n","redis","h",6379,"","","0",null,[false,"s",22,"me","KEY"]])");
  // The ninth element, null, is filename; the tenth is the tunnel in positional order.
  ASSERT_TRUE(array_tunnel.ok()) << array_tunnel.error_text();
  ASSERT_TRUE(array_tunnel->ssh_tunnel.has_value());
  EXPECT_EQ(array_tunnel->ssh_tunnel->auth_method, "KEY");
  EXPECT_FALSE(array_tunnel->ssh_tunnel->password.has_value());
  EXPECT_FALSE(array_tunnel->ssh_tunnel->passphrase.has_value());

  // All eight tunnel elements: a null sixth element leaves password empty while private_key_path
  // and passphrase are set, and port 0 is accepted.
  auto eight = from_text(R"(["a","n","t","h",1,"u","p","d","f",[true,"s",0,"me","",null,"k","p"]])");
  ASSERT_TRUE(eight.ok()) << eight.error_text();
  EXPECT_EQ(eight->filename, "f");
  EXPECT_EQ(eight->ssh_tunnel,
            (SshTunnelConfig{true, "s", 0, "me", "", std::nullopt, "k", "p"}));
}

TEST(ConnectionConfigFromJson, ArrayFormTakesNineOrTenElements) {
  // Nine elements end after filename and leave the tunnel absent; a tenth element may be null.
  auto nine = from_text(R"(["a","n","t","h",1,"u","p","d",null])");
  ASSERT_TRUE(nine.ok()) << nine.error_text();
  EXPECT_FALSE(nine->ssh_tunnel.has_value());
  auto ten = from_text(R"(["a","n","t","h",1,"u","p","d","file.db",null])");
  ASSERT_TRUE(ten.ok()) << ten.error_text();
  EXPECT_EQ(ten->filename, "file.db");
}

TEST(ConnectionConfigFromJson, PortAcceptsTheWholeU16RangeAndNoMore) {
  for (const char* port : {"0", "65535"}) {
    std::string text = kMinimalObject;
    // Replaces only the port digits 3306 in the template, covering both ends of the range 0 to
    // 65535.
    text.replace(text.find("3306"), 4, port);
    auto r = from_text(text);
    ASSERT_TRUE(r.ok()) << port << ": " << r.error_text();
    EXPECT_EQ(r->port, std::stoi(port));
  }
  // Values built in code (signed integers) follow the same rule as parsed ones.
  Json built = Json::parse(kMinimalObject);
  // -1 fails below the range and 70000 above it, with the same message a parsed value gets.
  built["port"] = int64_t{-1};
  EXPECT_EQ(error_of(connection_config_from_json(built)),
            "invalid value: integer `-1`, expected u16");
  built["port"] = int64_t{70000};
  EXPECT_EQ(error_of(connection_config_from_json(built)),
            "invalid value: integer `70000`, expected u16");
}

struct ArgCase {
  const char* json;
  const char* message;
};
void PrintTo(const ArgCase& c, std::ostream* os) { *os << c.json; }

class ConnectionConfigArgErrors : public testing::TestWithParam<ArgCase> {};

TEST_P(ConnectionConfigArgErrors, GiveTheExactText) {
  EXPECT_EQ(error_of(from_text(GetParam().json)), GetParam().message) << GetParam().json;
}

// Objects below start from a valid record and break one member each.
#define REC(members)                                                                   \
  "{\"id\":\"a\",\"name\":\"n\",\"db_type\":\"t\",\"host\":\"h\",\"username\":\"u\"," \
  "\"password\":\"p\",\"database\":\"d\"," members "}"

// A float port is a type error even when whole, and 2.5e3 is shown as 2500.0. 18446744073709551615
// still fits an unsigned 64-bit integer and fails as an out-of-range value, while one more is read
// as floating point and fails as a type error. Missing fields are reported first in declaration
// order, so name is named even though host is missing too. A tunnel array needs from five to eight
// elements, so four and nine both fail.
INSTANTIATE_TEST_SUITE_P(
    Table, ConnectionConfigArgErrors,
    testing::Values(
        // Not a record at all.
        ArgCase{"5", "invalid type: integer `5`, expected struct ConnectionConfig"},
        ArgCase{"\"x\"", "invalid type: string \"x\", expected struct ConnectionConfig"},
        ArgCase{"null", "invalid type: null, expected struct ConnectionConfig"},
        ArgCase{"true", "invalid type: boolean `true`, expected struct ConnectionConfig"},
        // Missing fields: the first in declaration order is named.
        ArgCase{"{}", "missing field `id`"},
        ArgCase{R"({"id":"a","db_type":"t","port":1,"username":"u","password":"p","database":"d"})",
                "missing field `name`"},
        ArgCase{REC("\"Port\":1"), "missing field `port`"},
        ArgCase{R"({"id":"a","name":"n","dbType":"t","host":"h","port":1,"username":"u",)"
                R"("password":"p","database":"d"})",
                "missing field `db_type`"},
        // Ports.
        ArgCase{REC("\"port\":65536"), "invalid value: integer `65536`, expected u16"},
        ArgCase{REC("\"port\":-1"), "invalid value: integer `-1`, expected u16"},
        ArgCase{REC("\"port\":5432.0"), "invalid type: floating point `5432.0`, expected u16"},
        ArgCase{REC("\"port\":2.5e3"), "invalid type: floating point `2500.0`, expected u16"},
        ArgCase{REC("\"port\":18446744073709551616"),
                "invalid type: floating point `18446744073709551616.0`, expected u16"},
        ArgCase{REC("\"port\":18446744073709551615"),
                "invalid value: integer `18446744073709551615`, expected u16"},
        ArgCase{REC("\"port\":\"5432\""), "invalid type: string \"5432\", expected u16"},
        ArgCase{REC("\"port\":null"), "invalid type: null, expected u16"},
        ArgCase{REC("\"port\":[1]"), "invalid type: sequence, expected u16"},
        // Texts: null is not a text; only `filename` may be null.
        ArgCase{R"({"id":"a","name":"n","db_type":"t","host":"h","port":1,"username":"u",)"
                R"("password":null,"database":"d"})",
                "invalid type: null, expected a string"},
        ArgCase{R"({"id":{},"name":"n"})", "invalid type: map, expected a string"},
        ArgCase{REC("\"port\":1,\"filename\":5"), "invalid type: integer `5`, expected a string"},
        // The tunnel.
        ArgCase{REC("\"port\":1,\"ssh_tunnel\":\"on\""),
                "invalid type: string \"on\", expected struct SshTunnelConfig"},
        ArgCase{REC("\"port\":1,\"ssh_tunnel\":{}"), "missing field `enabled`"},
        ArgCase{REC("\"port\":1,\"ssh_tunnel\":{\"enabled\":\"yes\"}"),
                "invalid type: string \"yes\", expected a boolean"},
        ArgCase{REC("\"port\":1,\"ssh_tunnel\":{\"enabled\":1}"),
                "invalid type: integer `1`, expected a boolean"},
        ArgCase{REC("\"port\":1,\"ssh_tunnel\":{\"enabled\":true,\"host\":\"s\",\"port\":22,"
                    "\"username\":\"u\"}"),
                "missing field `auth_method`"},
        ArgCase{REC("\"port\":1,\"ssh_tunnel\":{\"enabled\":true,\"host\":\"s\",\"port\":99999,"
                    "\"username\":\"u\",\"auth_method\":\"key\"}"),
                "invalid value: integer `99999`, expected u16"},
        ArgCase{REC("\"port\":1,\"ssh_tunnel\":{\"enabled\":true,\"host\":\"s\",\"port\":22,"
                    "\"username\":\"u\",\"auth_method\":\"key\",\"passphrase\":false}"),
                "invalid type: boolean `false`, expected a string"},
        // Array forms: element errors come before the length check.
        ArgCase{"[]", "invalid length 0, expected struct ConnectionConfig with 10 elements"},
        ArgCase{R"(["a","n","t","h",1,"u","p","d"])",
                "invalid length 8, expected struct ConnectionConfig with 10 elements"},
        ArgCase{R"(["a",2])", "invalid type: integer `2`, expected a string"},
        ArgCase{R"(["a","n","t","h",1,"u","p","d",null,null,"x"])",
                "invalid length 11, expected fewer elements in array"},
        ArgCase{R"(["a","n","t","h",1,"u","p","d",null,[true,"s",22,"u"]])",
                "invalid length 4, expected struct SshTunnelConfig with 8 elements"},
        ArgCase{R"(["a","n","t","h",1,"u","p","d",null,[true,"s",22,"u","key",null,null,null,1]])",
                "invalid length 9, expected fewer elements in array"},
        ArgCase{R"(["a","n","t","h",1,"u","p","d",null,[1,"s",22,"u","key"]])",
                "invalid type: integer `1`, expected a boolean"}));

#undef REC

TEST(ConnectionConfigListFromJson, ReadsEveryElementOrFailsWhole) {
  auto list = connection_config_list_from_json(Json::parse(
      std::string("[") + kMinimalObject + R"(,["a","n","t","h",1,"u","p","d",null]])"));
  ASSERT_TRUE(list.ok()) << list.error_text();
  ASSERT_EQ(list->size(), 2u);
  EXPECT_EQ((*list)[0].db_type, "mysql");
  EXPECT_EQ((*list)[1].db_type, "t");  // same id twice is fine

  EXPECT_TRUE(connection_config_list_from_json(Json::array())->empty());
  EXPECT_EQ(error_of(connection_config_list_from_json(Json::parse(kMinimalObject))),
            "invalid type: map, expected a sequence");
  EXPECT_EQ(error_of(connection_config_list_from_json(Json("x"))),
            "invalid type: string \"x\", expected a sequence");
  EXPECT_EQ(error_of(connection_config_list_from_json(
                Json::parse(std::string("[") + kMinimalObject + ",{}]"))),
            "missing field `id`");
}

TEST(ConnectionConfigFieldIndex, ExactNamesOnly) {
  // Indexes follow declaration order; any name not matched exactly, including another case,
  // camelCase or the empty string, answers one past the last field, 10 for ConnectionConfig and 8
  // for SshTunnelConfig.
  EXPECT_EQ(connection_config_field_index("id"), 0);
  EXPECT_EQ(connection_config_field_index("ssh_tunnel"), 9);
  EXPECT_EQ(connection_config_field_index("Port"), 10);
  EXPECT_EQ(connection_config_field_index("dbType"), 10);
  EXPECT_EQ(connection_config_field_index(""), 10);
  EXPECT_EQ(ssh_tunnel_config_field_index("enabled"), 0);
  EXPECT_EQ(ssh_tunnel_config_field_index("passphrase"), 7);
  EXPECT_EQ(ssh_tunnel_config_field_index("privateKeyPath"), 8);
}

// ---------------------------------------------------------------------------
// The saved-connections file text

TEST(VisitConnectionConfigList, ReadsBothFormsInFileOrder) {
  const std::string text =
      "\r\n\t [ " + std::string(kMinimalObject) +
      R"( , ["b","n2","sqlite","",0,"","","",""],)"
      R"({"unknown":[[{"deep":["x",-1.5e-3,true,null]}]],"unknown":1,)"
      R"("id":"c","name":"\u00e9\ud83d\ude00\/","db_type":"t","host":"h","port":1,)"
      R"("username":"u","password":"p","database":"d","ssh_tunnel":[true,"s",22,"u","key"]})"
      " ]\n ";
  auto list = visit_connection_config_list(text);
  ASSERT_TRUE(list.ok()) << list.error_text();
  ASSERT_EQ(list->size(), 3u);
  EXPECT_EQ((*list)[0], *from_text(kMinimalObject));
  // The nine-element array with an empty-string filename yields a present but empty filename.
  EXPECT_EQ((*list)[1].filename, "");
  EXPECT_EQ((*list)[2].name, "\xC3\xA9\xF0\x9F\x98\x80/");
  EXPECT_EQ((*list)[2].ssh_tunnel,
            (SshTunnelConfig{true, "s", 22, "u", "key", std::nullopt, std::nullopt, std::nullopt}));

  auto empty = visit_connection_config_list(" [ ] ");
  ASSERT_TRUE(empty.ok()) << empty.error_text();
  EXPECT_TRUE(empty->empty());
}

struct FileCase {
  std::string text;
  std::string message;
};
void PrintTo(const FileCase& c, std::ostream* os) { *os << testing::PrintToString(c.text); }

class ConnectionFileErrors : public testing::TestWithParam<FileCase> {};

TEST_P(ConnectionFileErrors, GiveTheTextAndWhereReadingStopped) {
  // Every file error ends with the 1-based line and column where reading stopped.
  EXPECT_EQ(error_of(visit_connection_config_list(GetParam().text)), GetParam().message)
      << GetParam().text;
}

// A valid record in the array form, 36 bytes long.
const std::string kA = R"(["a","n","t","h",1,"u","p","d",null])";

INSTANTIATE_TEST_SUITE_P(
    Table, ConnectionFileErrors,
    testing::Values(
        // The list itself.
        FileCase{"", "EOF while parsing a value at line 1 column 1"},
        FileCase{" \n  ", "EOF while parsing a value at line 2 column 3"},
        FileCase{"\xEF\xBB\xBF[]", "expected value at line 1 column 1"},
        FileCase{"x", "expected value at line 1 column 1"},
        FileCase{"\n {\"id\":1}", "invalid type: map, expected a sequence at line 2 column 2"},
        FileCase{"12", "invalid type: integer `12`, expected a sequence at line 1 column 1"},
        FileCase{"nul", "EOF while parsing a value at line 1 column 4"},
        FileCase{"nulL", "expected ident at line 1 column 4"},
        FileCase{"[] []", "trailing characters at line 1 column 4"},
        FileCase{"[", "EOF while parsing a list at line 1 column 2"},
        FileCase{"[" + kA, "EOF while parsing a list at line 1 column 38"},
        FileCase{"[" + kA + ",", "EOF while parsing a value at line 1 column 39"},
        FileCase{"[" + kA + ",]", "trailing comma at line 1 column 39"},
        FileCase{"[" + kA + " " + kA + "]", "expected `,` or `]` at line 1 column 39"},
        FileCase{"[5]", "invalid type: integer `5`, expected struct ConnectionConfig at line 1 column 2"},
        FileCase{"[}", "expected value at line 1 column 2"},
        // Object syntax.
        FileCase{"[{]", "key must be a string at line 1 column 3"},
        FileCase{R"([{"id":"a",1])", "key must be a string at line 1 column 12"},
        FileCase{R"([{"id"])", "expected `:` at line 1 column 7"},
        FileCase{R"([{"id")", "EOF while parsing an object at line 1 column 7"},
        FileCase{R"([{"id":"a")", "EOF while parsing an object at line 1 column 11"},
        FileCase{R"([{"id":"a" "name")", "expected `,` or `}` at line 1 column 12"},
        FileCase{R"([{"id":"a",}])", "trailing comma at line 1 column 12"},
        FileCase{R"([{"x":[1,]}])", "trailing comma at line 1 column 10"},
        FileCase{R"([{"x":[1 2]}])", "expected `,` or `]` at line 1 column 10"},
        // Strings and numbers.
        FileCase{R"([{"id":"a)", "EOF while parsing a string at line 1 column 10"},
        FileCase{R"([{"id":"a\q"}])", "invalid escape at line 1 column 11"},
        FileCase{R"([{"id":"\u12G4"}])", "invalid escape at line 1 column 13"},
        FileCase{R"([{"id":"\ud83d"}])", "lone leading surrogate in hex escape at line 1 column 15"},
        FileCase{R"([{"id":"\ude00"}])", "invalid unicode code point at line 1 column 9"},
        FileCase{R"([{"id":"\ud83d\u0041"}])", "invalid unicode code point at line 1 column 15"},
        FileCase{"[{\"id\":\"a\tb\"}]",
                 "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 10"},
        FileCase{R"([{"x":01}])", "invalid number at line 1 column 8"},
        FileCase{R"([{"x":-}])", "invalid number at line 1 column 8"},
        FileCase{R"([{"x":1.}])", "invalid number at line 1 column 9"},
        FileCase{R"([{"x":1e+}])", "invalid number at line 1 column 10"},
        FileCase{R"([{"x":tru}])", "expected ident at line 1 column 10"},
        FileCase{R"([{"x":1e999}])", "number out of range at line 1 column 7"},
        FileCase{std::string("[{\"x\":") + std::string(200, '[') + std::string(200, ']') + "}]",
                 "recursion limit exceeded at line 1 column 135"},
        // Fields.
        FileCase{"[{}", "missing field `id` at line 1 column 3"},
        FileCase{"[\n  {\n    \"id\": 5", "invalid type: integer `5`, expected a string at line 3 column 11"},
        FileCase{R"([{"id":"a","name":null}])", "invalid type: null, expected a string at line 1 column 19"},
        FileCase{R"([{"host":"h","host":"h"}])", "duplicate field `host` at line 1 column 14"},
        FileCase{R"([{"host":"h","host":5}])", "duplicate field `host` at line 1 column 14"},
        FileCase{R"([{"ssh_tunnel":null,"ssh_tunnel":null}])",
                 "duplicate field `ssh_tunnel` at line 1 column 21"},
        FileCase{R"([{"port":65536}])", "invalid value: integer `65536`, expected u16 at line 1 column 10"},
        FileCase{R"([{"port":-1}])", "invalid value: integer `-1`, expected u16 at line 1 column 10"},
        FileCase{R"([{"port":5432.0}])",
                 "invalid type: floating point `5432.0`, expected u16 at line 1 column 10"},
        FileCase{R"([{"port":99999999999999999999}])",
                 "invalid type: floating point `1e+20`, expected u16 at line 1 column 10"},
        FileCase{R"([{"port":"5432"}])", "invalid type: string \"5432\", expected u16 at line 1 column 10"},
        FileCase{R"([{"port":{}}])", "invalid type: map, expected u16 at line 1 column 10"},
        FileCase{R"([{"ssh_tunnel":7}])",
                 "invalid type: integer `7`, expected struct SshTunnelConfig at line 1 column 16"},
        FileCase{R"([{"ssh_tunnel":{}}])", "missing field `enabled` at line 1 column 17"},
        FileCase{R"([{"ssh_tunnel":{"enabled":"no"}}])",
                 "invalid type: string \"no\", expected a boolean at line 1 column 27"},
        FileCase{R"([{"ssh_tunnel":{"enabled":true,"enabled":true}}])",
                 "duplicate field `enabled` at line 1 column 32"},
        // Array forms.
        FileCase{R"([["a","n","t","h",1,"u","p","d"]])",
                 "invalid length 8, expected struct ConnectionConfig with 10 elements at line 1 column 32"},
        FileCase{R"([["a","n","t","h",1,"u","p","d",null,null,1]])",
                 "trailing characters at line 1 column 43"},
        FileCase{R"([["a","n","t","h",1,"u","p","d",null,null,]])",
                 "trailing comma at line 1 column 43"},
        FileCase{R"([["a","n","t","h",1,"u","p","d",null,[true,"s",22,"u"]]])",
                 "invalid length 4, expected struct SshTunnelConfig with 8 elements at line 1 column 54"},
        // One bad record fails the list, however many good ones precede it.
        FileCase{"[" + kA + "," + kA + ",{}]", "missing field `id` at line 1 column 77"}));

TEST(VisitConnectionConfigList, NeverCrashesOnDamagedText) {
  // Builds valid indented text from both records, then damages it in two ways: truncation and
  // replacement of a single byte.
  std::string good;
  serialize_connection_config_list({tricky_record(), plain_record()}, JsonForm::Indented, good);
  ASSERT_TRUE(visit_connection_config_list(good).ok());
  // Every proper prefix is incomplete, so each must fail with a position.
  for (size_t n = 0; n < good.size(); ++n) {
    // The view ends exactly at n bytes with no terminator after it, so the reader has to stop at
    // the view's length.
    auto r = visit_connection_config_list(std::string_view(good).substr(0, n));
    ASSERT_FALSE(r.ok()) << n;
    EXPECT_NE(r.error_text().find(" at line "), std::string::npos) << r.error_text();
  }
  // Bytes replaced one at a time by structural or stray bytes.
  for (size_t i = 0; i < good.size(); ++i) {
    // The result is discarded; the loop passes as long as every call returns for each damaged
    // text.
    for (const char c : {'"', '\\', '{', ']', ',', '\0', '\xFF'}) {
      std::string damaged = good;
      damaged[i] = c;
      (void)visit_connection_config_list(damaged);
    }
  }
}

// ---------------------------------------------------------------------------
// Writers

TEST(SerializeConnectionConfig, CompactFormHasEveryKeyInOrderAndMinimalEscapes) {
  std::string out;
  serialize_connection_config(tricky_record(), JsonForm::Compact, out);
  EXPECT_EQ(out,
            "{\"id\":\"3f2b-\\\"q\\\"\",\"name\":\"tab\\there\\nline / caf\xC3\xA9 \x7F\","
            "\"db_type\":\"postgresql\",\"host\":\"back\\\\slash\",\"port\":65535,"
            "\"username\":\"nul\\u0000ctl\\u0001\\u001f\",\"password\":\"\\b\\f\\r\","
            "\"database\":\"\",\"filename\":\"\",\"ssh_tunnel\":{\"enabled\":true,"
            "\"host\":\"bastion\",\"port\":22,\"username\":\"me\",\"auth_method\":\"key\","
            "\"password\":null,\"private_key_path\":\"/k\",\"passphrase\":\"pp\"}}");

  // A record read without the optional keys writes them as null, last.
  out.clear();
  serialize_connection_config(plain_record(), JsonForm::Compact, out);
  EXPECT_EQ(out,
            R"({"id":"b","name":"Local","db_type":"sqlite","host":"","port":0,"username":"",)"
            R"("password":"","database":"","filename":null,"ssh_tunnel":null})");

  // Appends, never replaces.
  out = "x";
  // A default tunnel writes false, empty texts, port 0 and null for its three optional secrets,
  // appended after the existing x.
  serialize_ssh_tunnel_config(SshTunnelConfig{}, JsonForm::Compact, out);
  EXPECT_EQ(out,
            R"(x{"enabled":false,"host":"","port":0,"username":"","auth_method":"",)"
            R"("password":null,"private_key_path":null,"passphrase":null})");
}

TEST(SerializeConnectionConfig, IndentedListLaysOutTheFile) {
  ConnectionConfig with_tunnel = plain_record();
  with_tunnel.id = "a";
  with_tunnel.filename = "/tmp/x.db";
  with_tunnel.ssh_tunnel = SshTunnelConfig{false, "s", 2222, "u", "password", "pw", std::nullopt, std::nullopt};
  std::string out;
  serialize_connection_config_list({with_tunnel, plain_record()}, JsonForm::Indented, out);
  // Indented form uses two spaces per level, a space after each colon, a newline after each
  // member, and no newline after the closing bracket.
  EXPECT_EQ(out,
            "[\n"
            "  {\n"
            "    \"id\": \"a\",\n"
            "    \"name\": \"Local\",\n"
            "    \"db_type\": \"sqlite\",\n"
            "    \"host\": \"\",\n"
            "    \"port\": 0,\n"
            "    \"username\": \"\",\n"
            "    \"password\": \"\",\n"
            "    \"database\": \"\",\n"
            "    \"filename\": \"/tmp/x.db\",\n"
            "    \"ssh_tunnel\": {\n"
            "      \"enabled\": false,\n"
            "      \"host\": \"s\",\n"
            "      \"port\": 2222,\n"
            "      \"username\": \"u\",\n"
            "      \"auth_method\": \"password\",\n"
            "      \"password\": \"pw\",\n"
            "      \"private_key_path\": null,\n"
            "      \"passphrase\": null\n"
            "    }\n"
            "  },\n"
            "  {\n"
            "    \"id\": \"b\",\n"
            "    \"name\": \"Local\",\n"
            "    \"db_type\": \"sqlite\",\n"
            "    \"host\": \"\",\n"
            "    \"port\": 0,\n"
            "    \"username\": \"\",\n"
            "    \"password\": \"\",\n"
            "    \"database\": \"\",\n"
            "    \"filename\": null,\n"
            "    \"ssh_tunnel\": null\n"
            "  }\n"
            "]");

  out.clear();
  serialize_connection_config(plain_record(), JsonForm::Indented, out);
  // A single record starts its members at two spaces; the first 15 bytes are the brace line and
  // the id line, and the last 22 bytes are the final member and the closing brace.
  EXPECT_EQ(out.substr(0, 15), "{\n  \"id\": \"b\",\n");
  EXPECT_EQ(out.substr(out.size() - 22), "  \"ssh_tunnel\": null\n}");
}

// An empty list is exactly [] in both forms, with no newline inside the indented one.
TEST(SerializeConnectionConfig, EmptyListIsBracketsInBothForms) {
  for (const JsonForm form : {JsonForm::Compact, JsonForm::Indented}) {
    std::string out;
    serialize_connection_config_list({}, form, out);
    EXPECT_EQ(out, "[]");
  }
}

// Round trip: the list through the file reader and each record through the parsed-value reader
// must equal the input; key_tunnel's empty-string secrets must come back present and empty, not
// absent.
TEST(SerializeConnectionConfig, BothFormsReadBackEqual) {
  ConnectionConfig key_tunnel = plain_record();
  key_tunnel.ssh_tunnel = SshTunnelConfig{true, "h", 1, "u", "KEY", "", "", ""};
  const std::vector<ConnectionConfig> records = {tricky_record(), plain_record(), key_tunnel};

  for (const JsonForm form : {JsonForm::Compact, JsonForm::Indented}) {
    std::string list_text;
    serialize_connection_config_list(records, form, list_text);
    auto from_file = visit_connection_config_list(list_text);
    ASSERT_TRUE(from_file.ok()) << from_file.error_text();
    EXPECT_EQ(*from_file, records);

    for (const auto& record : records) {
      std::string one;
      serialize_connection_config(record, form, one);
      auto parsed = connection_config_from_json(Json::parse(one));
      ASSERT_TRUE(parsed.ok()) << parsed.error_text();
      EXPECT_EQ(*parsed, record);
    }
  }
}

}  // namespace
}  // namespace morvo
