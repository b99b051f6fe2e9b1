/*
 * Turns a command's JSON argument object into typed values, checked against the argument specs the
 * command declares. CommandArgs::read walks the specs in order, looks up each key, and passes the
 * value to read_arg_value for its type. The first failure is wrapped in the "invalid args" frame.
 * Bodies later get values back through find, a linear search over the stored key/value pairs.
 * Every value error names what was found (through describe_json_value) and what was expected.
 */
#include "lib/command_args.h"

#include <limits>
#include <stdexcept>

namespace morvo {

namespace {

Error invalid_type(const Json& found, std::string_view expected) {
  return make_error("invalid type: " + describe_json_value(found) + ", expected " +
                    std::string(expected));
}

Error invalid_value(const Json& found, std::string_view expected) {
  return make_error("invalid value: " + describe_json_value(found) + ", expected " +
                    std::string(expected));
}

// Integers keep their JSON form; anything written with a fraction or an
// exponent is a float to nlohmann and is refused like any non-integer.
Result<int64_t> read_integer(const Json& v, int64_t min, int64_t max, std::string_view expected) {
  // nlohmann stores non-negative integer literals as unsigned, so signed and unsigned values are
  // checked separately. For u8, -1 arrives signed and fails the min check, while 300 arrives
  // unsigned and fails the max check; both give "invalid value".
  if (v.is_number_integer() && !v.is_number_unsigned()) {
    const auto i = v.get<int64_t>();
    if (i < min || i > max) return invalid_value(v, expected);
    return i;
  }
  // An unsigned value is never negative, so only max is checked; every caller passes a min of zero
  // or lower. For i64, 2^63 exceeds max and is refused.
  if (v.is_number_unsigned()) {
    const auto u = v.get<uint64_t>();
    if (u > static_cast<uint64_t>(max)) return invalid_value(v, expected);
    return static_cast<int64_t>(u);
  }
  // Floats, strings and everything else are type errors, so 1.5 for u8 gives "invalid type".
  return invalid_type(v, expected);
}

Result<std::string> read_string(const Json& v) {
  if (!v.is_string()) return invalid_type(v, "a string");
  return v.get<std::string>();
}

}  // namespace

Result<ArgValue> read_arg_value(ArgType type, const Json& v) {
  switch (type) {
    case ArgType::Text: {
      MORVO_TRY(auto s, read_string(v));
      return ArgValue(std::move(s));
    }
    case ArgType::I64: {
      MORVO_TRY(int64_t i, read_integer(v, std::numeric_limits<int64_t>::min(),
                                        std::numeric_limits<int64_t>::max(), "i64"));
      return ArgValue(i);
    }
    case ArgType::U8: {
      MORVO_TRY(int64_t i, read_integer(v, 0, 255, "u8"));
      return ArgValue(static_cast<uint8_t>(i));
    }
    case ArgType::Bool:
      if (!v.is_boolean()) return invalid_type(v, "a boolean");
      return ArgValue(v.get<bool>());
    case ArgType::OptionalText: {
      // Null counts as absent only for OptionalText; any other non-string is a type error.
      if (v.is_null()) return ArgValue(std::optional<std::string>());
      MORVO_TRY(auto s, read_string(v));
      return ArgValue(std::optional<std::string>(std::move(s)));
    }
    case ArgType::TextList: {
      if (!v.is_array()) return invalid_type(v, "a sequence");
      std::vector<std::string> list;
      list.reserve(v.size());
      for (const auto& element : v) {
        // The first non-string element fails the whole list.
        MORVO_TRY(auto s, read_string(element));
        list.push_back(std::move(s));
      }
      return ArgValue(std::move(list));
    }
    case ArgType::Config: {
      MORVO_TRY(auto config, connection_config_from_json(v));
      return ArgValue(std::move(config));
    }
    case ArgType::ConfigList: {
      MORVO_TRY(auto list, connection_config_list_from_json(v));
      return ArgValue(std::move(list));
    }
  }
  // Reached only when `type` holds a value outside the listed enumerators.
  return make_error("unknown argument type");
}

Result<CommandArgs> CommandArgs::read(std::string_view command, const std::vector<ArgSpec>& specs,
                                      const Json& args) {
  CommandArgs out;
  out.values_.reserve(specs.size());
  auto frame = [&](std::string_view key, const std::string& cause) {
    return make_error("invalid args `" + std::string(key) + "` for command `" +
                      std::string(command) + "`: " + cause);
  };
  for (const ArgSpec& spec : specs) {
    const Json* value = nullptr;
    // For a non-object `args` (array, null and so on) `value` stays null, so every required key
    // reports missing.
    if (args.is_object()) {
      auto it = args.find(spec.key);
      if (it != args.end()) value = &*it;
    }
    // Absent OptionalText keys are stored as empty; every other type is required. A missing `name`
    // in command `x` gives "invalid args `name` for command `x`: command x missing required key
    // name".
    if (value == nullptr) {
      if (spec.type == ArgType::OptionalText) {
        out.values_.emplace_back(spec.key, std::optional<std::string>());
        continue;
      }
      return frame(spec.key, "command " + std::string(command) + " missing required key " +
                                 std::string(spec.key));
    }
    auto read = read_arg_value(spec.type, *value);
    if (!read) return frame(spec.key, read.error_text());
    // Values are kept in spec order. The stored key is the spec's string_view, so it points at the
    // same characters as the spec's key.
    out.values_.emplace_back(spec.key, std::move(read).value());
  }
  return out;
}

// With duplicate keys in the specs, the first entry is the one returned.
ArgValue& CommandArgs::find(std::string_view key) {
  for (auto& [k, v] : values_) {
    if (k == key) return v;
  }
  // A body asking for a key its table row does not declare is a programming error.
  throw std::logic_error("undeclared argument " + std::string(key));
}

}  // namespace morvo
