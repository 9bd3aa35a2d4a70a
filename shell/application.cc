// The application's lifecycle: registering as the single instance, making
// the window on activation, handing later launches over, and every way out
// (page, signal, window manager, the `quit` action, the session's end)
// through Quit.
#include <glib-unix.h>
#include <signal.h>

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "shell/host_internal.h"
#include "shell/page_assets.h"
#include "shell/shell.h"

namespace jotwick::shell {

// Not g_main_context_invoke: from a worker that one may run `fn` right
// there whenever it can acquire the idle main context.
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

Host*& RunningHost() {
  static Host* running = nullptr;
  return running;
}

namespace {

// How long the page may stay silent while it hands over its unsent edits:
// a page that hangs must not hold the quit. Each key it was still waiting
// for starts the wait again, since on a busy machine the web process takes
// the keys in one at a time, each after the one before was handled.
constexpr guint kPageAnswerMs = 1000;

// The page's part of a quit (shell/runtime.js): once it has seen `keys` key
// presses (those the window had when the quit began; WebKit hands them on
// one at a time, so the last may still be on their way), it sends what it
// still holds to the service and answers once the service has it.
constexpr char kBeforeQuit[] =
    "if (typeof window.__jotwickBeforeQuit === 'function') await window.__jotwickBeforeQuit(keys);"
    "return true;";

// Calls `done` once, on the main thread: when the page has answered, or
// failed to, or did not within kPageAnswerMs (or there is no page).
void AskPageNow(Host* host, std::function<void()> done) {
  if (!host->view) {
    done();
    return;
  }
  struct Ask : std::enable_shared_from_this<Ask> {
    Host* host = nullptr;
    std::function<void()> done;
    guint timer = 0;
    void Arm() {
      if (timer) g_source_remove(timer);
      timer = g_timeout_add_full(
          G_PRIORITY_DEFAULT, kPageAnswerMs,
          [](gpointer p) -> gboolean {
            Ask& a = **static_cast<std::shared_ptr<Ask>*>(p);
            a.timer = 0;  // this source ends by returning
            a.Finish();
            return G_SOURCE_REMOVE;
          },
          new std::shared_ptr<Ask>(shared_from_this()),
          [](gpointer p) { delete static_cast<std::shared_ptr<Ask>*>(p); });
    }
    void Finish() {
      if (!done) return;
      if (timer) g_source_remove(timer);
      timer = 0;
      host->quit_page_progress = nullptr;
      std::exchange(done, nullptr)();
    }
  };
  using Shared = std::shared_ptr<Ask>;
  auto ask = std::make_shared<Ask>();
  ask->host = host;
  ask->done = std::move(done);
  ask->Arm();
  host->quit_page_progress = [weak = std::weak_ptr<Ask>(ask)] {
    if (Shared a = weak.lock(); a && a->done) a->Arm();
  };
  GVariantDict args;
  g_variant_dict_init(&args, nullptr);
  g_variant_dict_insert(&args, "keys", "d", static_cast<double>(host->keys_pressed));
  webkit_web_view_call_async_javascript_function(
      host->view, kBeforeQuit, -1, g_variant_dict_end(&args), nullptr, nullptr, nullptr,
      [](GObject* view, GAsyncResult* result, gpointer p) {
        std::unique_ptr<Shared> a(static_cast<Shared*>(p));
        GError* error = nullptr;
        JSCValue* v = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view),
                                                                            result, &error);
        if (v) g_object_unref(v);
        if (error) g_error_free(error);
        (*a)->Finish();
      },
      new Shared(ask));
}

// Asks the page once the key presses the display has sent so far are in: a
// quit from outside the window (a signal, the session) may come before
// them. A round trip to the display, then the events it leaves, which run
// before the idle that asks.
void AskPageForEdits(Host* host, std::function<void()> done) {
  struct Ask {
    Host* host;
    std::function<void()> done;
  };
  gdk_display_sync(gdk_display_get_default());
  g_idle_add_full(
      G_PRIORITY_DEFAULT_IDLE,
      [](gpointer data) -> gboolean {
        auto* ask = static_cast<Ask*>(data);
        AskPageNow(ask->host, std::move(ask->done));
        return G_SOURCE_REMOVE;
      },
      new Ask{host, std::move(done)}, [](gpointer data) { delete static_cast<Ask*>(data); });
}

// The window disappears at once; the loop ends on the next turn, so no
// handler that led here still runs on a destroyed view.
void End(Host* host) {
  host->quitting = true;
  host->quit_stage = Host::QuitStage::kNone;
  if (host->window) gtk_widget_set_visible(GTK_WIDGET(host->window), FALSE);
  GApplication* app = G_APPLICATION(host->app);
  RunOnMain([app] { g_application_quit(app); });
}

// The service's answer: end, or show the window again, where the page
// tells why nothing could be written and offers Retry and Quit Anyway.
void AfterWrite(Host* host, bool durable) {
  if (host->quitting) return;
  if (durable) {
    End(host);
    return;
  }
  host->quit_stage = Host::QuitStage::kRefused;
  if (host->window) {
    gtk_widget_set_visible(GTK_WIDGET(host->window), TRUE);
    gtk_window_present(host->window);
  }
}

// The page has handed over what it held (or had its time): the service
// makes it durable off the main thread, which the disk must never hold up.
void WriteThenEnd(Host* host) {
  if (host->quitting) {
    host->quit_stage = Host::QuitStage::kNone;
    return;
  }
  host->quit_stage = Host::QuitStage::kWriting;
  if (host->window) gtk_widget_set_visible(GTK_WIDGET(host->window), FALSE);
  if (!host->options->on_quit) {
    End(host);
    return;
  }
  if (host->quit_thread.joinable()) host->quit_thread.join();  // an earlier round's, done
  host->quit_thread = std::thread([host, on_quit = host->options->on_quit] {
    const bool durable = on_quit();
    RunOnMain([host, durable] { AfterWrite(host, durable); });
  });
}

}  // namespace

void Quit(Host* host, QuitFrom from) {
  if (host->quitting) return;
  switch (host->quit_stage) {
    case Host::QuitStage::kAskingPage:
    case Host::QuitStage::kWriting:
      return;  // one quit at a time
    case Host::QuitStage::kRefused:
      // Asked again by whoever asked before (a service manager, Ctrl+C
      // twice): whoever it is will not read the dialog.
      if (from == QuitFrom::kSignal && host->quit_by_signal) return End(host);
      break;
    case Host::QuitStage::kNone:
      break;
  }
  host->quit_stage = Host::QuitStage::kAskingPage;
  host->quit_by_signal = from == QuitFrom::kSignal;
  // The window stays up meanwhile: keys on their way reach the page only
  // while it is shown.
  AskPageForEdits(host, [host] { WriteThenEnd(host); });
}

void QuitNow(Host* host) {
  if (!host->quitting) End(host);
}

namespace {

gboolean OnQuitSignal(gpointer data) {
  Quit(static_cast<Host*>(data), QuitFrom::kSignal);
  return G_SOURCE_CONTINUE;
}

gboolean OnCloseRequest(GtkWindow*, gpointer data) {
  Quit(static_cast<Host*>(data));
  return TRUE;  // Quit closes it, in order
}

// The desktop session is about to end: the logout waits while the quit
// runs, and while the window says that the notes could not be written.
void OnQueryEnd(GtkApplication* app, gpointer data) {
  auto* host = static_cast<Host*>(data);
  gtk_application_inhibit(app, host->window, GTK_APPLICATION_INHIBIT_LOGOUT, "Saving your notes");
  Quit(host, QuitFrom::kSignal);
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
  TrackPresses(host);
  ConnectFileDrops(host);

  host->view = MakeWebView(host);
  ConnectKeys(host);
  WatchColorScheme();
  gtk_widget_set_size_request(GTK_WIDGET(host->view), o.min_width, o.min_height);
  gtk_window_set_child(host->window, GTK_WIDGET(host->view));
  webkit_web_view_load_uri(host->view, kIndexUrl);
  gtk_window_present(host->window);

  if (o.on_startup) {
    host->started = true;
    host->startup_thread = std::thread([fn = o.on_startup] { fn(PageEvents()); });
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

// Calls the service off the main thread, so that a slow disk never holds up
// the window.
void OnServiceAction(GSimpleAction* action, GVariant*, gpointer data) {
  auto* host = static_cast<Host*>(data);
  const char* name = g_action_get_name(G_ACTION(action));
  for (const ShellOptions::AppAction& a : host->options->app_actions) {
    if (a.name == name) CallWithoutReply(host, a.method);
  }
}

void OnAppStartup(GApplication* app, gpointer data) {
  auto* host = static_cast<Host*>(data);
  static const GActionEntry kActions[] = {
      {"about", OnAbout, nullptr, nullptr, nullptr, {}},
      {"quit", OnQuitAction, nullptr, nullptr, nullptr, {}},
  };
  g_action_map_add_action_entries(G_ACTION_MAP(app), kActions, G_N_ELEMENTS(kActions), host);
  for (const ShellOptions::AppAction& a : host->options->app_actions) {
    GSimpleAction* action = g_simple_action_new(a.name.c_str(), nullptr);
    g_signal_connect(action, "activate", G_CALLBACK(OnServiceAction), host);
    g_action_map_add_action(G_ACTION_MAP(app), G_ACTION(action));
    g_object_unref(action);
  }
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
  // A loop ended from outside (the session manager's end of the session)
  // still takes the page's unsent edits; the stop hook writes them.
  if (!host->quitting && host->quit_stage == Host::QuitStage::kNone) {
    bool done = false;
    AskPageForEdits(host, [&done] { done = true; });
    while (!done) g_main_context_iteration(nullptr, TRUE);
  }
  host->quitting = true;
  // A quit in progress ends within its bounds.
  while (host->quit_stage == Host::QuitStage::kAskingPage) g_main_context_iteration(nullptr, TRUE);
  if (host->quit_thread.joinable()) host->quit_thread.join();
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

Status Run(const ShellOptions& options) {
  if (options.web_tuning.cairo_window) g_setenv("GSK_RENDERER", "cairo", FALSE);
  if (!gtk_init_check()) return Status::Error("jotwick: cannot open the display");
  Host host;
  host.options = &options;
  host.app = gtk_application_new(options.application_id.c_str(),
                                 G_APPLICATION_HANDLES_COMMAND_LINE);
  g_object_set(host.app, "register-session", TRUE, nullptr);
  g_signal_connect(host.app, "query-end", G_CALLBACK(OnQueryEnd), &host);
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

  host.pool = NewCallPool(&host);
  for (int sig : {SIGTERM, SIGINT, SIGHUP}) {
    host.signal_sources.push_back(g_unix_signal_add(sig, OnQuitSignal, &host));
  }
  RunningHost() = &host;

  std::vector<std::string> args = options.args;
  if (args.empty()) args.push_back("jotwick");
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  int status = g_application_run(G_APPLICATION(host.app), static_cast<int>(args.size()),
                                 argv.data());

  Finish(&host);
  RunningHost() = nullptr;
  for (guint id : host.signal_sources) g_source_remove(id);
  g_object_unref(host.app);
  if (status != 0) return Status::Error("jotwick: shell ended with status " + std::to_string(status));
  return Status();
}

}  // namespace jotwick::shell
