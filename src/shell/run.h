// run: the whole start-up of the program, then the chosen front end.
//
//   morvo                      the desktop window
//   morvo --stdio              the command bridge over standard input/output
//   morvo --serve [--port N]   the UI and the bridge over HTTP on 127.0.0.1
//
// The five managed maps are created first, in their fixed order; the
// application context is built on the start-up thread. Nothing is closed at
// exit: the process ends with its pools, tunnels and MQTT connections open
// and the operating system reclaims them.
#pragma once

namespace morvo {

[[noreturn]] void run(int argc, char** argv);

}  // namespace morvo
