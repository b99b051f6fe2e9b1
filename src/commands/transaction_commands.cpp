/*
 * Thin wrappers over the transaction helpers. Beginning needs the connections map to find the
 * pool. Executing, committing and rolling back work only on the transactions map, keyed by the
 * transaction id.
 */
#include "commands/commands.h"
#include "db/transaction.h"

namespace morvo {

MORVO_COMMAND(cmd_begin_transaction) {
  MORVO_TRY(std::string id, begin_transaction(*core.state.connections, *core.state.transactions,
                                              args.text("connectionId"), args.text("database")));
  // The new transaction id is answered as a JSON string.
  RawJson out;
  append_json_string(out.text, id);
  return out;
}

MORVO_COMMAND(cmd_execute_in_transaction) {
  return execute_in_transaction(*core.state.transactions, args.text("transactionId"),
                                args.text("query"));
}

MORVO_COMMAND(cmd_commit_transaction) {
  return commit_transaction(*core.state.transactions, args.text("transactionId"));
}

MORVO_COMMAND(cmd_rollback_transaction) {
  return rollback_transaction(*core.state.transactions, args.text("transactionId"));
}

}  // namespace morvo
