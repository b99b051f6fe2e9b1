// Typed command arguments, read from the invocation's JSON object.
//
// Each command declares its arguments (key and type) in the command table;
// the dispatcher reads them in declaration order before the body runs and
// the first failure answers "invalid args `{key}` for command `{name}`: {cause}".
// Bodies then take the values by key and cannot fail to get them.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "lib/connection_config.h"
#include "lib/json.h"
#include "lib/result.h"

namespace morvo {

enum class ArgType { Text, I64, U8, Bool, OptionalText, TextList, Config, ConfigList };

struct ArgSpec {
  std::string_view key;
  ArgType type;
};

using ArgValue = std::variant<std::string, int64_t, uint8_t, bool, std::optional<std::string>,
                              std::vector<std::string>, ConnectionConfig,
                              std::vector<ConnectionConfig>>;

class CommandArgs {
 public:
  // Reads every declared argument from `args` (anything but an object makes
  // every key absent). Errors are the full "invalid args" text.
  static Result<CommandArgs> read(std::string_view command, const std::vector<ArgSpec>& specs,
                                  const Json& args);

  const std::string& text(std::string_view key) const { return get<std::string>(key); }
  int64_t i64(std::string_view key) const { return get<int64_t>(key); }
  uint8_t u8(std::string_view key) const { return get<uint8_t>(key); }
  bool boolean(std::string_view key) const { return get<bool>(key); }
  const std::optional<std::string>& optional_text(std::string_view key) const {
    return get<std::optional<std::string>>(key);
  }
  const std::vector<std::string>& text_list(std::string_view key) const {
    return get<std::vector<std::string>>(key);
  }
  const ConnectionConfig& config(std::string_view key) const { return get<ConnectionConfig>(key); }
  std::vector<ConnectionConfig>& config_list(std::string_view key) {
    return std::get<std::vector<ConnectionConfig>>(find(key));
  }

 private:
  template <class T>
  const T& get(std::string_view key) const {
    return std::get<T>(const_cast<CommandArgs*>(this)->find(key));
  }
  ArgValue& find(std::string_view key);

  std::vector<std::pair<std::string_view, ArgValue>> values_;
};

// Reads one value as the given type; the error is the reader's cause only
// (what was found and what was expected), without the "invalid args" frame.
Result<ArgValue> read_arg_value(ArgType type, const Json& value);

}  // namespace morvo
