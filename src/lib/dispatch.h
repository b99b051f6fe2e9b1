// command_dispatch: routes one invocation to its command.
//
// The 26 command names are matched exactly. load_connections and
// save_connections run at once on the calling thread and have answered when
// dispatch returns; every other command runs as a task on the runtime and
// answers later, from its thread. A name that is not in the table is not
// answered: dispatch answers false and the transport replies
// "Command {} not found". Every recognised invocation is answered exactly once.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/command_args.h"
#include "lib/core.h"
#include "lib/json.h"
#include "lib/result.h"

namespace morvo {

using Responder = std::function<void(Result<RawJson>)>;
using CommandBody = Result<RawJson> (*)(Core& core, CommandArgs& args);

struct CommandSpec {
  std::string_view name;
  std::vector<ArgSpec> args;
  bool synchronous;
  CommandBody body;
};

// The table of all commands, in their documented order.
const std::vector<CommandSpec>& command_table();

// Answers whether `name` is a command; if it is, the invocation is (or will
// be) answered through `respond`.
bool command_dispatch(Core& core, std::string_view name, Json args, Responder respond);

// The text a transport answers for an unrecognised name.
std::string command_not_found_text(std::string_view name);

}  // namespace morvo
