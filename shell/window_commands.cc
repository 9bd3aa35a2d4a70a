// Window commands from the page, which draws its own title bar: minimize,
// maximize or restore, quit (and quit anyway, when the quit's write
// failed), and moving the window by a drag.
#include <string_view>

#include "shell/host_internal.h"

namespace jotwick::shell {
namespace {

constexpr char kWindowHandler[] = "jotwickWindow";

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
  } else if (c == "quit-progress") {
    if (host->quit_page_progress) host->quit_page_progress();
  } else if (c == "quit-anyway") {
    QuitNow(host);
  } else if (c == "drag") {
    BeginMove(host);
  }
  g_free(command);
}

// Whether the press is one of the application's accelerators (Ctrl+Q),
// which GTK takes before the page ever sees it.
bool IsAppAccelerator(Host* host, GdkEvent* event) {
  const auto mods = static_cast<GdkModifierType>(gdk_event_get_modifier_state(event) &
                                                 gtk_accelerator_get_default_mod_mask());
  char* accel = gtk_accelerator_name(gdk_keyval_to_lower(gdk_key_event_get_keyval(event)), mods);
  char** actions = gtk_application_get_actions_for_accel(host->app, accel);
  const bool taken = actions && actions[0];
  g_strfreev(actions);
  g_free(accel);
  return taken;
}

// A key the page leaves unhandled comes back this way from the web view,
// for the window's shortcuts: the same press (time and key), counted once.
void CountKeyPress(Host* host, GdkEvent* event) {
  if (IsAppAccelerator(host, event)) return;
  const Host::KeyPress press{gdk_event_get_time(event), gdk_key_event_get_keycode(event)};
  for (const Host::KeyPress& seen : host->recent_keys) {
    if (seen.time == press.time && seen.keycode == press.keycode) return;
  }
  host->recent_keys[host->keys_pressed % host->recent_keys.size()] = press;
  ++host->keys_pressed;
}

// The page asks for a move only after the press, so the press itself (its
// device, button, position and time, which the window system needs) is kept
// from the event stream before the web view sees it. Key presses are
// counted on the same way, for the quit (application.cc).
gboolean OnWindowEvent(GtkEventControllerLegacy*, GdkEvent* event, gpointer data) {
  auto* host = static_cast<Host*>(data);
  if (gdk_event_get_event_type(event) == GDK_KEY_PRESS) CountKeyPress(host, event);
  if (gdk_event_get_event_type(event) == GDK_BUTTON_PRESS &&
      gdk_button_event_get_button(event) == GDK_BUTTON_PRIMARY) {
    host->press_device = gdk_event_get_device(event);
    host->press_button = GDK_BUTTON_PRIMARY;
    gdk_event_get_position(event, &host->press_x, &host->press_y);
    host->press_time = gdk_event_get_time(event);
  }
  return GDK_EVENT_PROPAGATE;
}

}  // namespace

void ConnectWindowCommands(Host* host, WebKitUserContentManager* content) {
  webkit_user_content_manager_register_script_message_handler(content, kWindowHandler, nullptr);
  g_signal_connect(content, "script-message-received::jotwickWindow",
                   G_CALLBACK(OnWindowMessage), host);
}

void TrackPresses(Host* host) {
  GtkEventController* presses = gtk_event_controller_legacy_new();
  gtk_event_controller_set_propagation_phase(presses, GTK_PHASE_CAPTURE);
  g_signal_connect(presses, "event", G_CALLBACK(OnWindowEvent), host);
  gtk_widget_add_controller(GTK_WIDGET(host->window), presses);
}

}  // namespace jotwick::shell
