// The reference for the window benchmarks: the least a GTK 4 + WebKitGTK
// window can be, a default web view showing a one-line page from a custom
// scheme. It prints "painted <steady-clock ns>" once the page has painted
// (measured the same way as for Jotwick: two animation frames after the
// load finished), then stays open until it is closed or signalled.
//
//   shell_bare_window editor <bytes>
//     shows instead the editor library alone (bench/bare_editor.js, bundled
//     at build time) holding <bytes> of prose, types into it as the typing
//     benchmark types into Jotwick, prints "probe: <JSON>" and quits.
#include <glib-unix.h>
#include <gtk/gtk.h>
#include <signal.h>
#include <webkit/webkit.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "bench/typing_probe.h"

namespace {

constexpr char kPage[] = "<!doctype html><p>Hello from a bare window.</p>";

// The editor peer: the page's editor font and size, the window's background.
constexpr char kEditorPage[] = R"(<!doctype html><meta charset="utf-8"><style>
html, body { margin: 0; height: 100%; background: #0f0f0f; color: #e6e6e6; }
.cm-editor { height: 100%; }
.cm-scroller { font-family: "JetBrains Mono", monospace; font-size: 14px; line-height: 1.6; }
</style><body><script src="editor.js"></script></body>)";

std::string g_editor_bytes;  // "editor" mode: the text size asked for
std::string g_editor_js;     // the bundled editor, read at start

void OnRequest(WebKitURISchemeRequest* request, gpointer) {
  std::string body = kPage;
  const char* type = "text/html";
  if (!g_editor_bytes.empty()) {
    const bool script = std::strcmp(webkit_uri_scheme_request_get_path(request), "/editor.js") == 0;
    body = script ? g_editor_js : kEditorPage;
    if (script) type = "text/javascript";
  }
  const gsize n = body.size();
  GBytes* bytes = g_bytes_new(body.data(), n);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  g_bytes_unref(bytes);
  webkit_uri_scheme_request_finish(request, stream, static_cast<gint64>(n), type);
  g_object_unref(stream);
}

// "editor" mode: the typing probe's result, then the end.
void OnTyped(GObject* view, GAsyncResult* result, gpointer app) {
  GError* error = nullptr;
  JSCValue* v = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view),
                                                                      result, &error);
  if (v) {
    char* s = jsc_value_to_string(v);
    std::printf("probe: %s\n", s);
    g_free(s);
    g_object_unref(v);
  } else {
    std::fprintf(stderr, "bare window: %s\n", error ? error->message : "probe failed");
    g_clear_error(&error);
  }
  std::fflush(stdout);
  g_application_quit(G_APPLICATION(app));
}

constexpr char kEditorTyping[] = R"js(
  while (!window.benchView) await sleep(20);
  await sleep(500);
  const content = window.benchView.contentDOM;
  const r = await typeInto(content, null);
  const typed = window.benchView.state.doc.sliceString(0, ROUNDS + 2) === "x".repeat(ROUNDS + 2);
  return JSON.stringify({ units: window.benchView.state.doc.length, typed, editor: r.painted });
)js";

void OnPainted(GObject* view, GAsyncResult* result, gpointer) {
  JSCValue* v = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view),
                                                                      result, nullptr);
  if (v) g_object_unref(v);
  auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
                std::chrono::steady_clock::now().time_since_epoch())
                .count();
  std::printf("painted %lld\n", static_cast<long long>(ns));
  std::fflush(stdout);
}

void OnLoadChanged(WebKitWebView* view, WebKitLoadEvent event, gpointer app) {
  if (event != WEBKIT_LOAD_FINISHED) return;
  if (!g_editor_bytes.empty()) {
    static const std::string probe = std::string(jotwick::bench::kTypingProbe) + kEditorTyping;
    webkit_web_view_call_async_javascript_function(view, probe.c_str(), -1, nullptr, nullptr,
                                                   nullptr, nullptr, OnTyped, app);
    return;
  }
  webkit_web_view_call_async_javascript_function(
      view, "await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));",
      -1, nullptr, nullptr, nullptr, nullptr, OnPainted, nullptr);
}

void OnActivate(GtkApplication* app, gpointer) {
  WebKitWebContext* context = webkit_web_context_new();
  webkit_web_context_register_uri_scheme(context, "bare", OnRequest, nullptr, nullptr);
  auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, nullptr));
  g_object_unref(context);
  g_signal_connect(view, "load-changed", G_CALLBACK(OnLoadChanged), app);
  GtkWidget* window = gtk_application_window_new(app);
  gtk_window_set_title(GTK_WINDOW(window), "Bare");
  gtk_window_set_default_size(GTK_WINDOW(window), 1024, 720);
  gtk_window_set_child(GTK_WINDOW(window), GTK_WIDGET(view));
  const std::string uri =
      g_editor_bytes.empty() ? "bare://page/" : "bare://page/?bytes=" + g_editor_bytes;
  webkit_web_view_load_uri(view, uri.c_str());
  gtk_window_present(GTK_WINDOW(window));
}

gboolean OnSignal(gpointer app) {
  g_application_quit(G_APPLICATION(app));
  return G_SOURCE_REMOVE;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::strcmp(argv[1], "editor") == 0) {
    g_editor_bytes = argv[2];
    std::ifstream in(BARE_EDITOR_JS, std::ios::binary);
    std::ostringstream js;
    js << in.rdbuf();
    g_editor_js = js.str();
    if (g_editor_js.empty()) {
      std::fprintf(stderr, "bare window: cannot read %s\n", BARE_EDITOR_JS);
      return 1;
    }
    argc = 1;  // the rest is ours, not GTK's
  }
  GtkApplication* app = gtk_application_new("io.jotwick.BareWindow", G_APPLICATION_NON_UNIQUE);
  g_signal_connect(app, "activate", G_CALLBACK(OnActivate), nullptr);
  g_unix_signal_add(SIGTERM, OnSignal, app);
  int status = g_application_run(G_APPLICATION(app), argc, argv);
  g_object_unref(app);
  return status;
}
