// The desktop's light or dark preference and its call for more contrast,
// for the page: read from the settings portal (org.freedesktop.appearance
// color-scheme and contrast) and followed as they change; where no portal
// answers, GTK's own dark preference and GNOME's high-contrast setting stand
// in. The page hears them as the events "desktop:color-scheme" ("light",
// "dark" or "default") and "desktop:contrast" ("more" or "default"), at
// every load and on every change.
#include <cstdint>
#include <string>

#include "shell/host_internal.h"

namespace jotwick::shell {
namespace {

constexpr char kPortalName[] = "org.freedesktop.portal.Desktop";
constexpr char kPortalPath[] = "/org/freedesktop/portal/desktop";
constexpr char kSettingsInterface[] = "org.freedesktop.portal.Settings";
constexpr char kNamespace[] = "org.freedesktop.appearance";
constexpr char kKey[] = "color-scheme";
constexpr char kContrastKey[] = "contrast";
constexpr char kA11ySchema[] = "org.gnome.desktop.a11y.interface";
constexpr int kPortalTimeoutMs = 3000;

// Main thread only.
struct SchemeState {
  GDBusProxy* portal = nullptr;
  bool from_portal = false;           // the portal has given a colour scheme
  bool contrast_from_portal = false;  // ... and a contrast
  GSettings* a11y = nullptr;          // GNOME's, when installed
  std::string told;                   // the scheme the page was last told
  std::string told_contrast = "default";
  bool watching = false;
};

SchemeState& State() {
  static SchemeState s;
  return s;
}

// A portal setting's number, wrapped in one or more variants depending on
// the portal's version; -1 when it holds none.
int64_t PortalNumber(GVariant* v) {
  GVariant* inner = g_variant_ref(v);
  while (g_variant_is_of_type(inner, G_VARIANT_TYPE_VARIANT)) {
    GVariant* next = g_variant_get_variant(inner);
    g_variant_unref(inner);
    inner = next;
  }
  const int64_t n = g_variant_is_of_type(inner, G_VARIANT_TYPE_UINT32) ? g_variant_get_uint32(inner) : -1;
  g_variant_unref(inner);
  return n;
}

// The portal's colour scheme: 0 no preference, 1 dark, 2 light.
const char* FromPortal(GVariant* v) {
  const int64_t n = PortalNumber(v);
  return n == 1 ? "dark" : n == 2 ? "light" : "default";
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

void TellContrast(const std::string& contrast) {
  State().told_contrast = contrast;
  PageEvents()->Emit("desktop:contrast", "\"" + contrast + "\"");
}

// The portal's contrast: 1 asks for more.
const char* ContrastFromPortal(GVariant* v) { return PortalNumber(v) == 1 ? "more" : "default"; }

const char* ContrastFromGnome() {
  return State().a11y && g_settings_get_boolean(State().a11y, "high-contrast") ? "more" : "default";
}

void TellFromGtk() {
  if (!State().from_portal) Tell(FromGtk());
}

void TellFromGnome() {
  if (!State().contrast_from_portal) TellContrast(ContrastFromGnome());
}

// A value of the portal's `key`, signalled (`answered` false) or read back;
// an answer to a read is older than any change signalled meanwhile, so it
// is taken only while the portal has given no value for its key yet.
void TakePortalValue(const char* key, GVariant* value, bool answered) {
  SchemeState& st = State();
  if (g_strcmp0(key, kKey) == 0 && !(answered && st.from_portal)) {
    st.from_portal = true;
    Tell(FromPortal(value));
  } else if (g_strcmp0(key, kContrastKey) == 0 && !(answered && st.contrast_from_portal)) {
    st.contrast_from_portal = true;
    TellContrast(ContrastFromPortal(value));
  }
}

void OnPortalSignal(GDBusProxy*, gchar*, gchar* signal, GVariant* params, gpointer) {
  if (g_strcmp0(signal, "SettingChanged") != 0 || !g_variant_is_of_type(params, G_VARIANT_TYPE("(ssv)"))) {
    return;
  }
  const gchar* ns = nullptr;
  const gchar* key = nullptr;
  GVariant* value = nullptr;
  g_variant_get(params, "(&s&s@v)", &ns, &key, &value);
  if (g_strcmp0(ns, kNamespace) == 0) TakePortalValue(key, value, false);
  g_variant_unref(value);
}

// What a read asked for: the key, and whether by ReadOne (else Read).
struct ReadAsk {
  const char* key;
  bool read_one;
};

void ReadSetting(GDBusProxy* proxy, const char* key, bool read_one);

void OnRead(GObject* source, GAsyncResult* res, gpointer data) {
  const ReadAsk ask = *static_cast<ReadAsk*>(data);
  delete static_cast<ReadAsk*>(data);
  GError* error = nullptr;
  GVariant* reply = g_dbus_proxy_call_finish(G_DBUS_PROXY(source), res, &error);
  if (!reply) {
    // A portal older than ReadOne has Read; none at all leaves GTK's word.
    if (ask.read_one && g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_METHOD)) {
      ReadSetting(G_DBUS_PROXY(source), ask.key, false);
    }
    g_error_free(error);
    return;
  }
  GVariant* value = g_variant_get_child_value(reply, 0);
  TakePortalValue(ask.key, value, true);
  g_variant_unref(value);
  g_variant_unref(reply);
}

void ReadSetting(GDBusProxy* proxy, const char* key, bool read_one) {
  g_dbus_proxy_call(proxy, read_one ? "ReadOne" : "Read", g_variant_new("(ss)", kNamespace, key),
                    G_DBUS_CALL_FLAGS_NONE, kPortalTimeoutMs, nullptr, OnRead, new ReadAsk{key, read_one});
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
  ReadSetting(proxy, kKey, true);
  ReadSetting(proxy, kContrastKey, true);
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
  GSettingsSchemaSource* schemas = g_settings_schema_source_get_default();
  if (GSettingsSchema* schema = schemas ? g_settings_schema_source_lookup(schemas, kA11ySchema, TRUE) : nullptr) {
    if (g_settings_schema_has_key(schema, "high-contrast")) {
      s.a11y = g_settings_new(kA11ySchema);  // kept for the life of the process
      g_signal_connect(s.a11y, "changed::high-contrast", G_CALLBACK(TellFromGnome), nullptr);
      s.told_contrast = ContrastFromGnome();
    }
    g_settings_schema_unref(schema);
  }
  g_dbus_proxy_new_for_bus(G_BUS_TYPE_SESSION, G_DBUS_PROXY_FLAGS_DO_NOT_LOAD_PROPERTIES, nullptr, kPortalName,
                           kPortalPath, kSettingsInterface, nullptr, OnProxy, nullptr);
}

void TellPageColorScheme() {
  Tell(State().told);
  TellContrast(State().told_contrast);
}

}  // namespace jotwick::shell
