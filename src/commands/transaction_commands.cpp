#include "commands/commands.h"

namespace morvo {

MORVO_COMMAND(cmd_begin_transaction) {
  (void)core;
  (void)args;
  return not_available_yet("begin_transaction");
}

MORVO_COMMAND(cmd_execute_in_transaction) {
  (void)core;
  (void)args;
  return not_available_yet("execute_in_transaction");
}

MORVO_COMMAND(cmd_commit_transaction) {
  (void)core;
  (void)args;
  return not_available_yet("commit_transaction");
}

MORVO_COMMAND(cmd_rollback_transaction) {
  (void)core;
  (void)args;
  return not_available_yet("rollback_transaction");
}

}  // namespace morvo
