// The desktop window: a GTK application hosting a WebKitGTK web view that
// renders the embedded UI from the "morvo://localhost/" origin.
//
// The scheme is registered secure and CORS-enabled (module scripts, local
// storage and the clipboard need a secure origin); website data lives below
// the application's data folder, so local storage survives restarts. The
// view refuses navigation to any other origin, never opens a second window,
// and denies every permission request (a dropped file becomes a refused
// navigation). Pages reach the core through the script-message handler
// "morvo", which only answers pages of the app's own origin; answers and
// events hop to the GTK main thread before they touch the view.
//
// MORVO_WINDOW_PROBE=<async function body> is a test seam: once the page has
// loaded, the body runs in the page and its JSON result is printed to stdout
// as "probe: <json>" (or "probe error: <message>").
#pragma once

#include "lib/core.h"
#include "shell/app_context.h"

namespace morvo {

// The origin every page of the window comes from.
inline constexpr const char* kAppOrigin = "morvo://localhost";

// Runs the window until it is closed; answers the process exit status.
int run_window(Core& core, const AppContext& context);

}  // namespace morvo
