// JSON values and the text helpers every module shares.
//
// Values are nlohmann `ordered_json`: insertion order is part of what the
// user interface sees. `RawJson` is JSON text that is already written, so a
// large answer is produced once and passed through the transports untouched.
#pragma once

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <string_view>

namespace morvo {

using Json = nlohmann::ordered_json;

// Text that holds exactly one complete JSON value.
struct RawJson {
  std::string text;
};

inline RawJson raw_null() { return RawJson{"null"}; }

// Describes a value the way the readers' "invalid type" messages name what
// they found: "null", "boolean `true`", "integer `5`", "floating point `2.5`",
// "string \"x\"", "sequence", "map".
std::string describe_json_value(const Json& value);

// Appends `s` as a JSON string with minimal escaping: quote, backslash,
// \b \f \n \r \t, other controls as \u00xx; everything else as it is.
// Invalid UTF-8 is replaced by U+FFFD rather than failing.
void append_json_string(std::string& out, std::string_view s);

// Byte offset of the first invalid UTF-8 sequence in `s`, or nullopt.
std::optional<size_t> find_invalid_utf8(std::string_view s);

// Serialises a value compactly; never throws (invalid UTF-8 becomes U+FFFD).
std::string dump_compact(const Json& value);
void append_compact(std::string& out, const Json& value);

// Shortest decimal text that reads back to the same double; finite values only.
void append_double(std::string& out, double d);

}  // namespace morvo
