// The bodies of the 26 commands, one family per source file. Each takes the
// core and its already read arguments and answers JSON text or an error.
#pragma once

#include <string_view>

#include "lib/command_args.h"
#include "lib/core.h"
#include "lib/json.h"
#include "lib/result.h"

namespace morvo {

#define MORVO_COMMAND(name) Result<RawJson> name(Core& core, CommandArgs& args)

// connection_commands.cpp
MORVO_COMMAND(cmd_load_connections);
MORVO_COMMAND(cmd_save_connections);
MORVO_COMMAND(cmd_test_connection);
MORVO_COMMAND(cmd_connect);
MORVO_COMMAND(cmd_connect_demo);
MORVO_COMMAND(cmd_disconnect);
// schema_commands.cpp
MORVO_COMMAND(cmd_get_databases);
MORVO_COMMAND(cmd_get_tables);
MORVO_COMMAND(cmd_get_columns);
MORVO_COMMAND(cmd_get_primary_keys);
MORVO_COMMAND(cmd_get_table_data);
// query_commands.cpp
MORVO_COMMAND(cmd_execute_query);
MORVO_COMMAND(cmd_cancel_query);
// transaction_commands.cpp
MORVO_COMMAND(cmd_begin_transaction);
MORVO_COMMAND(cmd_execute_in_transaction);
MORVO_COMMAND(cmd_commit_transaction);
MORVO_COMMAND(cmd_rollback_transaction);
// edit_commands.cpp
MORVO_COMMAND(cmd_mongo_update_field);
MORVO_COMMAND(cmd_mongo_delete_documents);
MORVO_COMMAND(cmd_redis_update_field);
MORVO_COMMAND(cmd_redis_delete_keys);
// mqtt_commands.cpp
MORVO_COMMAND(cmd_mqtt_connect);
MORVO_COMMAND(cmd_mqtt_disconnect);
MORVO_COMMAND(cmd_mqtt_subscribe);
MORVO_COMMAND(cmd_mqtt_unsubscribe);
MORVO_COMMAND(cmd_mqtt_publish);

// The answer of a command whose body is not built yet.
inline Error not_available_yet(std::string_view what) {
  return make_error("Not available yet: " + std::string(what));
}

}  // namespace morvo
