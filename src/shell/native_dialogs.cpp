/*
 * Shows GTK native file choosers and reads the GTK clipboard, answering through callbacks that GTK
 * calls later. Each request allocates a small call record holding the caller's answer and hands it
 * to GTK as user data. The matching C callback takes ownership with a unique_ptr, calls the answer
 * and frees the record. case_insensitive_pattern turns each requested extension into a glob for
 * the dialog's filters.
 */
#include "shell/native_dialogs.h"

#include <cctype>
#include <filesystem>
#include <memory>
#include <string>

namespace morvo {

namespace {

struct DialogCall {
  GtkFileChooserNative* dialog;
  DialogAnswer answer;
};

// Any response other than accept, such as cancel or closing the dialog, answers with an empty
// optional. The unique_ptr frees the call record when this returns.
void on_response(GtkNativeDialog* dialog, gint response, gpointer data) {
  std::unique_ptr<DialogCall> call(static_cast<DialogCall*>(data));
  std::optional<std::string> picked;
  if (response == GTK_RESPONSE_ACCEPT) {
    if (char* name = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog))) {
      picked = name;
      g_free(name);
    }
  }
  g_object_unref(call->dialog);
  call->answer(std::move(picked));
}

struct ClipboardCall {
  ClipboardAnswer answer;
};

void on_clipboard_text(GtkClipboard*, const gchar* text, gpointer data) {
  std::unique_ptr<ClipboardCall> call(static_cast<ClipboardCall*>(data));
  // GTK passes null when the clipboard holds no text, and that answers as an empty string.
  call->answer(std::string(text != nullptr ? text : ""));
}

}  // namespace

// Bracketing the glob characters makes them literal: "t?t" becomes "*.[tT][?][tT]", while digits
// and dots are copied as they are.
std::string case_insensitive_pattern(std::string_view extension) {
  std::string p = "*.";
  for (char c : extension) {
    const auto u = static_cast<unsigned char>(c);
    if (std::isalpha(u)) {
      p += '[';
      p += static_cast<char>(std::tolower(u));
      p += static_cast<char>(std::toupper(u));
      p += ']';
    } else if (c == '*' || c == '?' || c == '[' || c == ']') {
      p += '[';
      p += c;
      p += ']';
    } else {
      p += c;
    }
  }
  return p;
}

void NativeDialogs::pick_file(const DialogRequest& request, DialogAnswer answer) {
  const bool save = request.kind == DialogKind::Save;
  const char* title = !request.title.empty() ? request.title.c_str() : (save ? "Save File" : "Open File");
  GtkFileChooserNative* dialog = gtk_file_chooser_native_new(
      title, parent_, save ? GTK_FILE_CHOOSER_ACTION_SAVE : GTK_FILE_CHOOSER_ACTION_OPEN,
      save ? "_Save" : "_Open", "_Cancel");
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
  gtk_file_chooser_set_select_multiple(chooser, FALSE);
  gtk_file_chooser_set_local_only(chooser, TRUE);
  if (save) gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);

  for (const auto& f : request.filters) {
    GtkFileFilter* filter = gtk_file_filter_new();
    gtk_file_filter_set_name(filter, f.name.c_str());
    for (const auto& ext : f.extensions) {
      // An extension of "*" becomes a plain match-all pattern instead of the literal "*.[*]".
      gtk_file_filter_add_pattern(filter, ext == "*" ? "*" : case_insensitive_pattern(ext).c_str());
    }
    gtk_file_chooser_add_filter(chooser, filter);  // takes the floating reference
  }

  if (!request.default_path.empty()) {
    std::filesystem::path p(request.default_path);
    std::error_code ec;
    // For a save, "/home/u/report.csv" is not a directory, so the chooser opens in "/home/u" and
    // suggests "report.csv". A relative path sets no folder, only the suggested name.
    if (p.is_absolute() && std::filesystem::is_directory(p, ec)) {
      gtk_file_chooser_set_current_folder(chooser, p.c_str());
    } else {
      if (p.has_parent_path() && p.is_absolute()) {
        gtk_file_chooser_set_current_folder(chooser, p.parent_path().c_str());
      }
      if (save && p.has_filename()) gtk_file_chooser_set_current_name(chooser, p.filename().c_str());
    }
  }

  // on_response takes ownership of this record and frees it.
  auto* call = new DialogCall{dialog, std::move(answer)};
  g_signal_connect(dialog, "response", G_CALLBACK(on_response), call);
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
}

void NativeDialogs::read_clipboard_text(ClipboardAnswer answer) {
  GtkClipboard* clipboard = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
  gtk_clipboard_request_text(clipboard, on_clipboard_text, new ClipboardCall{std::move(answer)});
}

}  // namespace morvo
