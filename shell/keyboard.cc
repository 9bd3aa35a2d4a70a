// Keys and keyboard focus in the window: the page's shortcuts go straight to
// the web view, and the focus never rests outside it.
#include "shell/host_internal.h"

namespace jotwick::shell {
namespace {

// The page's own shortcuts: Ctrl (or Meta) with N, W, O, S, P, I, Tab, Left,
// Right, Page Up or Down, a digit, =, +, - or ?, Shift or not; Ctrl+Shift+T;
// and F1.
bool IsPageShortcut(guint keyval, GdkModifierType state) {
  if (keyval == GDK_KEY_F1) return true;
  if (!(state & (GDK_CONTROL_MASK | GDK_META_MASK))) return false;
  switch (gdk_keyval_to_lower(keyval)) {
    case GDK_KEY_n:
    case GDK_KEY_w:
    case GDK_KEY_o:
    case GDK_KEY_s:
    case GDK_KEY_p:
    case GDK_KEY_i:
    case GDK_KEY_Tab:
    case GDK_KEY_ISO_Left_Tab:  // Shift+Tab
    case GDK_KEY_KP_Tab:
    case GDK_KEY_Left:
    case GDK_KEY_Right:
    case GDK_KEY_KP_Left:
    case GDK_KEY_KP_Right:
    case GDK_KEY_Page_Up:
    case GDK_KEY_Page_Down:
    case GDK_KEY_KP_Page_Up:
    case GDK_KEY_KP_Page_Down:
    case GDK_KEY_equal:
    case GDK_KEY_plus:
    case GDK_KEY_minus:
    case GDK_KEY_KP_Add:
    case GDK_KEY_KP_Subtract:
    case GDK_KEY_question:
    case GDK_KEY_slash:
      return true;
    case GDK_KEY_t:
      return (state & GDK_SHIFT_MASK) != 0;
    default:
      return (keyval >= GDK_KEY_0 && keyval <= GDK_KEY_9) ||
             (keyval >= GDK_KEY_KP_0 && keyval <= GDK_KEY_KP_9);
  }
}

// The window binds Ctrl+Tab and Ctrl+Shift+Tab (and Ctrl with the arrows) to
// moving the keyboard focus between its widgets. The web view is the only
// one, so such a move takes the focus out of the page and the next press goes
// to the window instead. The page's shortcuts are therefore handed straight
// to the web view before the window sees them, and end there whether or not
// the page acts on them. Every other key, plain Tab included, takes its usual
// way, so Tab still moves the focus inside the page.
gboolean OnWindowKeyPressed(GtkEventControllerKey* keys, guint keyval, guint,
                            GdkModifierType state, gpointer data) {
  auto* host = static_cast<Host*>(data);
  if (!host->view || !IsPageShortcut(keyval, state)) return GDK_EVENT_PROPAGATE;
  GtkWidget* view = GTK_WIDGET(host->view);
  if (!gtk_widget_has_focus(view)) gtk_widget_grab_focus(view);
  gtk_event_controller_key_forward(keys, view);
  return GDK_EVENT_STOP;
}

// Plain Tab past the page's last control (or Shift+Tab before its first)
// lets the window move the focus on, to whatever focusable widget follows
// the web view: none, or a hidden helper widget of the web view's own, which
// takes every key after it until a click. Keyboard focus belongs in the page,
// so it goes back to the web view, and the next Tab starts again at the
// page's first control. A popover the web view opens keeps its focus.
bool FocusBelongsElsewhere(Host* host) {
  if (host->quitting || !host->view || !host->window) return false;
  GtkWidget* focus = gtk_window_get_focus(host->window);
  if (focus == GTK_WIDGET(host->view)) return false;
  return !focus || !gtk_widget_get_ancestor(focus, GTK_TYPE_POPOVER);
}

void OnFocusWidgetChanged(GtkWindow*, GParamSpec*, gpointer data) {
  if (!FocusBelongsElsewhere(static_cast<Host*>(data))) return;
  // Not from inside the window's own focus change.
  RunOnMain([] {
    Host* host = RunningHost();  // the Run may have ended meanwhile
    if (host && FocusBelongsElsewhere(host)) gtk_widget_grab_focus(GTK_WIDGET(host->view));
  });
}

}  // namespace

void ConnectKeys(Host* host) {
  GtkEventController* keys = gtk_event_controller_key_new();
  gtk_event_controller_set_propagation_phase(keys, GTK_PHASE_CAPTURE);
  g_signal_connect(keys, "key-pressed", G_CALLBACK(OnWindowKeyPressed), host);
  gtk_widget_add_controller(GTK_WIDGET(host->window), keys);
  g_signal_connect(host->window, "notify::focus-widget", G_CALLBACK(OnFocusWidgetChanged), host);
}

}  // namespace jotwick::shell
