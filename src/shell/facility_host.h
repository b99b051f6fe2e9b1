// FacilityHost: the parts of the facilities that need the desktop (native
// file dialogs, the clipboard), so the window and the serve transport can
// supply their own. The window's host shows GTK dialogs; the serve
// transport's host answers from a script set by tests.
//
// Methods are called on the transport's dispatch thread (the GTK main thread
// in the window) and answer exactly once, from any thread.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "lib/result.h"

namespace morvo {

struct DialogFilter {
  std::string name;
  std::vector<std::string> extensions;  // without the dot: "csv", "json"
};

enum class DialogKind { Open, Save };

struct DialogRequest {
  DialogKind kind = DialogKind::Open;
  std::string title;
  std::vector<DialogFilter> filters;
  std::string default_path;  // a folder, a file name, or both; may be empty
};

// The picked path, or nothing when the user cancelled.
using DialogAnswer = std::function<void(Result<std::optional<std::string>>)>;
using ClipboardAnswer = std::function<void(Result<std::string>)>;

class FacilityHost {
 public:
  virtual ~FacilityHost() = default;

  // One file, never a folder or several; the save dialog confirms before
  // overwriting an existing file.
  virtual void pick_file(const DialogRequest& request, DialogAnswer answer) = 0;

  // The clipboard's text; "" when it holds none.
  virtual void read_clipboard_text(ClipboardAnswer answer) = 0;
};

}  // namespace morvo
