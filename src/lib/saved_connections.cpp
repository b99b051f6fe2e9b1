#include "lib/saved_connections.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <ctime>
#include <exception>
#include <optional>
#include <set>
#include <string>
#include <system_error>
#include <vector>

#include "platform/credential_store.h"

namespace morvo {

namespace {

namespace fs = std::filesystem;

constexpr char kFileName[] = "connections.json";
constexpr char kTempName[] = "connections.json.tmp";
constexpr char kCorruptPrefix[] = "connections.json.corrupt-";
constexpr char kStorePrefix[] = "Failed to access credential store: ";

std::string errno_text(int err) { return std::error_code(err, std::system_category()).message(); }

// The whole file as UTF-8 text; errors are the bare reason.
Result<std::string> read_text(const fs::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return make_error(errno_text(errno));
  std::string text;
  char buf[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      const int err = errno;
      ::close(fd);
      return make_error(errno_text(err));
    }
    if (n == 0) break;
    text.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  if (auto bad = find_invalid_utf8(text)) {
    return make_error("invalid UTF-8 at byte " + std::to_string(*bad));
  }
  return text;
}

bool file_exists(const fs::path& path) {
  std::error_code ec;
  return fs::exists(path, ec) && !ec;
}

// What a save finds at the file's place before it replaces it.
struct PreviousFile {
  bool corrupt = false;        // exists but cannot be read or parsed
  std::set<std::string> ids;   // record ids of a readable file
};

PreviousFile inspect_previous(const fs::path& path) {
  PreviousFile previous;
  // A dangling symlink or an entry whose attributes cannot be read counts as
  // no file: the rename replaces the entry itself, not what it points to.
  std::error_code ec;
  const fs::file_status st = fs::symlink_status(path, ec);
  if (ec || !fs::exists(st)) return previous;
  auto text = read_text(path);
  if (!text.ok()) {
    previous.corrupt = true;
    return previous;
  }
  auto list = visit_connection_config_list(*text);
  if (!list.ok()) {
    previous.corrupt = true;
    return previous;
  }
  for (const ConnectionConfig& c : *list) previous.ids.insert(c.id);
  return previous;
}

Error store_error(const Error& e) { return make_error(kStorePrefix + e.text); }

Result<CredentialStore*> credential_store(const AppHandle& app) {
  if (app.credentials == nullptr) return make_error(std::string(kStorePrefix) + "no credential store");
  return app.credentials;
}

// Stores a present, non-empty secret; deletes the entry otherwise.
Result<Unit> put_secret(CredentialStore& store, const std::string& id, SecretKind kind,
                        const std::optional<std::string>& secret) {
  if (secret.has_value() && !secret->empty()) return store.store(id, kind, *secret);
  return store.remove(id, kind);
}

Result<Unit> store_secrets(CredentialStore& store, const ConnectionConfig& c) {
  MORVO_CHECK(put_secret(store, c.id, SecretKind::ConnectionPassword, c.password));
  const SshTunnelConfig* t = c.ssh_tunnel ? &*c.ssh_tunnel : nullptr;
  MORVO_CHECK(put_secret(store, c.id, SecretKind::SshPassword, t ? t->password : std::nullopt));
  MORVO_CHECK(put_secret(store, c.id, SecretKind::SshPassphrase, t ? t->passphrase : std::nullopt));
  return Unit{};
}

Result<Unit> remove_secrets(CredentialStore& store, const std::string& id) {
  for (SecretKind kind : {SecretKind::ConnectionPassword, SecretKind::SshPassword, SecretKind::SshPassphrase}) {
    MORVO_CHECK(store.remove(id, kind));
  }
  return Unit{};
}

// Fills in the secrets found in the store; fields without an entry keep what
// the file holds (older files kept them in the clear).
Result<Unit> fill_secrets(CredentialStore& store, ConnectionConfig& c) {
  MORVO_TRY(auto password, store.lookup(c.id, SecretKind::ConnectionPassword));
  if (password) c.password = std::move(*password);
  if (!c.ssh_tunnel) return Unit{};
  MORVO_TRY(auto ssh_password, store.lookup(c.id, SecretKind::SshPassword));
  if (ssh_password) c.ssh_tunnel->password = std::move(*ssh_password);
  MORVO_TRY(auto passphrase, store.lookup(c.id, SecretKind::SshPassphrase));
  if (passphrase) c.ssh_tunnel->passphrase = std::move(*passphrase);
  return Unit{};
}

// Writes `text` to a fresh file at `path` and flushes it to disk.
Result<Unit> write_synced(const fs::path& path, std::string_view text) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return make_error(errno_text(errno));
  size_t done = 0;
  int err = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      err = errno;
      break;
    }
    done += static_cast<size_t>(n);
  }
  if (err == 0 && ::fsync(fd) != 0) err = errno;
  if (::close(fd) != 0 && err == 0) err = errno;
  if (err != 0) {
    ::unlink(path.c_str());
    return make_error(errno_text(err));
  }
  return Unit{};
}

std::string utc_timestamp() {
  const std::time_t now = std::time(nullptr);
  std::tm tm{};
  gmtime_r(&now, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y%m%dT%H%M%SZ", &tm);
  return buf;
}

// Renames `from` to `to` unless `to` exists; false with errno EEXIST if it does.
bool rename_no_replace(const fs::path& from, const fs::path& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return true;
  if (errno != EINVAL && errno != ENOSYS) return false;
  // File systems without RENAME_NOREPLACE: check, then rename.
  if (file_exists(to)) {
    errno = EEXIST;
    return false;
  }
  return ::rename(from.c_str(), to.c_str()) == 0;
}

// Moves an unreadable file aside so the user can still recover it; answers
// the new path.
Result<fs::path> move_aside(const fs::path& path) {
  const std::string base = std::string(kCorruptPrefix) + utc_timestamp();
  for (int n = 1; n < 1000; ++n) {
    const fs::path target = path.parent_path() / (n == 1 ? base : base + "-" + std::to_string(n));
    if (rename_no_replace(path, target)) return target;
    if (errno != EEXIST) return make_error(errno_text(errno));
  }
  return make_error(errno_text(EEXIST));
}

void sync_dir(const fs::path& dir) {
  const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);  // best effort: the rename itself has already happened
  ::close(fd);
}

// Puts `text` in place of the file at `path` without a moment where a crash
// or a failure leaves neither the old nor the new content.
Result<Unit> replace_file(const fs::path& path, std::string_view text, bool previous_corrupt) {
  const fs::path temp = path.parent_path() / kTempName;
  MORVO_CHECK(write_synced(temp, text));
  std::optional<fs::path> aside;
  if (previous_corrupt && file_exists(path)) {
    auto moved = move_aside(path);
    if (!moved.ok()) {
      ::unlink(temp.c_str());
      return std::move(moved).error();
    }
    aside = *moved;
  }
  if (::rename(temp.c_str(), path.c_str()) != 0) {
    const int err = errno;
    ::unlink(temp.c_str());
    if (aside) rename_no_replace(*aside, path);
    return make_error(errno_text(err));
  }
  sync_dir(path.parent_path());
  return Unit{};
}

}  // namespace

Result<fs::path> connections_file_path(const AppHandle& app) {
  if (!app.app_data_dir) return make_error("Failed to get app data dir: unknown path");
  auto dir = app.app_data_dir();
  if (!dir.ok()) return make_error("Failed to get app data dir: " + dir.error_text());
  std::error_code ec;
  fs::create_directories(*dir, ec);
  if (!ec && !fs::is_directory(*dir, ec) && !ec) ec = std::make_error_code(std::errc::not_a_directory);
  if (ec) return make_error("Failed to create app dir: " + ec.message());
  return *dir / kFileName;
}

Result<std::vector<ConnectionConfig>> read_saved_connections(const AppHandle& app) {
  MORVO_TRY(const fs::path path, connections_file_path(app));
  std::error_code ec;
  if (!fs::exists(path, ec) || ec) return std::vector<ConnectionConfig>{};
  auto text = read_text(path);
  if (!text.ok()) return make_error("Failed to read connections: " + text.error_text());
  auto list = visit_connection_config_list(*text);
  if (!list.ok()) return make_error("Failed to parse connections: " + list.error_text());
  if (list->empty()) return std::move(list).value();
  MORVO_TRY(CredentialStore* store, credential_store(app));
  for (ConnectionConfig& c : *list) {
    auto filled = fill_secrets(*store, c);
    if (!filled.ok()) return store_error(filled.error());
  }
  return std::move(list).value();
}

Result<Unit> write_saved_connections(const AppHandle& app, const std::vector<ConnectionConfig>& list) {
  MORVO_TRY(const fs::path path, connections_file_path(app));

  std::string text;
  try {
    std::vector<ConnectionConfig> stripped = list;
    for (ConnectionConfig& c : stripped) {
      c.password.clear();
      if (c.ssh_tunnel) {
        c.ssh_tunnel->password.reset();
        c.ssh_tunnel->passphrase.reset();
      }
    }
    serialize_connection_config_list(stripped, JsonForm::Indented, text);
  } catch (const std::exception& e) {
    return make_error(std::string("Failed to serialize connections: ") + e.what());
  }

  const PreviousFile previous = inspect_previous(path);

  // Secrets first: if the store cannot take them, nothing else changes.
  MORVO_TRY(CredentialStore* store, credential_store(app));
  for (const ConnectionConfig& c : list) {
    auto stored = store_secrets(*store, c);
    if (!stored.ok()) return store_error(stored.error());
  }

  std::set<std::string> kept;
  for (const ConnectionConfig& c : list) kept.insert(c.id);
  std::vector<std::string> stale;
  for (const std::string& id : previous.ids) {
    if (kept.count(id) == 0) stale.push_back(id);
  }
  // A list that shrank to nothing stores no secret, so make sure the store
  // answers before the file stops naming the entries still to be deleted.
  if (!stale.empty() && list.empty()) {
    auto probe = store->lookup(stale.front(), SecretKind::ConnectionPassword);
    if (!probe.ok()) return store_error(probe.error());
  }

  auto replaced = replace_file(path, text, previous.corrupt);
  if (!replaced.ok()) return make_error("Failed to write connections: " + replaced.error_text());

  // Only once the new list is in place: a failed save must not strip the
  // secrets of records the old file still lists.
  for (const std::string& id : stale) {
    auto removed = remove_secrets(*store, id);
    if (!removed.ok()) return store_error(removed.error());
  }
  return Unit{};
}

}  // namespace morvo
