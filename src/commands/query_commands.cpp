#include <optional>

#include "commands/commands.h"
#include "db/connection_pool.h"
#include "db/query_task.h"

namespace morvo {

MORVO_COMMAND(cmd_execute_query) {
  const std::string& connection_id = args.text("connectionId");
  const std::string& query_id = args.text("queryId");
  std::optional<ConnectionPool> entry;
  {
    auto connections = core.state.connections->lock();
    auto it = connections->find(connection_id);
    if (it == connections->end()) return make_error("Connection not found");
    entry.emplace(*it->second);
  }

  // Filed before the task starts, so a cancel that arrives at once is not lost.
  auto handle = std::make_shared<AbortHandle>();
  {
    auto tasks = core.state.queries->lock();
    (*tasks)[query_id] = handle;
  }
  auto answer = run_abortable<RawJson>(
      *core.runtime, handle,
      [entry = std::move(*entry), database = args.text("database"),
       query = args.text("query")](AbortHandle& abort) {
        return run_query_task(entry, database, query, abort);
      },
      std::string(kQueryCancelledText));
  {
    // A later query filed under the same id keeps its entry (and its cancel).
    auto tasks = core.state.queries->lock();
    auto it = tasks->find(query_id);
    if (it != tasks->end() && it->second == handle) tasks->erase(it);
  }
  return answer;
}

MORVO_COMMAND(cmd_cancel_query) {
  auto tasks = core.state.queries->lock();
  auto it = tasks->find(args.text("queryId"));
  // The hooks only signal (or start a helper thread), so aborting under the
  // lock is quick.
  if (it != tasks->end()) it->second->abort();
  return raw_null();
}

}  // namespace morvo
