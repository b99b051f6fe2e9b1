/*
 * Schema browsing commands for databases, tables, columns, primary keys and table data. Each
 * answers "Not available yet: " followed by its command name and leaves core and arguments
 * untouched.
 */
#include "commands/commands.h"

namespace morvo {

MORVO_COMMAND(cmd_get_databases) {
  (void)core;
  (void)args;
  return not_available_yet("get_databases");
}

MORVO_COMMAND(cmd_get_tables) {
  (void)core;
  (void)args;
  return not_available_yet("get_tables");
}

MORVO_COMMAND(cmd_get_columns) {
  (void)core;
  (void)args;
  return not_available_yet("get_columns");
}

MORVO_COMMAND(cmd_get_primary_keys) {
  (void)core;
  (void)args;
  return not_available_yet("get_primary_keys");
}

MORVO_COMMAND(cmd_get_table_data) {
  (void)core;
  (void)args;
  return not_available_yet("get_table_data");
}

}  // namespace morvo
