/*
 * Runs a GTK application whose one window hosts a WebKit view that loads the UI from the custom
 * scheme and hands page requests to the core's command router. Requests arrive as script messages
 * on the GTK main thread and go to IpcRouter. Their answers, and core events from any thread,
 * become JavaScript calls appended to an outbox under a mutex, and an idle callback on the main
 * thread evaluates that outbox in the page. A generation counter, advanced whenever a new page
 * commits, lets post_script drop answers and events meant for a page that has been replaced. Other
 * origins, new windows and permission requests are refused.
 */
#include "shell/window_shell.h"

#include <glib-unix.h>
#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <string>

#include "lib/app_handle.h"
#include "lib/json.h"
#include "shell/capability_grant.h"
#include "shell/ipc_router.h"
#include "shell/native_dialogs.h"

namespace morvo {

namespace {

// Requests for this scheme are answered by on_scheme_request, and kAppOrigin's URIs use it.
constexpr const char* kScheme = "morvo";

bool is_app_uri(const char* uri) {
  if (uri == nullptr) return false;
  const size_t n = std::strlen(kAppOrigin);
  return std::strncmp(uri, kAppOrigin, n) == 0 && (uri[n] == '/' || uri[n] == '\0');
}

// Takes the variable only when it is absolute; an empty or relative value falls through to HOME,
// and without HOME the base is /tmp. For example, XDG_CACHE_HOME unset and HOME=/home/u give
// /home/u/.cache.
std::filesystem::path xdg_dir(const char* var, const char* below_home) {
  const char* v = std::getenv(var);
  if (v != nullptr && v[0] == '/') return v;
  const char* home = std::getenv("HOME");
  return std::filesystem::path(home != nullptr ? home : "/tmp") / below_home;
}

class WindowApp;

// Events from any thread, queued for the page.
class WindowEvents final : public EventSink {
 public:
  explicit WindowEvents(WindowApp& app) : app_(app) {}
  void emit(std::string_view event, const RawJson& payload) override;

 private:
  WindowApp& app_;
};

// Only GTK-thread callbacks touch window_ and view_; other threads reach the page solely through
// post_script.
class WindowApp {
 public:
  // Members initialise in declaration order, not list order: dialogs_ and files_ are declared
  // before router_, so both exist when router_ takes them.
  WindowApp(Core& core, const AppContext& ctx)
      : core_(core),
        ctx_(ctx),
        files_(application_folders(ctx.config.identifier)),
        router_(core, ctx.grant, files_, dialogs_),
        events_(*this) {}

  // Core events are routed to this window only while the main loop runs; the sink pointer is reset
  // once g_application_run returns.
  int run() {
    core_.app.events = &events_;
    GtkApplication* app = gtk_application_new(ctx_.config.identifier.c_str(), G_APPLICATION_DEFAULT_FLAGS);
    g_signal_connect(app, "activate", G_CALLBACK(on_activate), this);
    // A polite stop closes the window normally, so the web view saves its storage.
    g_unix_signal_add(SIGTERM, on_stop_signal, app);
    g_unix_signal_add(SIGINT, on_stop_signal, app);
    // A fixed one-element argv keeps GApplication from parsing the process's real command line.
    char* argv[] = {const_cast<char*>("morvo"), nullptr};
    int status = g_application_run(G_APPLICATION(app), 1, argv);
    core_.app.events = nullptr;
    return status;
  }

  // Queues script for the page loaded at `generation`; dropped when the page
  // has changed meanwhile (its pending calls died with it). Any thread.
  void post_script(uint64_t generation, std::string script) {
    // The generation check and the append share one lock with page_changed, so a stale script
    // can't slip in after the outbox has been cleared for a new page.
    std::lock_guard lock(mu_);
    if (generation != generation_.load()) return;
    // Scripts are joined with ";\n" so that one evaluate call runs a whole batch in posting order.
    outbox_ += script;
    outbox_ += ";\n";
    // Only the first post since the last flush adds an idle source; later posts just append. For
    // example, three answers in a burst cost one evaluate call.
    if (!flush_scheduled_) {
      flush_scheduled_ = true;
      g_idle_add(flush_outbox, this);
    }
  }

  uint64_t generation() const { return generation_.load(); }
  IpcRouter& router() { return router_; }

 private:
  // Runs on the main thread. The outbox is swapped out under the lock so that scripts posted
  // during evaluation start a fresh batch with their own flush. Evaluation happens outside the
  // lock, and nothing runs once destroy has nulled view_.
  static gboolean flush_outbox(gpointer data) {
    auto* self = static_cast<WindowApp*>(data);
    std::string script;
    {
      std::lock_guard lock(self->mu_);
      script.swap(self->outbox_);
      self->flush_scheduled_ = false;
    }
    if (self->view_ != nullptr && !script.empty()) {
      webkit_web_view_evaluate_javascript(self->view_, script.data(), static_cast<gssize>(script.size()),
                                          nullptr, nullptr, nullptr, nullptr, nullptr);
    }
    return G_SOURCE_REMOVE;
  }

  // A new page replaces the old one: its answers, events and listeners go.
  void page_changed() {
    std::lock_guard lock(mu_);
    ++generation_;
    outbox_.clear();
    router_.clear_listeners();
  }

  // Runs from the main loop rather than from signal context, so quitting is an ordinary
  // application shutdown.
  static gboolean on_stop_signal(gpointer app) {
    g_application_quit(G_APPLICATION(app));
    return G_SOURCE_REMOVE;
  }

  // activate can fire more than once; the existing window is raised instead of building a second
  // one.
  static void on_activate(GtkApplication* app, gpointer data) {
    auto* self = static_cast<WindowApp*>(data);
    if (self->window_ != nullptr) {
      gtk_window_present(GTK_WINDOW(self->window_));
      return;
    }
    self->build_window(app);
  }

  // The data manager, context, content manager and settings are construction properties of the
  // view, so they are built first. The view is loaded last, after every signal handler is
  // connected, so the first policy decision and load events are seen.
  void build_window(GtkApplication* app) {
    const WindowSettings& ws = ctx_.main_window();
    window_ = gtk_application_window_new(app);
    GtkWindow* win = GTK_WINDOW(window_);
    gtk_window_set_title(win, ws.title.c_str());
    gtk_window_set_default_size(win, ws.width, ws.height);
    GdkGeometry geometry{};
    geometry.min_width = ws.min_width;
    geometry.min_height = ws.min_height;
    // Only the minimum size is enforced; the default size applies just at first show.
    gtk_window_set_geometry_hints(win, nullptr, &geometry, GDK_HINT_MIN_SIZE);
    gtk_widget_set_name(window_, ws.label.c_str());
    set_icon(win);
    dialogs_.set_parent(win);

    // Storage is kept per identifier. For example, identifier "app", HOME=/home/u and no XDG
    // variables give /home/u/.local/share/app/webview.
    const std::string id = ctx_.config.identifier;
    const auto data_dir = xdg_dir("XDG_DATA_HOME", ".local/share") / id / "webview";
    const auto cache_dir = xdg_dir("XDG_CACHE_HOME", ".cache") / id / "webview";
    WebKitWebsiteDataManager* data = webkit_website_data_manager_new(
        "base-data-directory", data_dir.c_str(), "base-cache-directory", cache_dir.c_str(), nullptr);
    WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(data);
    g_object_unref(data);
    webkit_web_context_set_cache_model(context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
    webkit_web_context_register_uri_scheme(context, kScheme, on_scheme_request, this, nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
    webkit_security_manager_register_uri_scheme_as_secure(security, kScheme);
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kScheme);

    WebKitUserContentManager* content = webkit_user_content_manager_new();
    // The detailed signal name must match the handler name registered on the next line, or
    // messages are never delivered.
    g_signal_connect(content, "script-message-received::morvo", G_CALLBACK(on_script_message), this);
    webkit_user_content_manager_register_script_message_handler(content, "morvo");

    WebKitSettings* settings = webkit_settings_new();
    const char* devtools = std::getenv("MORVO_DEVTOOLS");
    // Developer tools are on only when MORVO_DEVTOOLS starts with '1': "1" enables them, "true"
    // does not.
    webkit_settings_set_enable_developer_extras(settings, devtools != nullptr && devtools[0] == '1');
    webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
    webkit_settings_set_allow_file_access_from_file_urls(settings, FALSE);
    webkit_settings_set_allow_universal_access_from_file_urls(settings, FALSE);
    webkit_settings_set_enable_back_forward_navigation_gestures(settings, FALSE);

    // Created with g_object_new so that the context, content manager and settings are set at
    // construction; the local references are released right after.
    view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager",
                                         content, "settings", settings, nullptr));
    g_object_unref(context);
    g_object_unref(content);
    g_object_unref(settings);

    g_signal_connect(view_, "decide-policy", G_CALLBACK(on_decide_policy), this);
    g_signal_connect(view_, "create", G_CALLBACK(on_create), this);
    g_signal_connect(view_, "permission-request", G_CALLBACK(on_permission_request), this);
    g_signal_connect(view_, "load-changed", G_CALLBACK(on_load_changed), this);
    g_signal_connect(view_, "web-process-terminated", G_CALLBACK(on_web_process_terminated), this);
    // destroy nulls view_ and window_, which flush_outbox and on_script_message check before
    // touching the view.
    g_signal_connect(window_, "destroy", G_CALLBACK(on_destroy), this);

    gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
    const std::string start = std::string(kAppOrigin) + "/" + ws.url;
    webkit_web_view_load_uri(view_, start.c_str());
    gtk_widget_show_all(window_);
    gtk_widget_grab_focus(GTK_WIDGET(view_));
  }

  // The bytes are wrapped without copying, so the icon data in ctx_ must stay alive as long as the
  // pixbuf does.
  void set_icon(GtkWindow* win) {
    std::string_view rgba = ctx_.window_icon_rgba;
    GBytes* bytes = g_bytes_new_static(rgba.data(), rgba.size());
    // The data is read as 32x32 RGBA with alpha, 8 bits per channel and a rowstride of 32*4 = 128,
    // so it must hold 4096 bytes.
    GdkPixbuf* icon = gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, 32, 32, 32 * 4);
    g_bytes_unref(bytes);
    gtk_window_set_icon(win, icon);
    gtk_window_set_default_icon(icon);
    g_object_unref(icon);
  }

  static void on_destroy(GtkWidget*, gpointer data) {
    auto* self = static_cast<WindowApp*>(data);
    self->view_ = nullptr;
    self->window_ = nullptr;
  }

  // Requests under any other host fail as not found. The path (null counts as empty) goes to the
  // asset provider, whose result is served with status 200, its content type and fixed security
  // and caching headers.
  static void on_scheme_request(WebKitURISchemeRequest* request, gpointer data) {
    auto* self = static_cast<WindowApp*>(data);
    const char* uri = webkit_uri_scheme_request_get_uri(request);
    auto fail = [&](const std::string& text) {
      GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, text.c_str());
      webkit_uri_scheme_request_finish_error(request, error);
      g_error_free(error);
    };
    if (!is_app_uri(uri)) return fail("unknown origin");
    const char* path = webkit_uri_scheme_request_get_path(request);
    auto asset = self->ctx_.assets->fetch(path != nullptr ? path : "");
    if (!asset.ok()) return fail(asset.error_text());

    // The asset bytes move into a heap string that the GBytes owns, and the free function deletes
    // it when the last reference drops, so the stream may outlive this call without a copy.
    auto* owned = new std::string(std::move(asset->bytes));
    GBytes* bytes = g_bytes_new_with_free_func(owned->data(), owned->size(),
                                               [](gpointer p) { delete static_cast<std::string*>(p); }, owned);
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    WebKitURISchemeResponse* response =
        webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(bytes)));
    webkit_uri_scheme_response_set_status(response, 200, "OK");
    webkit_uri_scheme_response_set_content_type(response, asset->content_type.c_str());
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "Content-Type", asset->content_type.c_str());
    soup_message_headers_append(headers, "Content-Security-Policy",
                                self->ctx_.assets->content_security_policy().c_str());
    soup_message_headers_append(headers, "X-Content-Type-Options", "nosniff");
    // no-store makes every load fetch again from the provider.
    soup_message_headers_append(headers, "Cache-Control", "no-store");
    webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
    g_bytes_unref(bytes);
  }

  // Accepts only a string message from a page currently at the app origin, parsed as
  // {"id":<integer>,"cmd":<string>,"args":?}. Anything else is dropped without an answer, so the
  // page's call is never settled.
  static void on_script_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) {
    auto* self = static_cast<WindowApp*>(data);
    if (self->view_ == nullptr || !is_app_uri(webkit_web_view_get_uri(self->view_))) return;
    JSCValue* value = webkit_javascript_result_get_js_value(result);
    if (!jsc_value_is_string(value)) return;
    char* text = jsc_value_to_string(value);
    // With exceptions disabled, malformed text yields a discarded value instead of throwing.
    Json request = Json::parse(text, nullptr, /*allow_exceptions=*/false);
    g_free(text);
    if (request.is_discarded() || !request.is_object() || !request.contains("id") ||
        !request["id"].is_number_integer() || !request.contains("cmd") || !request["cmd"].is_string()) {
      return;  // not a request from the bridge
    }
    // The id is re-serialised compactly and spliced in as a number literal. For example, id 7 with
    // a success posts answer(7,true,<answer text as a JSON string>).
    const std::string id = dump_compact(request["id"]);
    const std::string name = request["cmd"].get<std::string>();
    Json args = request.contains("args") ? std::move(request["args"]) : Json::object();
    // The generation is captured now, so an answer that arrives after a navigation is dropped by
    // post_script.
    const uint64_t generation = self->generation();
    // May run on any thread: it only builds a string and hands it to post_script.
    Responder respond = [self, generation, id](Result<RawJson> answer) {
      std::string js = "window.__morvoIpc&&window.__morvoIpc.answer(" + id + ",";
      js += answer.ok() ? "true," : "false,";
      append_json_string(js, answer.ok() ? answer.value().text : answer.error_text());
      js += ")";
      self->post_script(generation, std::move(js));
    };
    self->router_.invoke(CallerContext{true, self->ctx_.main_window().label}, name, std::move(args),
                         std::move(respond));
  }

  // Navigations go ahead only to app URIs, so a link to another origin does nothing. New-window
  // requests are ignored. Other decision types return FALSE and get WebKit's default handling.
  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                   WebKitPolicyDecisionType type, gpointer) {
    switch (type) {
      case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION: {
        WebKitNavigationAction* action =
            webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
        const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
        if (is_app_uri(uri)) {
          webkit_policy_decision_use(decision);
        } else {
          webkit_policy_decision_ignore(decision);
        }
        return TRUE;
      }
      case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION:
        webkit_policy_decision_ignore(decision);
        return TRUE;
      default:
        return FALSE;
    }
  }

  // Returning null creates no view for window.open or similar requests.
  static GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer) { return nullptr; }

  static gboolean on_permission_request(WebKitWebView*, WebKitPermissionRequest* request, gpointer) {
    webkit_permission_request_deny(request);
    return TRUE;
  }

  // The probe runs at most once per process, after the first finished load, even if the page later
  // reloads.
  static void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
    auto* self = static_cast<WindowApp*>(data);
    if (event == WEBKIT_LOAD_COMMITTED) self->page_changed();
    if (event == WEBKIT_LOAD_FINISHED && !self->probed_) {
      self->probed_ = true;
      // The variable's text is used as an async function body; an empty value runs nothing.
      if (const char* probe = std::getenv("MORVO_WINDOW_PROBE"); probe != nullptr && probe[0] != '\0') {
        webkit_web_view_call_async_javascript_function(view, probe, -1, nullptr, nullptr, nullptr, nullptr,
                                                       on_probe_done, nullptr);
      }
    }
  }

  static void on_probe_done(GObject* source, GAsyncResult* result, gpointer) {
    GError* error = nullptr;
    JSCValue* value =
        webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &error);
    if (value == nullptr) {
      std::printf("probe error: %s\n", error != nullptr ? error->message : "unknown");
      if (error != nullptr) g_error_free(error);
    } else {
      char* json = jsc_value_to_json(value, 0);
      std::printf("probe: %s\n", json != nullptr ? json : "undefined");
      g_free(json);
      g_object_unref(value);
    }
    // Flushing lets a process reading the pipe see the line at once.
    std::fflush(stdout);
  }

  static void on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason, gpointer) {
    // The page died with its state; start it afresh rather than leave a blank window.
    webkit_web_view_reload(view);
  }

  Core& core_;
  // Held by reference; the scheme handler, set_icon and on_script_message read it while the loop
  // runs.
  const AppContext& ctx_;
  NativeDialogs dialogs_;
  FileAccessScope files_;
  IpcRouter router_;
  WindowEvents events_;

  // Null until the first activate, and again after destroy.
  GtkWidget* window_ = nullptr;
  WebKitWebView* view_ = nullptr;
  bool probed_ = false;

  // Guards outbox_ and flush_scheduled_, and pairs each generation check with its append.
  // generation_ is atomic so that generation() can be read without the lock.
  std::mutex mu_;
  std::atomic<uint64_t> generation_{0};
  std::string outbox_;
  // True while an idle flush is pending, so posts don't pile up idle sources.
  bool flush_scheduled_ = false;
};

// Events with no page listener are dropped before any string is built. The current generation is
// read and then checked again under the lock, so an event that races a page change is dropped.
void WindowEvents::emit(std::string_view event, const RawJson& payload) {
  if (!app_.router().has_listener(event)) return;
  std::string js = "window.__morvoIpc&&window.__morvoIpc.event(";
  append_json_string(js, event);
  js += ",";
  append_json_string(js, payload.text);
  js += ")";
  app_.post_script(app_.generation(), std::move(js));
}

}  // namespace

int run_window(Core& core, const AppContext& context) {
  // Lives for the process: worker threads may still answer after the window closed.
  auto* app = new WindowApp(core, context);
  // Blocks until the application quits and returns g_application_run's status.
  return app->run();
}

}  // namespace morvo
