// A stand-in for the desktop's settings portal on a test's private session
// bus: it owns the portal's name and answers for the colour scheme, which
// starts as the first argument (0 none, 1 dark, 2 light), and the contrast
// (0 none, 1 more), none at first. SIGUSR1 changes the scheme to light,
// SIGUSR2 to none, SIGHUP turns more contrast on and off, each announced as
// the portal announces a change. Prints "ready" on stderr once it owns the
// name.
#include <cstdio>
#include <cstdlib>

#include "tests/shell/fake_bus.h"

namespace {

constexpr char kPath[] = "/org/freedesktop/portal/desktop";
constexpr char kInterface[] = "org.freedesktop.portal.Settings";
constexpr char kXml[] =
    "<node><interface name='org.freedesktop.portal.Settings'>"
    "<method name='ReadOne'><arg type='s' direction='in'/><arg type='s' direction='in'/>"
    "<arg type='v' direction='out'/></method>"
    "<method name='Read'><arg type='s' direction='in'/><arg type='s' direction='in'/>"
    "<arg type='v' direction='out'/></method>"
    "<signal name='SettingChanged'><arg type='s'/><arg type='s'/><arg type='v'/></signal>"
    "</interface></node>";

guint32 scheme = 0;
guint32 contrast = 0;
using jotwick::fake_bus::bus;

void OnCall(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method, GVariant* params,
            GDBusMethodInvocation* call, gpointer) {
  const gchar* ns = nullptr;
  const gchar* key = nullptr;
  g_variant_get(params, "(&s&s)", &ns, &key);
  const bool is_scheme = g_strcmp0(key, "color-scheme") == 0;
  if (g_strcmp0(ns, "org.freedesktop.appearance") != 0 || (!is_scheme && g_strcmp0(key, "contrast") != 0)) {
    g_dbus_method_invocation_return_dbus_error(call, "org.freedesktop.portal.Error.NotFound", "not found");
    return;
  }
  GVariant* value = g_variant_new_uint32(is_scheme ? scheme : contrast);
  // Read wraps the value once more than ReadOne.
  if (g_strcmp0(method, "Read") == 0) value = g_variant_new_variant(value);
  g_dbus_method_invocation_return_value(call, g_variant_new("(v)", value));
}

void Announce(const char* key, guint32 value) {
  g_dbus_connection_emit_signal(bus, nullptr, kPath, kInterface, "SettingChanged",
                                g_variant_new("(ssv)", "org.freedesktop.appearance", key, g_variant_new_uint32(value)),
                                nullptr);
  g_dbus_connection_flush_sync(bus, nullptr, nullptr);
  std::fprintf(stderr, "changed %s %u\n", key, value);
}

gboolean Change(gpointer to) {
  scheme = GPOINTER_TO_UINT(to);
  Announce("color-scheme", scheme);
  return G_SOURCE_CONTINUE;
}

gboolean ToggleContrast(gpointer) {
  contrast = contrast == 1 ? 0 : 1;
  Announce("contrast", contrast);
  return G_SOURCE_CONTINUE;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1) scheme = static_cast<guint32>(std::atoi(argv[1]));
  return jotwick::fake_bus::Serve("org.freedesktop.portal.Desktop", kXml, {kPath}, OnCall, [] {
    g_unix_signal_add(SIGUSR1, Change, GUINT_TO_POINTER(2));
    g_unix_signal_add(SIGUSR2, Change, GUINT_TO_POINTER(0));
    g_unix_signal_add(SIGHUP, ToggleContrast, nullptr);
  });
}
