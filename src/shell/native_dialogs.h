// NativeDialogs: the window's FacilityHost. File dialogs are GTK native file
// choosers, modal over the main window; the clipboard is GTK's. Must be used
// on the GTK main thread; answers arrive there too.
#pragma once

#include <gtk/gtk.h>

#include "shell/facility_host.h"

namespace morvo {

class NativeDialogs final : public FacilityHost {
 public:
  // `parent` (may be null until the window exists) is the dialogs' owner.
  void set_parent(GtkWindow* parent) { parent_ = parent; }

  void pick_file(const DialogRequest& request, DialogAnswer answer) override;
  void read_clipboard_text(ClipboardAnswer answer) override;

 private:
  GtkWindow* parent_ = nullptr;
};

// "*.csv" matching any letter case ("*.[cC][sS][vV]"): GTK patterns are case-sensitive.
std::string case_insensitive_pattern(std::string_view extension);

}  // namespace morvo
