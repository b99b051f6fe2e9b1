// `morvo --serve [--port N]`: the embedded UI and the command bridge over
// HTTP on 127.0.0.1 only, for browser tests and headless machines.
//
// The first line on `out` is the address to open,
// "http://127.0.0.1:PORT/#token=TOKEN", with a fresh random token per run.
//   GET  /<asset>      the embedded UI (no token: the page is public bytes)
//   POST /ipc/invoke   {"cmd":..,"args":{..}} -> {"ok":..} or {"err":".."}
//   GET  /ipc/events   Server-Sent Events: "event: <name>" + "data: <payload>"
//   POST /ipc/seam     the test seam: {"op":"queue_dialog_answer",
//                      "dialog":"open"|"save","path":"/p"|null} or
//                      {"op":"set_clipboard_text","text":".."}
// /ipc/* needs "Authorization: Bearer TOKEN". Every request whose Host is not
// "127.0.0.1:PORT", or that carries an Origin other than
// "http://127.0.0.1:PORT", gets 403, as does /ipc/* without the token. No
// CORS headers are ever sent. The page's calls pass the same grant as in the
// window (caller: local page of window "main").
#pragma once

#include <cstdint>
#include <cstdio>

#include "lib/core.h"

namespace morvo {

struct ServeOptions {
  uint16_t port = 0;  // 0: any free port
};

// Serves until the process receives SIGINT or SIGTERM, then ends it (status
// 0). Answers 1 when the address cannot be bound (reason on stderr).
int run_serve_transport(Core& core, const ServeOptions& options, std::FILE* out);

}  // namespace morvo
