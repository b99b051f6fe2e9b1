// ConnectionConfig and SshTunnelConfig: a saved connection as the user edited
// it, with its two JSON forms.
//
// Records are plain values: copying copies every text and the nested tunnel.
// Readers accept the object form and the array form; writers write the object
// form only, compact for answers and indented for the saved-connections file.
// Reader errors are the exact texts users see (file text adds
// " at line L column C").
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/json.h"
#include "lib/result.h"

namespace morvo {

struct SshTunnelConfig {
  bool enabled = false;
  std::string host;
  uint16_t port = 0;
  std::string username;
  std::string auth_method;  // "key" selects key login; anything else password
  std::optional<std::string> password;
  std::optional<std::string> private_key_path;
  std::optional<std::string> passphrase;

  bool operator==(const SshTunnelConfig&) const = default;
};

struct ConnectionConfig {
  std::string id;
  std::string name;
  std::string db_type;
  std::string host;
  uint16_t port = 0;
  std::string username;
  std::string password;
  std::string database;
  std::optional<std::string> filename;
  std::optional<SshTunnelConfig> ssh_tunnel;

  bool operator==(const ConnectionConfig&) const = default;
};

enum class JsonForm { Compact, Indented };

// Field number 0 (`id`) .. 9 (`ssh_tunnel`) of an exact key, 10 otherwise.
int connection_config_field_index(std::string_view key);
// Field number 0 (`enabled`) .. 7 (`passphrase`) of an exact key, 8 otherwise.
int ssh_tunnel_config_field_index(std::string_view key);

// Reads a record from an already parsed value (command arguments): an object
// or an array; anything else is "invalid type: {}, expected struct ConnectionConfig".
Result<ConnectionConfig> connection_config_from_json(const Json& value);
// Reads a list argument: an array of records ("invalid type: {}, expected a sequence").
Result<std::vector<ConnectionConfig>> connection_config_list_from_json(const Json& value);

// Reads the saved-connections file text: one array of records. Every error
// ends with " at line L column C".
Result<std::vector<ConnectionConfig>> visit_connection_config_list(std::string_view text);

// Appends the record's object form (all ten keys, declaration order).
void serialize_connection_config(const ConnectionConfig& config, JsonForm form, std::string& out);
void serialize_ssh_tunnel_config(const SshTunnelConfig& tunnel, JsonForm form, std::string& out);
// Appends a JSON array of records; the indented form of an empty list is "[]".
void serialize_connection_config_list(const std::vector<ConnectionConfig>& list, JsonForm form,
                                      std::string& out);

}  // namespace morvo
