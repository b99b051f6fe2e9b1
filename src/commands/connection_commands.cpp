#include "commands/commands.h"
#include "lib/saved_connections.h"

namespace morvo {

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

MORVO_COMMAND(cmd_test_connection) {
  (void)core;
  (void)args;
  return not_available_yet("test_connection");
}

MORVO_COMMAND(cmd_connect) {
  (void)core;
  (void)args;
  return not_available_yet("connect");
}

MORVO_COMMAND(cmd_connect_demo) {
  (void)core;
  (void)args;
  return not_available_yet("connect_demo");
}

MORVO_COMMAND(cmd_disconnect) {
  (void)core;
  (void)args;
  return not_available_yet("disconnect");
}

}  // namespace morvo
