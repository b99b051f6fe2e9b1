/*
 * Reads and writes saved-connection records as JSON from two sources: values already parsed into
 * Json (command arguments) and raw file text streamed through JsonTextReader. ConnectionFields and
 * TunnelFields hold each record's field names, required-prefix length and minimum array length,
 * plus a set() that maps a field number to the matching value-reader call. record_from_parsed and
 * record_from_text share those tables and differ only in the reader they pass to set():
 * ParsedValue or TextValue. A nested tunnel is read by recursing through the reader's tunnel().
 * Writers go through ObjectWriter, which places the commas and produces the indented layout.
 */
#include "lib/connection_config.h"

#include <array>
#include <cstddef>

#include "lib/json_text_reader.h"

namespace morvo {

namespace {

// Position in this array is the field number used by set(), by the array form and by the
// required-prefix check, so reordering changes all three.
constexpr std::array<std::string_view, 10> kConnectionFields = {
    "id",       "name",     "db_type",  "host",     "port",
    "username", "password", "database", "filename", "ssh_tunnel"};
constexpr std::array<std::string_view, 8> kTunnelFields = {
    "enabled",  "host",          "port",           "username",
    "auth_method", "password", "private_key_path", "passphrase"};

// Returns N for an unknown key, so callers test index >= N to skip it.
template <size_t N>
int field_index(const std::array<std::string_view, N>& names, std::string_view key) {
  for (size_t i = 0; i < N; ++i) {
    if (names[i] == key) return static_cast<int>(i);
  }
  return static_cast<int>(N);
}

Error missing_field(std::string_view name) {
  return make_error("missing field `" + std::string(name) + "`");
}

std::string invalid_length_text(size_t length, std::string_view record, size_t fields) {
  return "invalid length " + std::to_string(length) + ", expected struct " + std::string(record) +
         " with " + std::to_string(fields) + " elements";
}

std::string invalid_port_value(const std::string& integer) {
  return "invalid value: integer `" + integer + "`, expected u16";
}

// Field-by-field decoding, shared by both sources. A value reader `R`
// offers string(), port(), boolean(), optional_string() and tunnel().
// Required fields lead in declaration order in both records.
struct ConnectionFields {
  using Record = ConnectionConfig;
  static constexpr std::string_view kName = "ConnectionConfig";
  static constexpr const auto& kNames = kConnectionFields;
  // In object form only the first eight keys are required, so filename and ssh_tunnel may be
  // absent. An array needs at least nine elements: nine leaves ssh_tunnel empty, while eight is an
  // invalid length.
  static constexpr size_t kRequired = 8;       // `id` .. `database`
  static constexpr size_t kMinElements = 9;    // `filename` may only be null

  template <class R>
  static Result<Unit> set(Record& c, size_t index, R& r) {
    // Every index from 9 up sets the tunnel; callers pass only indexes below the name count.
    switch (index) {
      case 0: { MORVO_TRY(c.id, r.string()); break; }
      case 1: { MORVO_TRY(c.name, r.string()); break; }
      case 2: { MORVO_TRY(c.db_type, r.string()); break; }
      case 3: { MORVO_TRY(c.host, r.string()); break; }
      case 4: { MORVO_TRY(c.port, r.port()); break; }
      case 5: { MORVO_TRY(c.username, r.string()); break; }
      case 6: { MORVO_TRY(c.password, r.string()); break; }
      case 7: { MORVO_TRY(c.database, r.string()); break; }
      case 8: { MORVO_TRY(c.filename, r.optional_string()); break; }
      default: { MORVO_TRY(c.ssh_tunnel, r.tunnel()); break; }
    }
    return Unit{};
  }
};

struct TunnelFields {
  using Record = SshTunnelConfig;
  static constexpr std::string_view kName = "SshTunnelConfig";
  static constexpr const auto& kNames = kTunnelFields;
  // The object form requires enabled..auth_method, and an array of five elements is enough; the
  // secrets default to empty.
  static constexpr size_t kRequired = 5;     // `enabled` .. `auth_method`
  static constexpr size_t kMinElements = 5;  // the three secrets may be left out

  template <class R>
  static Result<Unit> set(Record& t, size_t index, R& r) {
    switch (index) {
      case 0: { MORVO_TRY(t.enabled, r.boolean()); break; }
      case 1: { MORVO_TRY(t.host, r.string()); break; }
      case 2: { MORVO_TRY(t.port, r.port()); break; }
      case 3: { MORVO_TRY(t.username, r.string()); break; }
      case 4: { MORVO_TRY(t.auth_method, r.string()); break; }
      case 5: { MORVO_TRY(t.password, r.optional_string()); break; }
      case 6: { MORVO_TRY(t.private_key_path, r.optional_string()); break; }
      default: { MORVO_TRY(t.passphrase, r.optional_string()); break; }
    }
    return Unit{};
  }
};

// ---- Parsed values (command arguments) ------------------------------------

Error parsed_invalid_type(const Json& v, std::string_view expected) {
  return make_error("invalid type: " + describe_json_value(v) + ", expected " +
                    std::string(expected));
}

template <class F>
Result<typename F::Record> record_from_parsed(const Json& value);

// Holds a reference to one parsed value, so the Json must outlive it.
struct ParsedValue {
  const Json& v;

  Result<std::string> string() const {
    if (!v.is_string()) return parsed_invalid_type(v, "a string");
    return v.get_ref<const std::string&>();
  }
  Result<uint16_t> port() const {
    // Example: 70000 gives "invalid value: integer `70000`, expected u16", and -1 gives the same
    // text with `-1`. A float such as 22.0 falls through to the type error.
    if (v.is_number_unsigned()) {
      const auto n = v.get<uint64_t>();
      if (n > 65535) return make_error(invalid_port_value(std::to_string(n)));
      return static_cast<uint16_t>(n);
    }
    if (v.is_number_integer()) {
      const auto n = v.get<int64_t>();
      if (n < 0 || n > 65535) return make_error(invalid_port_value(std::to_string(n)));
      return static_cast<uint16_t>(n);
    }
    return parsed_invalid_type(v, "u16");
  }
  Result<bool> boolean() const {
    if (!v.is_boolean()) return parsed_invalid_type(v, "a boolean");
    return v.get<bool>();
  }
  Result<std::optional<std::string>> optional_string() const {
    if (v.is_null()) return std::optional<std::string>();
    MORVO_TRY(std::string s, string());
    return std::optional<std::string>(std::move(s));
  }
  Result<std::optional<SshTunnelConfig>> tunnel() const {
    // Null means no tunnel; anything else is read as a nested SshTunnelConfig record, which may
    // itself be an object or an array.
    if (v.is_null()) return std::optional<SshTunnelConfig>();
    MORVO_TRY(SshTunnelConfig t, record_from_parsed<TunnelFields>(v));
    return std::optional<SshTunnelConfig>(std::move(t));
  }
};

template <class F>
Result<typename F::Record> record_from_parsed(const Json& value) {
  constexpr size_t kFields = F::kNames.size();
  typename F::Record record;
  if (value.is_object()) {
    std::array<bool, kFields> seen{};
    for (auto it = value.begin(); it != value.end(); ++it) {
      const auto index = static_cast<size_t>(field_index(F::kNames, it.key()));
      // Unknown keys are ignored.
      if (index >= kFields) continue;
      if (seen[index]) return make_error("duplicate field `" + it.key() + "`");
      seen[index] = true;
      ParsedValue r{it.value()};
      // The first value that fails to decode aborts the read.
      MORVO_CHECK(F::set(record, index, r));
    }
    // Required keys are checked only after every member has been decoded, so a bad value is
    // reported before a missing field.
    for (size_t i = 0; i < F::kRequired; ++i) {
      if (!seen[i]) return missing_field(F::kNames[i]);
    }
    return record;
  }
  if (value.is_array()) {
    const size_t count = value.size();
    // Elements are decoded before the length checks, so a bad value in an array of the wrong
    // length reports the value error first. Eleven valid elements decode the first ten, then fail
    // with "invalid length 11, expected fewer elements in array".
    for (size_t i = 0; i < count && i < kFields; ++i) {
      ParsedValue r{value[i]};
      MORVO_CHECK(F::set(record, i, r));
    }
    // Seven elements give "invalid length 7, expected struct ConnectionConfig with 10 elements".
    if (count < F::kMinElements) return make_error(invalid_length_text(count, F::kName, kFields));
    if (count > kFields) {
      return make_error("invalid length " + std::to_string(count) +
                        ", expected fewer elements in array");
    }
    return record;
  }
  return parsed_invalid_type(value, "struct " + std::string(F::kName));
}

// ---- File text ------------------------------------------------------------

template <class F>
Result<typename F::Record> record_from_text(JsonTextReader& reader);

// Reads each value straight from the stream. The next character is peeked first, so a type error
// is raised before anything is consumed.
struct TextValue {
  JsonTextReader& reader;

  Result<std::string> string() const {
    const auto c = reader.peek();
    if (c && *c == '"') return reader.read_string();
    return reader.invalid_type("a string");
  }
  Result<uint16_t> port() const {
    const auto c = reader.peek();
    // Only a digit or '-' may start the number. The start offset is kept so that range and type
    // errors point at the number, not past it.
    if (!c || (*c != '-' && (*c < '0' || *c > '9'))) return reader.invalid_type("u16");
    const size_t start = reader.offset();
    MORVO_TRY(JsonTextNumber n, reader.read_number());
    switch (n.kind) {
      case JsonTextNumber::Kind::Unsigned:
        if (n.u > 65535) return reader.error_at(invalid_port_value(std::to_string(n.u)), start);
        return static_cast<uint16_t>(n.u);
      case JsonTextNumber::Kind::Signed:
        // Any Signed number is reported as an invalid value, whatever its size.
        return reader.error_at(invalid_port_value(std::to_string(n.i)), start);
      case JsonTextNumber::Kind::Float:
        break;
    }
    // Floats report "invalid type" using the parsed double's description.
    return reader.error_at("invalid type: " + describe_json_value(Json(n.d)) + ", expected u16",
                           start);
  }
  Result<bool> boolean() const { return reader.read_bool("a boolean"); }
  Result<std::optional<std::string>> optional_string() const {
    // A literal null is consumed here; otherwise nothing is consumed, and the string or
    // nested-record reader takes over.
    MORVO_TRY(bool is_null, reader.read_null_if_present());
    if (is_null) return std::optional<std::string>();
    MORVO_TRY(std::string s, string());
    return std::optional<std::string>(std::move(s));
  }
  Result<std::optional<SshTunnelConfig>> tunnel() const {
    MORVO_TRY(bool is_null, reader.read_null_if_present());
    if (is_null) return std::optional<SshTunnelConfig>();
    MORVO_TRY(SshTunnelConfig t, record_from_text<TunnelFields>(reader));
    return std::optional<SshTunnelConfig>(std::move(t));
  }
};

template <class F>
Result<typename F::Record> record_from_text(JsonTextReader& reader) {
  constexpr size_t kFields = F::kNames.size();
  typename F::Record record;
  TextValue r{reader};
  const auto c = reader.peek();
  if (c && *c == '{') {
    reader.begin_object();
    std::array<bool, kFields> seen{};
    bool first = true;
    while (true) {
      MORVO_TRY(std::optional<std::string> key, reader.next_key(first));
      if (!key) break;
      const auto index = static_cast<size_t>(field_index(F::kNames, *key));
      // Unknown members are skipped with skip_value so the reader stays on the next key.
      if (index >= kFields) {
        MORVO_CHECK(reader.skip_value());
        continue;
      }
      // The duplicate is located at the repeated key, not at its value.
      if (seen[index]) return reader.error_at("duplicate field `" + *key + "`", reader.key_offset());
      seen[index] = true;
      MORVO_CHECK(F::set(record, index, r));
    }
    for (size_t i = 0; i < F::kRequired; ++i) {
      // Reported at the reader's position after the last member, before end_object runs.
      if (!seen[i]) return reader.error("missing field `" + std::string(F::kNames[i]) + "`");
    }
    reader.end_object();
    return record;
  }
  if (c && *c == '[') {
    reader.begin_array();
    bool first = true;
    size_t count = 0;
    // At most kFields elements are read; any further element is left for end_array.
    for (; count < kFields; ++count) {
      MORVO_TRY(bool more, reader.next_element(first));
      if (!more) break;
      MORVO_CHECK(F::set(record, count, r));
    }
    if (count < F::kMinElements) return reader.error(invalid_length_text(count, F::kName, kFields));
    MORVO_CHECK(reader.end_array());
    return record;
  }
  return reader.invalid_type("struct " + std::string(F::kName));
}

// ---- Writers --------------------------------------------------------------

// Writes one object's members; the indented form puts each member on its own
// line, two spaces deeper than the line that opened the object.
class ObjectWriter {
 public:
  // The brace opens on construction; key() places each comma, and finish() must be called to close
  // the object.
  ObjectWriter(std::string& out, JsonForm form, int level) : out_(out), form_(form), level_(level) {
    out_.push_back('{');
  }
  void key(std::string_view name) {
    if (!first_) out_.push_back(',');
    first_ = false;
    if (form_ == JsonForm::Indented) {
      out_.push_back('\n');
      // Level 0 puts members at two spaces and the closing brace at column 0; level 1 puts them at
      // four and the brace at two.
      out_.append(2 * static_cast<size_t>(level_ + 1), ' ');
    }
    append_json_string(out_, name);
    out_.append(form_ == JsonForm::Indented ? ": " : ":");
  }
  void string(std::string_view name, std::string_view value) {
    key(name);
    append_json_string(out_, value);
  }
  void optional_string(std::string_view name, const std::optional<std::string>& value) {
    key(name);
    if (value) {
      append_json_string(out_, *value);
    } else {
      out_.append("null");
    }
  }
  void number(std::string_view name, uint64_t value) {
    key(name);
    out_.append(std::to_string(value));
  }
  void boolean(std::string_view name, bool value) {
    key(name);
    out_.append(value ? "true" : "false");
  }
  void finish() {
    if (form_ == JsonForm::Indented) {
      out_.push_back('\n');
      out_.append(2 * static_cast<size_t>(level_), ' ');
    }
    out_.push_back('}');
  }

 private:
  std::string& out_;
  JsonForm form_;
  int level_;
  bool first_ = true;
};

void write_tunnel(const SshTunnelConfig& t, JsonForm form, int level, std::string& out) {
  ObjectWriter w(out, form, level);
  w.boolean("enabled", t.enabled);
  w.string("host", t.host);
  w.number("port", t.port);
  w.string("username", t.username);
  w.string("auth_method", t.auth_method);
  w.optional_string("password", t.password);
  w.optional_string("private_key_path", t.private_key_path);
  w.optional_string("passphrase", t.passphrase);
  w.finish();
}

void write_config(const ConnectionConfig& c, JsonForm form, int level, std::string& out) {
  ObjectWriter w(out, form, level);
  w.string("id", c.id);
  w.string("name", c.name);
  w.string("db_type", c.db_type);
  w.string("host", c.host);
  w.number("port", c.port);
  w.string("username", c.username);
  w.string("password", c.password);
  w.string("database", c.database);
  w.optional_string("filename", c.filename);
  // The tunnel is written by hand at level + 1, so its members sit two spaces deeper than this
  // record's, and its opening brace follows "ssh_tunnel": on the same line.
  w.key("ssh_tunnel");
  if (c.ssh_tunnel) {
    write_tunnel(*c.ssh_tunnel, form, level + 1, out);
  } else {
    out.append("null");
  }
  w.finish();
}

}  // namespace

int connection_config_field_index(std::string_view key) {
  return field_index(kConnectionFields, key);
}

int ssh_tunnel_config_field_index(std::string_view key) { return field_index(kTunnelFields, key); }

Result<ConnectionConfig> connection_config_from_json(const Json& value) {
  return record_from_parsed<ConnectionFields>(value);
}

// The first bad element fails the whole list.
Result<std::vector<ConnectionConfig>> connection_config_list_from_json(const Json& value) {
  if (!value.is_array()) return parsed_invalid_type(value, "a sequence");
  std::vector<ConnectionConfig> list;
  list.reserve(value.size());
  for (const Json& element : value) {
    MORVO_TRY(ConnectionConfig config, connection_config_from_json(element));
    list.push_back(std::move(config));
  }
  return list;
}

Result<std::vector<ConnectionConfig>> visit_connection_config_list(std::string_view text) {
  JsonTextReader reader(text);
  const auto c = reader.peek();
  // Empty text and a non-array start are refused before anything is consumed.
  if (!c) return reader.error("EOF while parsing a value");
  if (*c != '[') return reader.invalid_type("a sequence");
  reader.begin_array();
  std::vector<ConnectionConfig> list;
  bool first = true;
  while (true) {
    MORVO_TRY(bool more, reader.next_element(first));
    if (!more) break;
    MORVO_TRY(ConnectionConfig config, record_from_text<ConnectionFields>(reader));
    list.push_back(std::move(config));
  }
  MORVO_CHECK(reader.end_array());
  // Any text after the closing bracket is an error.
  MORVO_CHECK(reader.expect_end());
  return list;
}

void serialize_connection_config(const ConnectionConfig& config, JsonForm form, std::string& out) {
  write_config(config, form, 0, out);
}

void serialize_ssh_tunnel_config(const SshTunnelConfig& tunnel, JsonForm form, std::string& out) {
  write_tunnel(tunnel, form, 0, out);
}

void serialize_connection_config_list(const std::vector<ConnectionConfig>& list, JsonForm form,
                                      std::string& out) {
  // An empty list is "[]" in both forms.
  if (list.empty()) {
    out.append("[]");
    return;
  }
  const bool indented = form == JsonForm::Indented;
  out.push_back('[');
  for (size_t i = 0; i < list.size(); ++i) {
    if (i > 0) out.push_back(',');
    if (indented) out.append("\n  ");
    // In the indented form each record starts on its own line at two spaces and is written at
    // level 1, so its members sit at four spaces and its closing brace at two.
    write_config(list[i], form, indented ? 1 : 0, out);
  }
  if (indented) out.push_back('\n');
  out.push_back(']');
}

}  // namespace morvo
