/*
 * Editing commands for MongoDB documents and Redis keys. Each body answers the "Not available yet"
 * error naming its command and leaves core and arguments unused.
 */
#include "commands/commands.h"

namespace morvo {

MORVO_COMMAND(cmd_mongo_update_field) {
  (void)core;
  (void)args;
  return not_available_yet("mongo_update_field");
}

MORVO_COMMAND(cmd_mongo_delete_documents) {
  (void)core;
  (void)args;
  return not_available_yet("mongo_delete_documents");
}

MORVO_COMMAND(cmd_redis_update_field) {
  (void)core;
  (void)args;
  return not_available_yet("redis_update_field");
}

MORVO_COMMAND(cmd_redis_delete_keys) {
  (void)core;
  (void)args;
  return not_available_yet("redis_delete_keys");
}

}  // namespace morvo
