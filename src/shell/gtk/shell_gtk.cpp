// The Linux backend of the shell: GTK 3 and WebKitGTK 4.1.
//
// Like the Cocoa and WebView2 backends, it decides nothing that can be decided without
// GTK: what the app scheme answers (header fields included), which navigations stay, which
// links leave and whose calls count come from shell/app_scheme.h, the calls themselves
// from shell/router.h. This file only maps them onto GTK and WebKit, so the Linux suites
// exercise the rules that ship on the Mac.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "shell/app_scheme.h"
#include "shell/router.h"
#include "shell/shell.h"

namespace tessary::shell {
namespace {

constexpr const char* kHandlerName = "tessary";

std::string_view or_empty(const char* text) { return text != nullptr ? std::string_view(text) : std::string_view(); }

// The length of a script string in UTF-16 units, read without converting the string.
double script_string_length(JSCValue* value) {
  JSCContext* context = jsc_value_get_context(value);
  JSCValue* length_of = jsc_context_evaluate(context, "(function (s) { return s.length; })", -1);
  JSCValue* length = jsc_value_function_call(length_of, JSC_TYPE_VALUE, value, G_TYPE_NONE);
  const double n = length != nullptr && jsc_value_is_number(length) ? jsc_value_to_double(length) : 0;
  if (length != nullptr) g_object_unref(length);
  g_object_unref(length_of);
  return n;
}

// Runs a std::function once on the main loop.
gboolean run_task(gpointer data) {
  (*static_cast<std::function<void()>*>(data))();
  return G_SOURCE_REMOVE;
}
void delete_task(gpointer data) { delete static_cast<std::function<void()>*>(data); }

// For tests and benchmarks: with TESSARY_LOOP_PROBE naming a file, every pause of the main
// loop longer than 20 ms is appended to it as "<end> <length>" in microseconds of the
// monotonic clock, so a test can read how long the window stopped answering, and when.
void start_loop_probe() {
  const char* path = g_getenv("TESSARY_LOOP_PROBE");
  if (path == nullptr || *path == '\0') return;
  struct Probe {
    std::string path;
    gint64 last;
  };
  g_timeout_add_full(G_PRIORITY_DEFAULT, 2,
                     [](gpointer data) -> gboolean {
                       auto* probe = static_cast<Probe*>(data);
                       const gint64 now = g_get_monotonic_time();
                       if (now - probe->last > 20000) {
                         if (std::FILE* f = std::fopen(probe->path.c_str(), "a")) {
                           std::fprintf(f, "%lld %lld\n", static_cast<long long>(now),
                                        static_cast<long long>(now - probe->last));
                           std::fclose(f);
                         }
                       }
                       probe->last = now;
                       return G_SOURCE_CONTINUE;
                     },
                     new Probe{path, g_get_monotonic_time()}, [](gpointer data) { delete static_cast<Probe*>(data); });
}

// ---- WebKit and GTK set up for one local page painted in software ----
// WebKit paints this window in software (hardware acceleration never: the same look for
// ~66 MB less), so the UI process has no use for OpenGL. Yet GDK probes GLX when it opens
// an X display, and WebKit's web context opens an EGL display; either one loads the GL
// driver (Mesa's brings LLVM): ~25 MB of the UI process's memory and part of its start-up.
// Both are kept from finding a driver while they look; the variables that do it are set
// only for that moment (and never over a value the user set), so the web process, which
// needs EGL, and every program the app starts see the environment as it was.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value) : name_(name), set_(g_getenv(name) == nullptr) {
    if (set_) g_setenv(name, value, TRUE);
  }
  ~ScopedEnv() {
    if (set_) g_unsetenv(name_);
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  const char* name_;
  bool set_;
};

bool init_gtk_without_gl(int* argc, char*** argv) {
  const ScopedEnv no_gdk_gl("GDK_GL", "disable");
  return gtk_init_check(argc, argv) != FALSE;
}

// The web context: nothing kept between runs, caches sized for one document that never
// navigates. On X11 the UI process opens no EGL display (libglvnd finds no vendor).
WebKitWebContext* create_single_page_context() {
  WebKitWebContext* context = nullptr;
  // By type name: the X11 header would bring X's macros (Status, ...) into this file.
  GdkDisplay* display = gdk_display_get_default();
  if (display != nullptr && std::strcmp(G_OBJECT_TYPE_NAME(display), "GdkX11Display") == 0) {
    const ScopedEnv no_egl_vendor("__EGL_VENDOR_LIBRARY_FILENAMES", "/dev/null");
    context = webkit_web_context_new_ephemeral();
  } else {
    context = webkit_web_context_new_ephemeral();
  }
  webkit_web_context_set_cache_model(context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  return context;
}

WebKitSettings* create_single_page_settings() {
  WebKitSettings* settings = webkit_settings_new();
  webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  webkit_settings_set_enable_page_cache(settings, FALSE);
  return settings;
}

class GtkShell final : public Shell {
 public:
  explicit GtkShell(ShellOptions options) : options_(std::move(options)) {}

  ~GtkShell() override {
    if (last_press_ != nullptr) gdk_event_free(last_press_);
  }

  void post(std::function<void()> task) override {
    g_idle_add_full(G_PRIORITY_DEFAULT, run_task, new std::function<void()>(std::move(task)), delete_task);
  }

  void evaluate(std::string script) override {
    if (view_ == nullptr) return;
    webkit_web_view_evaluate_javascript(view_, script.data(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                        nullptr, nullptr, nullptr);
  }

  Status open(MessageReceiver receiver) override;

  int run() override {
    start_loop_probe();
    gtk_main();
    return 0;
  }

  Status minimize() override {
    if (window_ == nullptr) return make_error("window not found");
    gtk_window_iconify(GTK_WINDOW(window_));
    return {};
  }

  Status close() override {
    // After the current answer has gone out.
    post([this] {
      if (window_ != nullptr) gtk_widget_destroy(window_);
    });
    return {};
  }

  Status start_dragging() override {
    if (window_ == nullptr) return make_error("window not found");
    // The press that started the drag must still be held; a quick click has nothing to move.
    if (last_press_ == nullptr || !button_held_) return {};
    const GdkEventButton& press = last_press_->button;
    gtk_window_begin_move_drag(GTK_WINDOW(window_), static_cast<gint>(press.button), static_cast<gint>(press.x_root),
                               static_cast<gint>(press.y_root), press.time);
    return {};
  }

  Status toggle_maximize() override {
    if (window_ == nullptr) return make_error("window not found");
    if (!gtk_window_get_resizable(GTK_WINDOW(window_))) return {};
    if (gtk_window_is_maximized(GTK_WINDOW(window_))) {
      gtk_window_unmaximize(GTK_WINDOW(window_));
    } else {
      gtk_window_maximize(GTK_WINDOW(window_));
    }
    return {};
  }

  Status set_focus() override {
    if (window_ == nullptr) return make_error("window not found");
    gtk_window_present(GTK_WINDOW(window_));
    return {};
  }

  bool is_maximized() override { return window_ != nullptr && gtk_window_is_maximized(GTK_WINDOW(window_)) != FALSE; }

 private:
  static void on_scheme_request(WebKitURISchemeRequest* request, gpointer self);
  static gboolean on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                             gpointer self);
  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                   gpointer self);
  static gboolean on_context_menu(WebKitWebView*, WebKitContextMenu* menu, GdkEvent*, WebKitHitTestResult*,
                                  gpointer);
  static gboolean on_button_press(GtkWidget*, GdkEventButton* event, gpointer self);
  static gboolean on_button_release(GtkWidget*, GdkEventButton* event, gpointer self);
  static void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer self);

  bool navigate(const char* uri, bool new_context);

  ShellOptions options_;
  MessageReceiver receiver_;
  GtkWidget* window_ = nullptr;
  WebKitWebView* view_ = nullptr;
  WebKitWebContext* context_ = nullptr;
  GdkEvent* last_press_ = nullptr;
  bool button_held_ = false;
};

void GtkShell::on_scheme_request(WebKitURISchemeRequest* request, gpointer self_ptr) {
  auto* self = static_cast<GtkShell*>(self_ptr);
  // The whole URL as written: the lookup percent-decodes its path exactly once.
  Result<ServedFile> file = serve_app_url(self->options_.assets, or_empty(webkit_uri_scheme_request_get_uri(request)));
  if (!file.ok()) {
    GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, file.error().message.c_str());
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  auto* served = new ServedFile(std::move(file).value());
  GBytes* bytes = g_bytes_new_with_free_func(served->body.data(), served->body.size(),
                                             [](gpointer p) { delete static_cast<ServedFile*>(p); }, served);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(bytes)));
  webkit_uri_scheme_response_set_content_type(response, served->media_type.c_str());
  // Once header fields are set WebKit takes the type from them alone; the shared ones
  // carry it.
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  for (const HeaderField& field : served->headers) {
    soup_message_headers_append(headers, field.name.c_str(), field.value.c_str());
  }
  webkit_uri_scheme_response_set_http_headers(response, headers);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

gboolean GtkShell::on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                              gpointer self_ptr) {
  auto* self = static_cast<GtkShell*>(self_ptr);
  // Calls are taken only from the app's own page.
  if (!jsc_value_is_string(value) || !is_app_url(or_empty(webkit_web_view_get_uri(self->view_)))) {
    webkit_script_message_reply_return_error_message(reply, "invalid call");
    return TRUE;
  }
  // Too long in UTF-16 units is too long in UTF-8 bytes: refused before it is copied.
  if (script_string_length(value) > MAX_MESSAGE_BYTES) {
    // The router's answer to such a message, given here already.
    const Reply refused = reject("invalid call");
    JSCValue* answer = jsc_value_new_string(jsc_value_get_context(value), ("0" + refused.json).c_str());
    webkit_script_message_reply_return_value(reply, answer);
    g_object_unref(answer);
    return TRUE;
  }
  // One copy of the message (the script string as UTF-8), read in place. The router
  // checks its size and token before it builds anything from it.
  GBytes* bytes = jsc_value_to_string_as_bytes(value);
  gsize size = 0;
  const auto* data = bytes != nullptr ? static_cast<const char*>(g_bytes_get_data(bytes, &size)) : nullptr;
  const std::string_view message(data != nullptr ? data : "", data != nullptr ? size : 0);

  webkit_script_message_reply_ref(reply);
  JSCContext* js = JSC_CONTEXT(g_object_ref(jsc_value_get_context(value)));
  // The answer may come from any thread; the reply is made on the main thread.
  auto respond = [self, reply, js](Reply answer) {
    auto send = [reply, js, answer = std::move(answer)] {
      const std::string text = (answer.ok ? "1" : "0") + answer.json;
      JSCValue* result = jsc_value_new_string(js, text.c_str());
      webkit_script_message_reply_return_value(reply, result);
      g_object_unref(result);
      webkit_script_message_reply_unref(reply);
      g_object_unref(js);
    };
    if (g_main_context_is_owner(g_main_context_default())) {
      send();  // answered on the main thread already: no extra loop iteration
    } else {
      self->post(std::move(send));
    }
  };
  self->receiver_(message, std::move(respond));
  if (bytes != nullptr) g_bytes_unref(bytes);
  return TRUE;
}

// True when the navigation may go on in the window.
bool GtkShell::navigate(const char* uri, bool new_context) {
  switch (decide_navigation(or_empty(uri), new_context)) {
    case Navigation::allow:
      return true;
    case Navigation::open_external: {
      GError* error = nullptr;
      if (!gtk_show_uri_on_window(GTK_WINDOW(window_), uri, GDK_CURRENT_TIME, &error)) {
        std::fprintf(stderr, "opening a link failed: %s\n", error != nullptr ? error->message : "unknown error");
        g_clear_error(&error);
      }
      return false;
    }
    case Navigation::refuse:
      return false;
  }
  return false;
}

gboolean GtkShell::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                    gpointer self_ptr) {
  auto* self = static_cast<GtkShell*>(self_ptr);
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
    // Only the main frame loads documents (responses are decided for documents, never for
    // a document's subresources). The script-message handler cannot tell which frame
    // posted a call, so no other frame may hold a page that could post one: not the app's
    // own page in a sandboxed frame, not anything else.
    if (!webkit_response_policy_decision_is_main_frame_main_resource(WEBKIT_RESPONSE_POLICY_DECISION(decision))) {
      webkit_policy_decision_ignore(decision);
      return TRUE;
    }
    return FALSE;
  }
  WebKitNavigationAction* action =
      webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  // A new window is never opened: web and mail links go to the system's handler. The
  // window itself never leaves the app's own origin.
  if (!self->navigate(uri, type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION)) {
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  return FALSE;
}

gboolean GtkShell::on_context_menu(WebKitWebView*, WebKitContextMenu* menu, GdkEvent*, WebKitHitTestResult*,
                                   gpointer) {
  // Keep only editing items: no reload, navigation, inspector or link items.
  GList* items = g_list_copy(webkit_context_menu_get_items(menu));
  for (GList* l = items; l != nullptr; l = l->next) {
    auto* item = static_cast<WebKitContextMenuItem*>(l->data);
    switch (webkit_context_menu_item_get_stock_action(item)) {
      case WEBKIT_CONTEXT_MENU_ACTION_CUT:
      case WEBKIT_CONTEXT_MENU_ACTION_COPY:
      case WEBKIT_CONTEXT_MENU_ACTION_PASTE:
      case WEBKIT_CONTEXT_MENU_ACTION_PASTE_AS_PLAIN_TEXT:
      case WEBKIT_CONTEXT_MENU_ACTION_DELETE:
      case WEBKIT_CONTEXT_MENU_ACTION_SELECT_ALL:
      case WEBKIT_CONTEXT_MENU_ACTION_SPELLING_GUESS:
      case WEBKIT_CONTEXT_MENU_ACTION_NO_GUESSES_FOUND:
      case WEBKIT_CONTEXT_MENU_ACTION_IGNORE_SPELLING:
      case WEBKIT_CONTEXT_MENU_ACTION_LEARN_SPELLING:
        break;
      default:
        webkit_context_menu_remove(menu, item);
    }
  }
  g_list_free(items);
  return webkit_context_menu_get_n_items(menu) == 0 ? TRUE : FALSE;
}

gboolean GtkShell::on_button_press(GtkWidget*, GdkEventButton* event, gpointer self_ptr) {
  auto* self = static_cast<GtkShell*>(self_ptr);
  if (self->last_press_ != nullptr) gdk_event_free(self->last_press_);
  self->last_press_ = gdk_event_copy(reinterpret_cast<GdkEvent*>(event));
  self->button_held_ = true;
  return FALSE;  // WebKit still gets the press
}

gboolean GtkShell::on_button_release(GtkWidget*, GdkEventButton*, gpointer self_ptr) {
  static_cast<GtkShell*>(self_ptr)->button_held_ = false;
  return FALSE;
}

void GtkShell::on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer self_ptr) {
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, "tessary-installer");
  webkit_application_info_set_version(info, 1, 0, 0);
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  // The session drives the app's own view; it never opens another.
  g_signal_connect(session, "create-web-view",
                   G_CALLBACK(+[](WebKitAutomationSession*, gpointer self) -> WebKitWebView* {
                     return static_cast<GtkShell*>(self)->view_;
                   }),
                   self_ptr);
}

Status GtkShell::open(MessageReceiver receiver) {
  receiver_ = std::move(receiver);

  // Nothing of the page (cache, storage, cookies) is kept between runs.
  context_ = create_single_page_context();
  webkit_web_context_register_uri_scheme(context_, std::string(APP_SCHEME).c_str(), on_scheme_request, this, nullptr);
  if (options_.automation) {
    webkit_web_context_set_automation_allowed(context_, TRUE);
    g_signal_connect(context_, "automation-started", G_CALLBACK(on_automation_started), this);
  }

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  const std::string injected = bridge_injection(options_.bridge_script, options_, true);
  WebKitUserScript* script =
      webkit_user_script_new(injected.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, script);
  webkit_user_script_unref(script);
  webkit_user_content_manager_register_script_message_handler_with_reply(content, kHandlerName, nullptr);
  g_signal_connect(content, "script-message-with-reply-received::tessary", G_CALLBACK(on_message), this);

  WebKitSettings* settings = create_single_page_settings();

  view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context_, "user-content-manager", content,
                                       "settings", settings, "is-controlled-by-automation",
                                       options_.automation ? TRUE : FALSE, nullptr));
  g_object_unref(settings);
  g_object_unref(content);

  g_signal_connect(view_, "decide-policy", G_CALLBACK(on_decide_policy), this);
  g_signal_connect(view_, "context-menu", G_CALLBACK(on_context_menu), this);
  g_signal_connect(view_, "create", G_CALLBACK(+[](WebKitWebView*, WebKitNavigationAction*, gpointer) -> GtkWidget* {
                     return nullptr;
                   }),
                   nullptr);
  g_signal_connect(view_, "button-press-event", G_CALLBACK(on_button_press), this);
  g_signal_connect(view_, "button-release-event", G_CALLBACK(on_button_release), this);
  // A WebDriver ends its session by closing the view.
  g_signal_connect(view_, "close", G_CALLBACK(+[](WebKitWebView*, gpointer self) {
                     const Status closed = static_cast<GtkShell*>(self)->close();
                     static_cast<void>(closed);
                   }),
                   this);

  const WindowSettings& w = options_.window;
  window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window_), w.title.c_str());
  gtk_window_set_decorated(GTK_WINDOW(window_), w.decorated ? TRUE : FALSE);
  gtk_window_set_default_size(GTK_WINDOW(window_), w.width, w.height);
  gtk_widget_set_size_request(GTK_WIDGET(view_), w.width, w.height);
  gtk_window_set_resizable(GTK_WINDOW(window_), w.resizable ? TRUE : FALSE);
  if (w.centered) gtk_window_set_position(GTK_WINDOW(window_), GTK_WIN_POS_CENTER);
  gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
  g_signal_connect(window_, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer self) {
                     auto* shell = static_cast<GtkShell*>(self);
                     shell->window_ = nullptr;
                     shell->view_ = nullptr;
                     gtk_main_quit();
                   }),
                   this);

  webkit_web_view_load_uri(view_, w.start_url.c_str());
  gtk_widget_show_all(window_);
  gtk_widget_grab_focus(GTK_WIDGET(view_));
  return {};
}

}  // namespace

Result<std::unique_ptr<Shell>> create_shell(ShellOptions options) {
  if (!init_gtk_without_gl(options.argc, options.argv)) {
    const char* display = g_getenv("DISPLAY");
    return make_error(std::string("cannot open display") + (display != nullptr ? std::string(" ") + display : ""));
  }
  g_set_prgname("tessary-installer");
  g_set_application_name("Tessary Installer");
  return std::unique_ptr<Shell>(std::make_unique<GtkShell>(std::move(options)));
}

}  // namespace tessary::shell
