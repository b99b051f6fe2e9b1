#include "commands/commands.h"

namespace morvo {

MORVO_COMMAND(cmd_execute_query) {
  (void)core;
  (void)args;
  return not_available_yet("execute_query");
}

MORVO_COMMAND(cmd_cancel_query) {
  (void)core;
  (void)args;
  return not_available_yet("cancel_query");
}

}  // namespace morvo
