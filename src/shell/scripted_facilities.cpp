/*
 * Test double for the host: dialog answers wait in one FIFO queue per dialog kind, and the
 * clipboard is a single string, all guarded by one mutex. Both facility calls take their value
 * under the lock and answer only after releasing it.
 */
#include "shell/scripted_facilities.h"

namespace morvo {

void ScriptedFacilities::queue_dialog_answer(DialogKind kind, std::optional<std::string> path) {
  std::lock_guard lock(mu_);
  (kind == DialogKind::Open ? open_answers_ : save_answers_).push_back(std::move(path));
}

void ScriptedFacilities::set_clipboard_text(std::string text) {
  std::lock_guard lock(mu_);
  clipboard_ = std::move(text);
}

void ScriptedFacilities::pick_file(const DialogRequest& request, DialogAnswer answer) {
  // An empty outer optional means nothing was queued; an empty inner optional is a queued cancel.
  std::optional<std::optional<std::string>> next;
  {
    std::lock_guard lock(mu_);
    auto& queue = request.kind == DialogKind::Open ? open_answers_ : save_answers_;
    if (!queue.empty()) {
      next = std::move(queue.front());
      queue.pop_front();
    }
  }
  // Answered outside the lock: the answer may call back into this host.
  if (!next) return answer(make_error("no dialog answer queued"));
  answer(std::move(*next));
}

void ScriptedFacilities::read_clipboard_text(ClipboardAnswer answer) {
  std::string text;
  {
    std::lock_guard lock(mu_);
    text = clipboard_;
  }
  answer(std::move(text));
}

}  // namespace morvo
