// `morvo --stdio`: the command bridge over standard input and output.
//
// One JSON request per line on stdin: {"id":..,"cmd":"..","args":{..}}.
// One answer per line on stdout: {"id":..,"ok":<value>} or {"id":..,"err":".."};
// events as {"event":"..","payload":..}. Synchronous commands run on the
// reader thread, the rest concurrently. At end of input the transport waits
// for the answers still owed, then returns.
#pragma once

#include <cstdio>

#include "lib/core.h"

namespace morvo {

// Serves requests from `in` until end of input; answers and events go to `out`.
void run_stdio_transport(Core& core, std::FILE* in, std::FILE* out);

}  // namespace morvo
