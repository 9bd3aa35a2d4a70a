// The GTK side of the shell: the application, its one window and web view,
// the page's URI scheme, the bridge's message handlers and the quit path.
//
// Threads: everything here runs on the main (GTK) thread except the bridge
// worker pool, which only runs ShellOptions::on_call, and the startup thread,
// which only runs ShellOptions::on_startup. Both come back through
// RunOnMain(), the one way onto the main thread.
#include <glib-unix.h>
#include <gtk/gtk.h>
#include <signal.h>
#include <webkit/webkit.h>

#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "shell/instance_lock.h"
#include "shell/page_assets.h"
#include "shell/shell.h"
#include "shell/shell_testing.h"

namespace jotwick::shell {
namespace {

constexpr char kCallHandler[] = "jotwickCall";
constexpr char kWindowHandler[] = "jotwickWindow";
constexpr int kBridgeWorkers = 8;

// Runs `fn` on the main thread, always queued behind what is pending, from
// any thread. (Not g_main_context_invoke: from a worker that one may run
// `fn` right there whenever it can acquire the idle main context.)
void RunOnMain(std::function<void()> fn) {
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer p) -> gboolean {
        (*static_cast<std::function<void()>*>(p))();
        return G_SOURCE_REMOVE;
      },
      new std::function<void()>(std::move(fn)),
      [](gpointer p) { delete static_cast<std::function<void()>*>(p); });
}

// The state of one Run. Constant after Run sets them up: options, app, pool,
// signal_sources. Everything else is touched on the main thread only.
struct Host {
  const ShellOptions* options = nullptr;
  GtkApplication* app = nullptr;
  GThreadPool* pool = nullptr;
  std::vector<guint> signal_sources;
  std::optional<InstanceLock> lock;

  GtkWindow* window = nullptr;  // null before activation and once closed
  WebKitWebView* view = nullptr;  // owned by window
  bool quitting = false;
  bool started = false;  // on_startup was handed to startup_thread
  std::thread startup_thread;
  bool probe_ran = false;
  int page_restarts = 0;  // reloads after the web process ended

  // The last primary-button press, which a drag from the page continues.
  GdkDevice* press_device = nullptr;  // not owned; lives as long as the display
  guint press_button = 0;
  double press_x = 0, press_y = 0;
  guint32 press_time = 0;
};

Host* g_running = nullptr;  // the Host of the Run in progress; main thread only

struct Probe {
  std::string body;
  std::function<void(std::string)> done;
};
Probe& TestProbe() {
  static Probe probe;
  return probe;
}
WebTuningForTesting& Tuning() {
  static WebTuningForTesting tuning;
  return tuning;
}

// Events go to the page as data: the name and the JSON text are arguments
// of a fixed function, which parses the text, so no event can run code.
void DeliverEvent(const std::string& name, const std::string& json) {
  Host* host = g_running;
  if (!host || !host->view || host->quitting) return;
  gchar* valid = g_utf8_make_valid(json.data(), static_cast<gssize>(json.size()));
  GVariantDict args;
  g_variant_dict_init(&args, nullptr);
  g_variant_dict_insert(&args, "name", "s", name.c_str());
  g_variant_dict_insert(&args, "json", "s", valid);
  g_free(valid);
  static constexpr char kDeliver[] =
      "if (typeof window.__jotwickDeliver === 'function') window.__jotwickDeliver(name, json);";
  webkit_web_view_call_async_javascript_function(host->view, kDeliver, -1,
                                                 g_variant_dict_end(&args), nullptr, nullptr,
                                                 nullptr, nullptr, nullptr);
}

// The shell context the service keeps. It outlives every Run (a share in
// flight may still emit as the process ends), so it is never destroyed;
// events that arrive without a page are dropped.
class PageEvents final : public gui::EventSink {
 public:
  void Emit(std::string_view name, std::string json) override {
    RunOnMain([name = std::string(name), json = std::move(json)] { DeliverEvent(name, json); });
  }
};
gui::EventSink* Events() {
  static PageEvents* events = new PageEvents();  // intentionally never freed
  return events;
}

// ---- quitting -------------------------------------------------------------

// Every way out (page, signal, window manager, `quit` action) ends here. The
// window disappears at once; the loop ends on the next turn, so no handler
// that led here still runs on a destroyed view.
void Quit(Host* host) {
  if (host->quitting) return;
  host->quitting = true;
  if (host->window) gtk_widget_set_visible(GTK_WIDGET(host->window), FALSE);
  GApplication* app = G_APPLICATION(host->app);
  RunOnMain([app] { g_application_quit(app); });
}

gboolean OnQuitSignal(gpointer data) {
  Quit(static_cast<Host*>(data));
  return G_SOURCE_CONTINUE;
}

gboolean OnCloseRequest(GtkWindow*, gpointer data) {
  Quit(static_cast<Host*>(data));
  return TRUE;  // Quit closes it, in order
}

// ---- the page's scheme ------------------------------------------------------

void OnSchemeRequest(WebKitURISchemeRequest* request, gpointer) {
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  const char* path = webkit_uri_scheme_request_get_path(request);
  std::string origin = std::string(kOrigin) + "/";
  GBytes* bytes = nullptr;
  std::string_view type;
  if (g_str_has_prefix(uri, origin.c_str()) && path) bytes = LookupPageAsset(path, &type);
  if (!bytes) {
    GError* error = g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "%s: not found", uri);
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(bytes)));
  webkit_uri_scheme_response_set_status(response, 200, nullptr);
  const std::string mime(type);
  webkit_uri_scheme_response_set_content_type(response, mime.c_str());
  // The header list replaces the response's headers, type included, so the
  // type is repeated here; with nosniff a missing type would block scripts.
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", mime.c_str());
  soup_message_headers_append(headers, "Content-Security-Policy", kContentSecurityPolicy);
  soup_message_headers_append(headers, "X-Content-Type-Options", "nosniff");
  webkit_uri_scheme_response_set_http_headers(response, headers);  // takes ownership
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

bool IsOwnUri(const char* uri) {
  std::string origin = std::string(kOrigin) + "/";
  return uri && g_str_has_prefix(uri, origin.c_str());
}

gboolean OnDecidePolicy(WebKitWebView*, WebKitPolicyDecision* decision,
                        WebKitPolicyDecisionType type, gpointer) {
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
  WebKitNavigationAction* action =
      webkit_navigation_policy_decision_get_navigation_action(
          WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && IsOwnUri(uri)) {
    webkit_policy_decision_use(decision);
  } else {
    webkit_policy_decision_ignore(decision);  // other sites and new windows
  }
  return TRUE;
}

gboolean OnContextMenu(WebKitWebView*, WebKitContextMenu*, WebKitHitTestResult*, gpointer) {
  return TRUE;  // no default context menu
}

// ---- bridge calls -----------------------------------------------------------

// One call in flight. Made and destroyed on the main thread; the worker
// reads method and args and writes result.
struct Call {
  std::string method;
  std::string args;
  gui::CallResult result;
  WebKitScriptMessageReply* reply = nullptr;  // owned reference
  JSCContext* js = nullptr;                   // owned reference
  ~Call() {
    webkit_script_message_reply_unref(reply);
    g_object_unref(js);
  }
};

std::string PropertyText(JSCValue* object, const char* name) {
  JSCValue* v = jsc_value_object_get_property(object, name);
  std::string out;
  if (jsc_value_is_string(v)) {
    char* s = jsc_value_to_string(v);
    out = s;
    g_free(s);
  }
  g_object_unref(v);
  return out;
}

void AnswerCall(Host* host, std::unique_ptr<Call> call) {
  if (host->quitting && !host->view) return;  // the page is gone; nobody waits
  if (call->result.ok) {
    // Texts reach the page as valid UTF-8; a stray byte becomes U+FFFD.
    gchar* valid = g_utf8_make_valid(call->result.json.data(),
                                     static_cast<gssize>(call->result.json.size()));
    JSCValue* v = jsc_value_new_string(call->js, valid);
    g_free(valid);
    webkit_script_message_reply_return_value(call->reply, v);
    g_object_unref(v);
  } else {
    webkit_script_message_reply_return_error_message(call->reply, call->result.error.c_str());
  }
}

void ServeCall(gpointer data, gpointer user_data) {
  auto* host = static_cast<Host*>(user_data);
  std::unique_ptr<Call> call(static_cast<Call*>(data));
  if (host->options->on_call) {
    call->result = host->options->on_call(call->method, call->args);
  } else {
    call->result.error = "service not reachable";
  }
  // std::function needs a copyable closure: the shared_ptr carries the one
  // owner across, and is dropped on the main thread.
  auto shared = std::make_shared<std::unique_ptr<Call>>(std::move(call));
  RunOnMain([host, shared] { AnswerCall(host, std::move(*shared)); });
}

gboolean OnCallMessage(WebKitUserContentManager*, JSCValue* value,
                       WebKitScriptMessageReply* reply, gpointer data) {
  auto* host = static_cast<Host*>(data);
  if (!jsc_value_is_object(value)) {
    webkit_script_message_reply_return_error_message(reply, "bad arguments");
    return TRUE;
  }
  auto* call = new Call();
  call->method = PropertyText(value, "method");
  call->args = PropertyText(value, "args");
  call->reply = webkit_script_message_reply_ref(reply);
  call->js = JSC_CONTEXT(g_object_ref(jsc_value_get_context(value)));
  g_thread_pool_push(host->pool, call, nullptr);
  return TRUE;
}

// ---- window commands ----------------------------------------------------------

void BeginMove(Host* host) {
  if (!host->window || !host->press_device) return;
  GdkSurface* surface = gtk_native_get_surface(GTK_NATIVE(host->window));
  if (!surface || !GDK_IS_TOPLEVEL(surface)) return;
  gdk_toplevel_begin_move(GDK_TOPLEVEL(surface), host->press_device,
                          static_cast<int>(host->press_button), host->press_x, host->press_y,
                          host->press_time);
}

void OnWindowMessage(WebKitUserContentManager*, JSCValue* value, gpointer data) {
  auto* host = static_cast<Host*>(data);
  if (!host->window || !jsc_value_is_string(value)) return;
  char* command = jsc_value_to_string(value);
  std::string_view c(command);
  if (c == "minimize") {
    gtk_window_minimize(host->window);
  } else if (c == "toggle-maximize") {
    if (gtk_window_is_maximized(host->window)) {
      gtk_window_unmaximize(host->window);
    } else {
      gtk_window_maximize(host->window);
    }
  } else if (c == "quit") {
    Quit(host);
  } else if (c == "drag") {
    BeginMove(host);
  }
  g_free(command);
}

// The page asks for a move only after the press, so the press itself (its
// device, button, position and time, which the window system needs) is kept
// from the event stream before the web view sees it.
gboolean OnWindowEvent(GtkEventControllerLegacy*, GdkEvent* event, gpointer data) {
  auto* host = static_cast<Host*>(data);
  if (gdk_event_get_event_type(event) == GDK_BUTTON_PRESS &&
      gdk_button_event_get_button(event) == GDK_BUTTON_PRIMARY) {
    host->press_device = gdk_event_get_device(event);
    host->press_button = GDK_BUTTON_PRIMARY;
    gdk_event_get_position(event, &host->press_x, &host->press_y);
    host->press_time = gdk_event_get_time(event);
  }
  return GDK_EVENT_PROPAGATE;
}

// ---- test probe -----------------------------------------------------------------

void OnProbeDone(GObject* source, GAsyncResult* result, gpointer) {
  GError* error = nullptr;
  JSCValue* value =
      webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &error);
  std::string text;
  if (error) {
    text = std::string("error: ") + error->message;
    g_error_free(error);
  } else if (jsc_value_is_string(value)) {
    char* s = jsc_value_to_string(value);
    text = s;
    g_free(s);
    g_object_unref(value);
  } else {
    char* json = jsc_value_to_json(value, 0);
    text = json ? json : "undefined";
    g_free(json);
    g_object_unref(value);
  }
  if (TestProbe().done) TestProbe().done(std::move(text));
}

void OnLoadChanged(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
  auto* host = static_cast<Host*>(data);
  if (event != WEBKIT_LOAD_FINISHED || host->probe_ran || TestProbe().body.empty()) return;
  host->probe_ran = true;
  webkit_web_view_call_async_javascript_function(view, TestProbe().body.c_str(), -1, nullptr,
                                                 nullptr, nullptr, nullptr, OnProbeDone, nullptr);
}

// A frameless window whose page is gone has no controls left, so the page is
// loaded again; a page that keeps taking its process down is given up on
// after a few tries rather than restarted forever.
void OnWebProcessTerminated(WebKitWebView* view, WebKitWebProcessTerminationReason,
                            gpointer data) {
  auto* host = static_cast<Host*>(data);
  if (host->quitting || host->page_restarts >= 3) return;
  ++host->page_restarts;
  webkit_web_view_load_uri(view, kIndexUrl);
}

// ---- the window -------------------------------------------------------------------

// Memory: the page is one small local document, so WebKit's caches are sized
// for a document viewer and the network session keeps nothing on disk. The
// web process keeps WebKit's own memory-pressure limits: tighter ones save
// nothing measurable and stall typing in a big tab for seconds, since each
// release throws away what the editor's layout needs.
WebKitWebView* MakeWebView(Host* host) {
  const WebTuningForTesting& tuning = Tuning();
  WebKitWebContext* context = webkit_web_context_new();
  if (tuning.document_viewer_cache) {
    webkit_web_context_set_cache_model(context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  }
  webkit_web_context_register_uri_scheme(context, kScheme, OnSchemeRequest, host, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, kScheme);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kScheme);

  WebKitNetworkSession* session = tuning.ephemeral_session
                                      ? webkit_network_session_new_ephemeral()
                                      : webkit_network_session_get_default();
  if (!tuning.ephemeral_session) g_object_ref(session);

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  webkit_user_content_manager_register_script_message_handler_with_reply(content, kCallHandler,
                                                                         nullptr);
  webkit_user_content_manager_register_script_message_handler(content, kWindowHandler, nullptr);
  g_signal_connect(content, "script-message-with-reply-received::jotwickCall",
                   G_CALLBACK(OnCallMessage), host);
  g_signal_connect(content, "script-message-received::jotwickWindow",
                   G_CALLBACK(OnWindowMessage), host);

  WebKitSettings* settings = webkit_settings_new();
  // A debugging aid only: the inspector is never on in normal use.
  const char* devtools = std::getenv("JOTWICK_DEVTOOLS");
  webkit_settings_set_enable_developer_extras(settings, devtools && std::string(devtools) == "1");
  webkit_settings_set_enable_webgl(settings, FALSE);
  webkit_settings_set_enable_webaudio(settings, FALSE);
  webkit_settings_set_enable_media(settings, FALSE);
  webkit_settings_set_enable_page_cache(settings, FALSE);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  if (tuning.no_gpu_compositing) {
    webkit_settings_set_hardware_acceleration_policy(settings,
                                                     WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  }

  auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context,
                                            "network-session", session, "user-content-manager",
                                            content, "settings", settings, nullptr));
  g_object_unref(settings);
  g_object_unref(content);
  g_object_unref(session);
  g_object_unref(context);

  const Rgba& bg = host->options->background;
  GdkRGBA rgba = {bg.r / 255.0f, bg.g / 255.0f, bg.b / 255.0f, bg.a / 255.0f};
  webkit_web_view_set_background_color(view, &rgba);
  g_signal_connect(view, "decide-policy", G_CALLBACK(OnDecidePolicy), host);
  g_signal_connect(view, "context-menu", G_CALLBACK(OnContextMenu), host);
  g_signal_connect(view, "load-changed", G_CALLBACK(OnLoadChanged), host);
  g_signal_connect(view, "web-process-terminated", G_CALLBACK(OnWebProcessTerminated), host);
  return view;
}

void Activate(Host* host) {
  if (host->window || host->quitting) return;
  const ShellOptions& o = *host->options;
  host->window = GTK_WINDOW(gtk_application_window_new(host->app));
  gtk_window_set_title(host->window, o.title.c_str());
  gtk_window_set_default_size(host->window, o.width, o.height);
  gtk_window_set_decorated(host->window, !o.frameless);
  gtk_widget_add_css_class(GTK_WIDGET(host->window), "jotwick-shell");
  g_signal_connect(host->window, "close-request", G_CALLBACK(OnCloseRequest), host);

  GtkEventController* presses = gtk_event_controller_legacy_new();
  gtk_event_controller_set_propagation_phase(presses, GTK_PHASE_CAPTURE);
  g_signal_connect(presses, "event", G_CALLBACK(OnWindowEvent), host);
  gtk_widget_add_controller(GTK_WIDGET(host->window), presses);

  host->view = MakeWebView(host);
  gtk_widget_set_size_request(GTK_WIDGET(host->view), o.min_width, o.min_height);
  gtk_window_set_child(host->window, GTK_WIDGET(host->view));
  webkit_web_view_load_uri(host->view, kIndexUrl);
  gtk_window_present(host->window);

  if (o.on_startup) {
    host->started = true;
    host->startup_thread = std::thread([fn = o.on_startup] { fn(Events()); });
  }
}

// The window's own colour shows until the page paints, so it must be the
// page's background: no white flash at start or while resizing.
void InstallWindowStyle(const Rgba& bg) {
  char* css = g_strdup_printf(
      "window.jotwick-shell, window.jotwick-shell > * { background-color: rgba(%u,%u,%u,%.3f); }",
      bg.r, bg.g, bg.b, bg.a / 255.0);
  GtkCssProvider* provider = gtk_css_provider_new();
  gtk_css_provider_load_from_data(provider, css, -1);
  gtk_style_context_add_provider_for_display(gdk_display_get_default(),
                                             GTK_STYLE_PROVIDER(provider),
                                             GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  g_object_unref(provider);
  g_free(css);
}

void OnAbout(GSimpleAction*, GVariant*, gpointer data) {
  auto* host = static_cast<Host*>(data);
  gtk_show_about_dialog(host->window, "program-name", host->options->about_title.c_str(),
                        "comments", host->options->about_text.c_str(), nullptr);
}

void OnQuitAction(GSimpleAction*, GVariant*, gpointer data) { Quit(static_cast<Host*>(data)); }

void OnAppStartup(GApplication* app, gpointer data) {
  auto* host = static_cast<Host*>(data);
  static const GActionEntry kActions[] = {
      {"about", OnAbout, nullptr, nullptr, nullptr, {}},
      {"quit", OnQuitAction, nullptr, nullptr, nullptr, {}},
  };
  g_action_map_add_action_entries(G_ACTION_MAP(app), kActions, G_N_ELEMENTS(kActions), host);
  static const char* const kQuitAccels[] = {"<Control>q", nullptr};
  gtk_application_set_accels_for_action(GTK_APPLICATION(app), "app.quit", kQuitAccels);
  InstallWindowStyle(host->options->background);
}

int OnCommandLine(GApplication*, GApplicationCommandLine* command_line, gpointer data) {
  auto* host = static_cast<Host*>(data);
  if (!g_application_command_line_get_is_remote(command_line)) {
    Activate(host);
    return 0;
  }
  // A later launch: hand its arguments over and let it end with status 0.
  int argc = 0;
  char** argv = g_application_command_line_get_arguments(command_line, &argc);
  std::vector<std::string> args(argv, argv + argc);
  g_strfreev(argv);
  const char* cwd = g_application_command_line_get_cwd(command_line);
  // A launch that brings something (a link the desktop opened with us)
  // shows the window it went to; a bare second launch changes nothing.
  if (args.size() > 1 && host->window) gtk_window_present(host->window);
  if (host->options->on_second_instance) {
    host->options->on_second_instance(std::move(args), cwd ? cwd : "");
  }
  return 0;
}

// After the loop: close the window, answer or drop what is in flight, and
// only then run the stop hook, so no call reaches the service after it.
void Finish(Host* host) {
  host->quitting = true;
  if (host->window) {
    gtk_window_destroy(host->window);
    host->window = nullptr;
    host->view = nullptr;
  }
  g_thread_pool_free(host->pool, FALSE, TRUE);  // waits for running and queued calls
  host->pool = nullptr;
  for (int i = 0; i < 100 && g_main_context_iteration(nullptr, FALSE); ++i) {
  }
  if (host->startup_thread.joinable()) host->startup_thread.join();
  if (host->started && host->options->on_shutdown) host->options->on_shutdown();
}

}  // namespace

void SetPageProbeForTesting(std::string body, std::function<void(std::string)> done) {
  TestProbe() = Probe{std::move(body), std::move(done)};
}

void SetWebTuningForTesting(WebTuningForTesting tuning) { Tuning() = tuning; }

void QuitForTesting() {
  if (g_running) Quit(g_running);
}

Status Run(const ShellOptions& options) {
  if (Tuning().cairo_window) g_setenv("GSK_RENDERER", "cairo", FALSE);
  if (!gtk_init_check()) return Status::Error("jotwick: cannot open the display");
  Host host;
  host.options = &options;
  host.app = gtk_application_new(options.application_id.c_str(),
                                 G_APPLICATION_HANDLES_COMMAND_LINE);
  g_signal_connect(host.app, "startup", G_CALLBACK(OnAppStartup), &host);
  g_signal_connect(host.app, "command-line", G_CALLBACK(OnCommandLine), &host);

  GError* error = nullptr;
  if (!g_application_register(G_APPLICATION(host.app), nullptr, &error)) {
    Status s = Status::Error(std::string("jotwick: register application: ") + error->message);
    g_error_free(error);
    g_object_unref(host.app);
    return s;
  }
  // Only a primary instance locks: a second launch in the same session must
  // still hand over and end with status 0.
  if (!g_application_get_is_remote(G_APPLICATION(host.app)) && !options.lock_dir.empty()) {
    Result<InstanceLock> lock = InstanceLock::Acquire(options.lock_dir);
    if (!lock.ok()) {
      g_object_unref(host.app);
      return lock.status();
    }
    host.lock.emplace(std::move(*lock));
  }

  host.pool = g_thread_pool_new(ServeCall, &host, kBridgeWorkers, FALSE, nullptr);
  for (int sig : {SIGTERM, SIGINT, SIGHUP}) {
    host.signal_sources.push_back(g_unix_signal_add(sig, OnQuitSignal, &host));
  }
  g_running = &host;

  std::vector<std::string> args = options.args;
  if (args.empty()) args.push_back("jotwick");
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  int status = g_application_run(G_APPLICATION(host.app), static_cast<int>(args.size()),
                                 argv.data());

  Finish(&host);
  g_running = nullptr;
  for (guint id : host.signal_sources) g_source_remove(id);
  g_object_unref(host.app);
  if (status != 0) return Status::Error("jotwick: shell ended with status " + std::to_string(status));
  return Status();
}

}  // namespace jotwick::shell
