// The web view: the page's own URI scheme, the navigation policy that keeps
// the view on it, the memory settings, and a reload when the web process
// ends under a page that still needs it.
#include <cstdlib>
#include <string>
#include <string_view>

#include "shell/host_internal.h"
#include "shell/page_assets.h"

namespace jotwick::shell {
namespace {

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

void OnLoadChanged(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
  auto* host = static_cast<Host*>(data);
  // A new document counts the keys it sees from none (the quit's wait).
  if (event == WEBKIT_LOAD_COMMITTED) host->keys_pressed = 0;
  if (event != WEBKIT_LOAD_FINISHED) return;
  TellPageColorScheme();  // also to a page loaded again
  if (host->page_loaded) return;
  host->page_loaded = true;
  if (host->options->on_page_loaded) host->options->on_page_loaded(host->page);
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

}  // namespace

// Memory: the page is one small local document, so WebKit's caches are sized
// for a document viewer and the network session keeps nothing on disk. The
// web process keeps WebKit's own memory-pressure limits: tighter ones save
// nothing measurable and stall typing in a big tab for seconds, since each
// release throws away what the editor's layout needs.
WebKitWebView* MakeWebView(Host* host) {
  const WebTuning& tuning = host->options->web_tuning;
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
  ConnectCalls(host, content);
  ConnectWindowCommands(host, content);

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

}  // namespace jotwick::shell
