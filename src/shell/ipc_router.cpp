/*
 * Routes IPC calls from pages. Core commands go straight to `command_dispatch`. Facility commands
 * must pass the CapabilityGrant first and are then handled here: event listener counting, native
 * dialogs and clipboard through the FacilityHost, and file reads and writes confined by the
 * FileAccessScope. File work runs on the core runtime via `spawn`, and every branch ends in
 * exactly one call to `respond`, sometimes from a later callback. The listener table is shared
 * between the dispatch path and `has_listener` and `clear_listeners`, and is guarded by `mu_`.
 */
#include "shell/ipc_router.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <fstream>
#include <memory>

#include "lib/command_args.h"
#include "platform/random.h"

namespace morvo {

namespace {

// Text files the interface reads are connection exports: far below this.
constexpr uintmax_t kMaxReadBytes = 256u * 1024 * 1024;

std::string errno_text(int err) { return std::strerror(err); }

Result<RawJson> json_text_answer(std::string_view s) {
  RawJson out;
  // The text is encoded as a JSON string literal, quotes and escapes included, so the page
  // receives a string value.
  append_json_string(out.text, s);
  return out;
}

// The check and the open use the same resolved form. The file handed back is the one that was
// approved, not the raw text from the page.
Result<std::filesystem::path> scoped_path(const FileAccessScope& files, const std::string& path) {
  std::filesystem::path p(path);
  if (!files.allows(p)) return make_error("forbidden path: " + path);
  return FileAccessScope::resolve(p);
}

Result<std::string> read_whole_file(const std::filesystem::path& path) {
  const std::string shown = path.string();
  std::ifstream in(path, std::ios::binary);
  // On failure, `errno` still holds the cause left by the underlying open and goes into the
  // message.
  if (!in) return make_error("failed to open file at path: " + shown + " with error: " + errno_text(errno));
  std::error_code ec;
  auto size = std::filesystem::file_size(path, ec);
  // The size limit applies only when the size could be read. If `file_size` fails, the file is
  // read without reserving.
  if (!ec && size > kMaxReadBytes) return make_error("file too large: " + shown);
  std::string bytes;
  if (!ec) bytes.reserve(size);
  bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  // `bad()` reports a read error. `fail()` would also be set by reaching the end normally, so it
  // is not the test here.
  if (in.bad()) return make_error("failed to read file at path: " + shown);
  return bytes;
}

Result<DialogRequest> read_dialog_request(std::string_view name, DialogKind kind, const Json& args) {
  DialogRequest req;
  req.kind = kind;
  // For example: "invalid args `title` for command `dialog|open`: expected a string".
  auto bad = [&](std::string_view key, std::string_view why) {
    return make_error("invalid args `" + std::string(key) + "` for command `" + std::string(name) +
                      "`: " + std::string(why));
  };
  // Arguments that are not an object give a request with only the kind set. The dialog then opens
  // with no title, filters or default path.
  if (!args.is_object()) return req;
  // A key that is present but null is treated the same as an absent key.
  if (auto it = args.find("title"); it != args.end() && !it->is_null()) {
    if (!it->is_string()) return bad("title", "expected a string");
    req.title = it->get<std::string>();
  }
  if (auto it = args.find("defaultPath"); it != args.end() && !it->is_null()) {
    if (!it->is_string()) return bad("defaultPath", "expected a string");
    req.default_path = it->get<std::string>();
  }
  if (auto it = args.find("filters"); it != args.end() && !it->is_null()) {
    if (!it->is_array()) return bad("filters", "expected a list");
    for (const auto& f : *it) {
      if (!f.is_object() || !f.contains("name") || !f["name"].is_string() ||
          !f.contains("extensions") || !f["extensions"].is_array()) {
        return bad("filters", "expected {name, extensions}");
      }
      // Every extension must be a string. A single bad entry fails the whole request rather than
      // being skipped.
      DialogFilter filter{f["name"].get<std::string>(), {}};
      for (const auto& e : f["extensions"]) {
        if (!e.is_string()) return bad("filters", "extensions must be strings");
        filter.extensions.push_back(e.get<std::string>());
      }
      req.filters.push_back(std::move(filter));
    }
  }
  return req;
}

}  // namespace

IpcRouter::IpcRouter(Core& core, const CapabilityGrant& grant, FileAccessScope& files,
                     FacilityHost& host)
    : core_(core), grant_(grant), files_(files), host_(host) {}

void IpcRouter::invoke(const CallerContext& caller, std::string_view name, Json args,
                       Responder respond) {
  // Names without '|' are core commands. A false return from `command_dispatch` means no core
  // command has that name.
  if (!is_facility_command(name)) {
    // The core's own commands are never subject to the grant.
    if (!command_dispatch(core_, name, std::move(args), respond)) {
      respond(make_error(command_not_found_text(name)));
    }
    return;
  }
  // The grant check comes before any argument is read, so a refused call reveals nothing about its
  // arguments.
  if (!grant_.allows(name, caller)) {
    respond(make_error(not_allowed_by_acl_text(name)));
    return;
  }
  invoke_facility(name, std::move(args), std::move(respond));
}

void IpcRouter::invoke_facility(std::string_view name, Json args, Responder respond) {
  if (name == "core:event|listen" || name == "core:event|unlisten") {
    auto read = CommandArgs::read(name, {{"event", ArgType::Text}, {"id", ArgType::I64}}, args);
    if (!read.ok()) return respond(std::move(read).error());
    // Listeners are counted per (event, id) pair. Two listens on the same pair need two unlistens
    // before the pair disappears.
    auto key = std::make_pair(read->text("event"), read->i64("id"));
    {
      std::lock_guard lock(mu_);
      if (name == "core:event|listen") {
        ++listeners_[key];
      } else if (auto it = listeners_.find(key); it != listeners_.end() && --it->second == 0) {
        listeners_.erase(it);
      }
    }
    // A listen answers with the id as a JSON number, for example 7 becomes `7`.
    return respond(name == "core:event|listen" ? RawJson{std::to_string(key.second)} : raw_null());
  }

  if (name == "dialog|open" || name == "dialog|save") {
    auto req = read_dialog_request(name, name == "dialog|open" ? DialogKind::Open : DialogKind::Save, args);
    if (!req.ok()) return respond(std::move(req).error());
    // The callback may run later on another thread, so it captures the scope by pointer and the
    // responder by copy instead of capturing `this`.
    FileAccessScope* files = &files_;
    host_.pick_file(*req, [files, respond](Result<std::optional<std::string>> picked) {
      if (!picked.ok()) return respond(std::move(picked).error());
      if (!picked->has_value()) return respond(raw_null());
      // The pick is recorded before answering, so an `fs|` call on that path that follows the
      // answer is already allowed.
      files->add_picked(**picked);
      respond(json_text_answer(**picked));
    });
    return;
  }

  if (name == "clipboard-manager|read_text") {
    host_.read_clipboard_text([respond](Result<std::string> text) {
      if (!text.ok()) return respond(std::move(text).error());
      respond(json_text_answer(*text));
    });
    return;
  }

  if (name == "fs|read_text_file") {
    auto read = CommandArgs::read(name, {{"path", ArgType::Text}}, args);
    if (!read.ok()) return respond(std::move(read).error());
    auto path = scoped_path(files_, read->text("path"));
    if (!path.ok()) return respond(std::move(path).error());
    // The read runs on the core runtime, so a large file does not hold up the dispatch thread. The
    // responder is copied into the task.
    core_.runtime->spawn([p = std::move(*path), respond] {
      auto bytes = read_whole_file(p);
      if (!bytes.ok()) return respond(std::move(bytes).error());
      respond(json_text_answer(*bytes));  // invalid UTF-8 becomes U+FFFD
    });
    return;
  }

  if (name == "fs|write_text_file" || name == "fs|write_file") {
    const bool text = name == "fs|write_text_file";
    auto read = CommandArgs::read(
        name, {{"path", ArgType::Text}, {text ? "contents" : "dataBase64", ArgType::Text}}, args);
    if (!read.ok()) return respond(std::move(read).error());
    auto path = scoped_path(files_, read->text("path"));
    if (!path.ok()) return respond(std::move(path).error());
    std::string bytes;
    if (text) {
      bytes = read->text("contents");
    } else {
      auto decoded = decode_base64(read->text("dataBase64"));
      if (!decoded.ok()) {
        // A decode failure is reported in the same "invalid args" form as the argument reader's
        // errors, naming `dataBase64`.
        return respond(make_error("invalid args `dataBase64` for command `" + std::string(name) +
                                  "`: " + decoded.error_text()));
      }
      bytes = std::move(*decoded);
    }
    core_.runtime->spawn([p = std::move(*path), b = std::move(bytes), respond] {
      auto written = replace_file(p, b);
      if (!written.ok()) return respond(std::move(written).error());
      respond(raw_null());
    });
    return;
  }

  // Granted but not provided by this shell: cannot happen with the compiled grant.
  respond(make_error(not_allowed_by_acl_text(name)));
}

bool IpcRouter::has_listener(std::string_view event) const {
  std::lock_guard lock(mu_);
  // Keys sort by event and then by id, so INT64_MIN finds the first key of `event`. If that key
  // belongs to another event, nothing is registered for this one.
  auto it = listeners_.lower_bound(std::make_pair(std::string(event), INT64_MIN));
  return it != listeners_.end() && it->first.first == event;
}

void IpcRouter::clear_listeners() {
  std::lock_guard lock(mu_);
  listeners_.clear();
}

// Replaces a file by writing a sibling temporary and renaming it over the target. Readers see
// either the old content or the new, and a failed write leaves the target untouched.
Result<Unit> replace_file(const std::filesystem::path& path, std::string_view bytes) {
  const std::string shown = path.string();
  auto fail = [&](const char* what, int err) {
    return make_error("failed to " + std::string(what) + " file at path: " + shown +
                      " with error: " + errno_text(err));
  };
  mode_t mode = 0666;  // narrowed by the umask
  struct stat st;
  bool existed = ::stat(path.c_str(), &st) == 0;
  if (existed) {
    // Folders, devices and pipes are refused, so only a regular file is ever replaced.
    if (!S_ISREG(st.st_mode)) return make_error("not a regular file: " + shown);
    mode = st.st_mode & 07777;
  }
  std::filesystem::path tmp = path;
  // The suffix uses the first 8 hex digits of a random UUID, for example
  // "report.csv.morvo-3f9a01bc.tmp". The temporary sits in the same folder, so the later `rename`
  // stays within one file system.
  tmp += ".morvo-" + uuid_v4().substr(0, 8) + ".tmp";
  // `O_EXCL` makes the open fail instead of reusing a file that already has the temporary's name.
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
  if (fd < 0) return fail("create", errno);
  // `open` narrows `mode` by the umask. `fchmod` gives a replaced file exactly its old permission
  // bits again.
  if (existed) (void)::fchmod(fd, mode);
  size_t done = 0;
  // `write` may write fewer bytes than asked for, so the loop continues from `done`. Interrupted
  // writes are retried.
  while (done < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      int err = errno;
      ::close(fd);
      ::unlink(tmp.c_str());
      return fail("write", err);
    }
    done += static_cast<size_t>(n);
  }
  // The content is flushed to disk before the rename, so the new name never points at data that
  // was not yet written.
  if (::fsync(fd) != 0 || ::close(fd) != 0) {
    int err = errno;
    ::unlink(tmp.c_str());
    return fail("write", err);
  }
  // `rename` replaces the target in one step. On failure the temporary is removed and the old file
  // stays as it was.
  if (::rename(tmp.c_str(), path.c_str()) != 0) {
    int err = errno;
    ::unlink(tmp.c_str());
    return fail("write", err);
  }
  return Unit{};
}

Result<std::string> decode_base64(std::string_view text) {
  auto value = [](char c) -> int {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
  };
  while (!text.empty() && text.back() == '=') text.remove_suffix(1);
  // One leftover character holds only 6 bits, too few for a byte. Remainders of 2 and 3 characters
  // give 1 and 2 bytes.
  if (text.size() % 4 == 1) return make_error("invalid Base64 length");
  std::string out;
  out.reserve(text.size() * 3 / 4);
  uint32_t acc = 0;
  int bits = 0;
  for (char c : text) {
    int v = value(c);
    if (v < 0) return make_error("invalid Base64 character");
    // Only the low `bits` + 8 bits of `acc` are ever read, so high bits shifted out of the 32-bit
    // word do no harm.
    acc = (acc << 6) | static_cast<uint32_t>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      // For example, "TWE" decodes as 19, 22 and 4. After 12 bits the output is 0x4D ('M'), after
      // 18 bits it is 0x61 ('a'), and the last 2 bits are dropped, giving "Ma".
      out.push_back(static_cast<char>((acc >> bits) & 0xff));
    }
  }
  return out;
}

}  // namespace morvo
