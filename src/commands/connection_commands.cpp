/*
 * Handles the connection commands. Saved connection lists are read from and written to the app's
 * store. Live connections are opened, tested and closed here. Each open connection sits in
 * core.state.connections under a fresh UUID, and any SSH tunnel sits under the same key in
 * core.state.tunnels, so one id reaches both. The demo connection is an in-memory SQLite entry
 * that is reused while its entry exists.
 */
#include "commands/commands.h"
#include "db/connection_pool.h"
#include "db/demo_database.h"
#include "lib/saved_connections.h"
#include "mqtt/broker_probe.h"
#include "platform/random.h"
#include "ssh_tunnel/ssh_tunnel.h"

namespace morvo {

namespace {

// Answers `text` as a JSON string value, used for the id of a new connection.
RawJson json_string(std::string_view text) {
  RawJson out;
  append_json_string(out.text, text);
  return out;
}

// [id, config]
RawJson demo_answer(const std::string& id, const ConnectionConfig& config) {
  RawJson out;
  out.text.push_back('[');
  append_json_string(out.text, id);
  out.text += ",";
  serialize_connection_config(config, JsonForm::Compact, out.text);
  out.text += "]";
  return out;
}

}  // namespace

MORVO_COMMAND(cmd_load_connections) {
  (void)args;
  MORVO_TRY(auto list, read_saved_connections(core.app));
  RawJson out;
  serialize_connection_config_list(list, JsonForm::Compact, out.text);
  return out;
}

MORVO_COMMAND(cmd_save_connections) {
  MORVO_CHECK(write_saved_connections(core.app, args.config_list("connections")));
  return raw_null();
}

// Opens a throwaway pool and, for SQL backends, runs SELECT 1. Other backends count as reachable
// once open_connection has succeeded. The result waits in `checked` so that the pool and the
// tunnel are released before any error is returned.
MORVO_COMMAND(cmd_test_connection) {
  const ConnectionConfig& config = args.config("config");
  // A broker is probed directly, never through a tunnel.
  if (config.db_type == "mqtt") {
    MORVO_CHECK(probe_mqtt_broker(config));
    return raw_null();
  }
  MORVO_TRY(TunnelledConfig effective, apply_ssh_tunnel(config));
  Result<Unit> checked = Unit{};
  {
    MORVO_TRY(ConnectionPool pool, open_connection(effective.config, *core.runtime));
    if (pool.is_sql()) checked = pool.sql()->execute("SELECT 1");
  }  // the pool goes first, then the tunnel
  effective.tunnel.reset();
  // An error from SELECT 1 reaches the caller only here, after both the pool and the tunnel are
  // gone.
  if (!checked.ok()) return std::move(checked).error();
  return raw_null();
}

// Answers the new id as a JSON string. The pool and any tunnel are both filed under it.
MORVO_COMMAND(cmd_connect) {
  MORVO_TRY(TunnelledConfig effective, apply_ssh_tunnel(args.config("config")));
  // Opening takes no lock: a slow server delays no other command.
  MORVO_TRY(ConnectionPool pool, open_connection(effective.config, *core.runtime));
  const std::string id = uuid_v4();
  {
    // The tunnels lock is taken while the connections lock is held, so both entries appear
    // together. cmd_disconnect takes the two locks in the same order.
    auto connections = core.state.connections->lock();
    (*connections)[id] = std::make_shared<ConnectionPool>(std::move(pool));
    if (effective.tunnel) {
      auto tunnels = core.state.tunnels->lock();
      (*tunnels)[id] = std::move(effective.tunnel);
    }
  }
  return json_string(id);
}

MORVO_COMMAND(cmd_connect_demo) {
  (void)args;
  // Held for the whole command: two calls run one after the other and the
  // second finds the first one's entry.
  auto connections = core.state.connections->lock();
  for (const auto& [id, pool] : *connections) {
    // The demo entry is recognised by its SQLite backend together with the demo config id. Any
    // other SQLite connection does not match.
    if (pool->backend() == Backend::Sqlite && pool->config().id == kDemoConnectionId) {
      return demo_answer(id, pool->config());
    }
  }
  MORVO_TRY(auto database, create_demo_database());
  ConnectionConfig config = demo_connection_config();
  const std::string id = uuid_v4();
  (*connections)[id] = std::make_shared<ConnectionPool>(Backend::Sqlite, std::move(database), config);
  return demo_answer(id, config);
}

// An unknown id is no error: both erases do nothing and null is answered. A running query holds
// its own copy of the ConnectionPool, so its backend handle stays open until that query ends.
MORVO_COMMAND(cmd_disconnect) {
  const std::string& id = args.text("connectionId");
  auto connections = core.state.connections->lock();
  connections->erase(id);
  {
    auto tunnels = core.state.tunnels->lock();
    tunnels->erase(id);
  }
  return raw_null();
}

}  // namespace morvo
