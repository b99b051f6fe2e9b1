/*
 * Holds the fixed command table and routes each invocation to its entry. find_command matches the
 * name exactly, then command_dispatch either runs the command on the calling thread or spawns it
 * as a runtime task. In both paths run_command reads the typed arguments against the entry's
 * ArgSpec list and calls the body. Any exception that escapes is turned into an error answer
 * tagged with the task number. The table is a function-local static, so the CommandSpec pointers
 * handed to tasks stay valid for the rest of the program.
 */
#include "lib/dispatch.h"

#include <exception>

#include "commands/commands.h"

namespace morvo {

namespace {

using enum ArgType;

// Each entry gives the name, the named and typed arguments in the order they are read, whether it
// runs synchronously, and the body. Only load_connections and save_connections are marked
// synchronous.
std::vector<CommandSpec> build_table() {
  return {
      {"load_connections", {}, true, cmd_load_connections},
      {"save_connections", {{"connections", ConfigList}}, true, cmd_save_connections},
      {"test_connection", {{"config", Config}}, false, cmd_test_connection},
      {"connect", {{"config", Config}}, false, cmd_connect},
      {"connect_demo", {}, false, cmd_connect_demo},
      {"disconnect", {{"connectionId", Text}}, false, cmd_disconnect},
      {"get_databases", {{"connectionId", Text}}, false, cmd_get_databases},
      {"get_tables", {{"connectionId", Text}, {"database", Text}}, false, cmd_get_tables},
      {"get_columns", {{"connectionId", Text}, {"database", Text}, {"table", Text}}, false,
       cmd_get_columns},
      {"get_primary_keys", {{"connectionId", Text}, {"database", Text}, {"table", Text}}, false,
       cmd_get_primary_keys},
      {"get_table_data",
       {{"connectionId", Text},
        {"database", Text},
        {"table", Text},
        {"page", I64},
        {"pageSize", I64},
        {"sortCol", OptionalText},
        {"sortDir", OptionalText}},
       false, cmd_get_table_data},
      {"execute_query",
       {{"connectionId", Text}, {"database", Text}, {"query", Text}, {"queryId", Text}}, false,
       cmd_execute_query},
      {"cancel_query", {{"queryId", Text}}, false, cmd_cancel_query},
      {"begin_transaction", {{"connectionId", Text}, {"database", Text}}, false,
       cmd_begin_transaction},
      {"execute_in_transaction", {{"transactionId", Text}, {"query", Text}}, false,
       cmd_execute_in_transaction},
      {"commit_transaction", {{"transactionId", Text}}, false, cmd_commit_transaction},
      {"rollback_transaction", {{"transactionId", Text}}, false, cmd_rollback_transaction},
      {"mongo_update_field",
       {{"connectionId", Text},
        {"database", Text},
        {"collection", Text},
        {"idJson", Text},
        {"field", Text},
        {"valueJson", Text}},
       false, cmd_mongo_update_field},
      {"mongo_delete_documents",
       {{"connectionId", Text}, {"database", Text}, {"collection", Text}, {"idJsons", TextList}},
       false, cmd_mongo_delete_documents},
      {"redis_update_field",
       {{"connectionId", Text},
        {"database", Text},
        {"key", Text},
        {"field", Text},
        {"valueJson", Text}},
       false, cmd_redis_update_field},
      {"redis_delete_keys", {{"connectionId", Text}, {"database", Text}, {"keys", TextList}},
       false, cmd_redis_delete_keys},
      {"mqtt_connect", {{"config", Config}}, false, cmd_mqtt_connect},
      {"mqtt_disconnect", {{"connectionId", Text}}, false, cmd_mqtt_disconnect},
      {"mqtt_subscribe", {{"connectionId", Text}, {"topic", Text}, {"qos", U8}}, false,
       cmd_mqtt_subscribe},
      {"mqtt_unsubscribe", {{"connectionId", Text}, {"topic", Text}}, false, cmd_mqtt_unsubscribe},
      {"mqtt_publish",
       {{"connectionId", Text},
        {"topic", Text},
        {"payload", Text},
        {"qos", U8},
        {"retain", Bool}},
       false, cmd_mqtt_publish},
  };
}

// Compares whole names one entry at a time; an unknown name yields nullptr, which command_dispatch
// turns into false.
const CommandSpec* find_command(std::string_view name) {
  for (const CommandSpec& spec : command_table()) {
    if (spec.name == name) return &spec;
  }
  return nullptr;
}

// Reads the arguments and runs the body; an internal fault becomes an
// error answer instead of ending the program.
Result<RawJson> run_command(Core& core, const CommandSpec& spec, const Json& args,
                            uint64_t task_number) {
  // Argument reading sits inside the try as well, so a throw while converting arguments is also
  // answered as a fault of this task instead of escaping to the thread.
  try {
    MORVO_TRY(CommandArgs typed, CommandArgs::read(spec.name, spec.args, args));
    return spec.body(core, typed);
  } catch (const std::exception& e) {
    // task_number is 0 for synchronous commands, which are not numbered.
    return make_error(task_fault_text(task_number, e.what()));
  } catch (...) {
    // An exception of unknown type has no message, so nullptr is passed in its place.
    return make_error(task_fault_text(task_number, nullptr));
  }
}

}  // namespace

const std::vector<CommandSpec>& command_table() {
  // Built once on first use; the initialisation of a function-local static is thread-safe, and the
  // vector is never changed afterwards, so element addresses stay stable.
  static const std::vector<CommandSpec> table = build_table();
  return table;
}

std::string command_not_found_text(std::string_view name) {
  return "Command " + std::string(name) + " not found";
}

bool command_dispatch(Core& core, std::string_view name, Json args, Responder respond) {
  const CommandSpec* spec = find_command(name);
  // respond is not called here; the transport sends the not-found reply itself.
  if (spec == nullptr) return false;
  if (spec->synchronous) {
    // Answered before returning, on the caller's thread, with task number 0.
    respond(run_command(core, *spec, args, 0));
    return true;
  }
  // The task keeps only a raw pointer, so core must outlive every spawned task; spec points into
  // the static table.
  Core* c = &core;
  // The number is drawn on the calling thread, before the task exists.
  const uint64_t number = core.runtime->next_task_number();
  core.runtime->spawn(
      [c, spec, number, args = std::move(args), respond = std::move(respond)]() mutable {
        respond(run_command(*c, *spec, args, number));
      });
  return true;
}

}  // namespace morvo
