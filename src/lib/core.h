// Core: everything a command body may reach besides its arguments — the
// five managed maps, the application handle and the runtime.
#pragma once

#include "lib/app_handle.h"
#include "lib/managed_state.h"
#include "lib/task.h"

namespace morvo {

struct Core {
  ManagedState state;
  AppHandle app;
  Runtime* runtime = &Runtime::global();
};

}  // namespace morvo
