// IpcRouter: where every invocation from a page lands, whichever transport
// carried it.
//
// A core command goes to the dispatcher (an unknown name answers
// "Command <name> not found"); a facility command ("fs|read_text_file") must
// be allowed by the CapabilityGrant for the caller, else it answers
// "Command <name> not allowed by ACL", and file commands must name a path
// that the FileAccessScope accepts. Paths picked in a dialog join the scope.
// File reads and writes run on the runtime's pool; dialogs and the clipboard
// go to the FacilityHost. Every invocation is answered exactly once.
//
// The router also keeps the event listeners the pages registered, so a
// transport forwards an event only while some page listens for it.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>

#include "lib/core.h"
#include "lib/dispatch.h"
#include "lib/json.h"
#include "shell/capability_grant.h"
#include "shell/facility_host.h"

namespace morvo {

class IpcRouter {
 public:
  // All four must outlive the router.
  IpcRouter(Core& core, const CapabilityGrant& grant, FileAccessScope& files, FacilityHost& host);
  IpcRouter(const IpcRouter&) = delete;
  IpcRouter& operator=(const IpcRouter&) = delete;

  // Routes one invocation; `respond` runs exactly once, on this or another thread.
  void invoke(const CallerContext& caller, std::string_view name, Json args, Responder respond);

  // Whether any page listens for `event`.
  bool has_listener(std::string_view event) const;

  // Forgets every listener (the page was reloaded or closed).
  void clear_listeners();

 private:
  void invoke_facility(std::string_view name, Json args, Responder respond);

  Core& core_;
  const CapabilityGrant& grant_;
  FileAccessScope& files_;
  FacilityHost& host_;

  mutable std::mutex mu_;
  std::map<std::pair<std::string, int64_t>, int, std::less<>> listeners_;  // -> registrations
};

// Replaces the file at `path` with `bytes`: written to a temporary file in the
// same folder, flushed, then renamed over the target, so a failure leaves the
// old file whole. An existing file keeps its permissions.
Result<Unit> replace_file(const std::filesystem::path& path, std::string_view bytes);

// Decodes standard Base64 (padding optional); errors on any other character.
Result<std::string> decode_base64(std::string_view text);

}  // namespace morvo
