// ScriptedFacilities: the FacilityHost of `morvo --serve`. Browser tests
// cannot reach a native dialog, so they queue the answers: each open or save
// dialog takes the next answer queued for its kind (a path, or nothing for a
// cancelled dialog), and the clipboard reads the text last set. A dialog with
// no queued answer fails with "no dialog answer queued" rather than guess.
// Thread-safe.
#pragma once

#include <deque>
#include <mutex>
#include <optional>
#include <string>

#include "shell/facility_host.h"

namespace morvo {

class ScriptedFacilities final : public FacilityHost {
 public:
  void queue_dialog_answer(DialogKind kind, std::optional<std::string> path);
  void set_clipboard_text(std::string text);

  void pick_file(const DialogRequest& request, DialogAnswer answer) override;
  void read_clipboard_text(ClipboardAnswer answer) override;

 private:
  std::mutex mu_;
  std::deque<std::optional<std::string>> open_answers_;
  std::deque<std::optional<std::string>> save_answers_;
  std::string clipboard_;
};

}  // namespace morvo
