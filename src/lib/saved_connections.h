// The saved-connections store: the user's list of connections in
// "connections.json" inside the application data folder, with the three
// secrets of each record (connection password, SSH password, SSH key
// passphrase) kept in the credential store under the record's id.
//
// The file holds "" for every password and null for the tunnel's password
// and passphrase. Saves are atomic (temp file, fsync, rename); a file that
// exists but cannot be read or parsed is moved aside to
// "connections.json.corrupt-<UTC timestamp>" before a save replaces it.
// No secret ever appears in the file, an error text or a log.
#pragma once

#include <filesystem>
#include <vector>

#include "lib/app_handle.h"
#include "lib/connection_config.h"
#include "lib/result.h"

namespace morvo {

// The path of "connections.json"; creates the application data folder (with
// its parents) first.
Result<std::filesystem::path> connections_file_path(const AppHandle& app);

// The saved list, in file order, with the secrets filled in from the
// credential store; the empty list when there is no file yet.
Result<std::vector<ConnectionConfig>> read_saved_connections(const AppHandle& app);

// Replaces the saved list. Stores the list's secrets first (an unreachable
// store fails the save before the file is touched), then replaces the file,
// then deletes the entries of record ids that the previous file held and the
// new list does not. On failure the previous file is left as it was.
Result<Unit> write_saved_connections(const AppHandle& app, const std::vector<ConnectionConfig>& list);

}  // namespace morvo
