// The desktop's light or dark preference, for the page: read from the
// settings portal (org.freedesktop.appearance color-scheme) and followed as
// it changes; where no portal answers, GTK's own dark preference stands in.
// The page hears it as the event "desktop:color-scheme" with "light",
// "dark" or "default" (no preference), at every load and on every change.
#include <string>

#include "shell/host_internal.h"

namespace jotwick::shell {
namespace {

constexpr char kPortalName[] = "org.freedesktop.portal.Desktop";
constexpr char kPortalPath[] = "/org/freedesktop/portal/desktop";
constexpr char kSettingsInterface[] = "org.freedesktop.portal.Settings";
constexpr char kNamespace[] = "org.freedesktop.appearance";
constexpr char kKey[] = "color-scheme";
constexpr int kPortalTimeoutMs = 3000;

// Main thread only.
struct SchemeState {
  GDBusProxy* portal = nullptr;
  bool from_portal = false;   // the portal has given a value
  std::string told;           // what the page was last told
  bool watching = false;
};

SchemeState& State() {
  static SchemeState s;
  return s;
}

// The portal's value: 0 no preference, 1 dark, 2 light, wrapped in one or
// more variants depending on the portal's version.
const char* FromPortal(GVariant* v) {
  GVariant* inner = g_variant_ref(v);
  while (g_variant_is_of_type(inner, G_VARIANT_TYPE_VARIANT)) {
    GVariant* next = g_variant_get_variant(inner);
    g_variant_unref(inner);
    inner = next;
  }
  const char* scheme = "default";
  if (g_variant_is_of_type(inner, G_VARIANT_TYPE_UINT32)) {
    const guint32 n = g_variant_get_uint32(inner);
    scheme = n == 1 ? "dark" : n == 2 ? "light" : "default";
  }
  g_variant_unref(inner);
  return scheme;
}

// GTK's own preference: a dark variant asked for, or a theme named dark.
const char* FromGtk() {
  GtkSettings* settings = gtk_settings_get_default();
  if (!settings) return "default";
  gboolean prefer_dark = FALSE;
  gchar* theme = nullptr;
  g_object_get(settings, "gtk-application-prefer-dark-theme", &prefer_dark, "gtk-theme-name", &theme, nullptr);
  const bool dark = prefer_dark || (theme && g_str_has_suffix(theme, "-dark"));
  g_free(theme);
  return dark ? "dark" : "default";
}

void Tell(const std::string& scheme) {
  State().told = scheme;
  PageEvents()->Emit("desktop:color-scheme", "\"" + scheme + "\"");
}

void TellFromGtk() {
  if (!State().from_portal) Tell(FromGtk());
}

void OnPortalSignal(GDBusProxy*, gchar*, gchar* signal, GVariant* params, gpointer) {
  if (g_strcmp0(signal, "SettingChanged") != 0 || !g_variant_is_of_type(params, G_VARIANT_TYPE("(ssv)"))) {
    return;
  }
  const gchar* ns = nullptr;
  const gchar* key = nullptr;
  GVariant* value = nullptr;
  g_variant_get(params, "(&s&s@v)", &ns, &key, &value);
  if (g_strcmp0(ns, kNamespace) == 0 && g_strcmp0(key, kKey) == 0) {
    State().from_portal = true;
    Tell(FromPortal(value));
  }
  g_variant_unref(value);
}

void OnRead(GObject* source, GAsyncResult* res, gpointer data) {
  const bool read_one = data != nullptr;
  GError* error = nullptr;
  GVariant* reply = g_dbus_proxy_call_finish(G_DBUS_PROXY(source), res, &error);
  if (!reply) {
    // A portal older than ReadOne has Read; none at all leaves GTK's word.
    if (read_one && g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_METHOD)) {
      g_dbus_proxy_call(G_DBUS_PROXY(source), "Read", g_variant_new("(ss)", kNamespace, kKey),
                        G_DBUS_CALL_FLAGS_NONE, kPortalTimeoutMs, nullptr, OnRead, nullptr);
    }
    g_error_free(error);
    return;
  }
  GVariant* value = g_variant_get_child_value(reply, 0);
  // A change signalled meanwhile is newer than this answer.
  if (!State().from_portal) {
    State().from_portal = true;
    Tell(FromPortal(value));
  }
  g_variant_unref(value);
  g_variant_unref(reply);
}

void OnProxy(GObject*, GAsyncResult* res, gpointer) {
  GError* error = nullptr;
  GDBusProxy* proxy = g_dbus_proxy_new_for_bus_finish(res, &error);
  if (!proxy) {
    g_error_free(error);
    return;
  }
  State().portal = proxy;  // kept for the life of the process
  g_signal_connect(proxy, "g-signal", G_CALLBACK(OnPortalSignal), nullptr);
  g_dbus_proxy_call(proxy, "ReadOne", g_variant_new("(ss)", kNamespace, kKey), G_DBUS_CALL_FLAGS_NONE,
                    kPortalTimeoutMs, nullptr, OnRead, GINT_TO_POINTER(1));
}

}  // namespace

void WatchColorScheme() {
  SchemeState& s = State();
  if (s.watching) return;
  s.watching = true;
  s.told = FromGtk();
  if (GtkSettings* settings = gtk_settings_get_default()) {
    g_signal_connect(settings, "notify::gtk-application-prefer-dark-theme", G_CALLBACK(TellFromGtk), nullptr);
    g_signal_connect(settings, "notify::gtk-theme-name", G_CALLBACK(TellFromGtk), nullptr);
  }
  g_dbus_proxy_new_for_bus(G_BUS_TYPE_SESSION, G_DBUS_PROXY_FLAGS_DO_NOT_LOAD_PROPERTIES, nullptr, kPortalName,
                           kPortalPath, kSettingsInterface, nullptr, OnProxy, nullptr);
}

void TellPageColorScheme() { Tell(State().told); }

}  // namespace jotwick::shell
