// A stand-in for the desktop's session manager on a test's private session
// bus, as GTK speaks to it (org.gnome.SessionManager): it registers the one
// client that asks, and on SIGUSR1 asks it whether the session may end
// (QueryEndSession), on SIGUSR2 ends the session without asking
// (EndSession). Prints on stderr "ready" once it owns the name, then
// "registered <app id>", "inhibit <flags>" and "response <ok>" as they come.
#include <cstdio>
#include <string_view>

#include "tests/shell/fake_bus.h"

namespace {

constexpr char kName[] = "org.gnome.SessionManager";
constexpr char kPath[] = "/org/gnome/SessionManager";
constexpr char kClientPath[] = "/org/gnome/SessionManager/Client1";
constexpr char kClientInterface[] = "org.gnome.SessionManager.ClientPrivate";
constexpr char kXml[] =
    "<node><interface name='org.gnome.SessionManager'>"
    "<method name='RegisterClient'><arg type='s' direction='in'/><arg type='s' direction='in'/>"
    "<arg type='o' direction='out'/></method>"
    "<method name='UnregisterClient'><arg type='o' direction='in'/></method>"
    "<method name='Inhibit'><arg type='s' direction='in'/><arg type='u' direction='in'/>"
    "<arg type='s' direction='in'/><arg type='u' direction='in'/><arg type='u' direction='out'/></method>"
    "<method name='Uninhibit'><arg type='u' direction='in'/></method>"
    "<method name='IsInhibited'><arg type='u' direction='in'/><arg type='b' direction='out'/></method>"
    "</interface>"
    "<interface name='org.gnome.SessionManager.ClientPrivate'>"
    "<method name='EndSessionResponse'><arg type='b' direction='in'/><arg type='s' direction='in'/></method>"
    "<signal name='QueryEndSession'><arg type='u'/></signal>"
    "<signal name='EndSession'><arg type='u'/></signal>"
    "</interface></node>";

using jotwick::fake_bus::bus;

void OnCall(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
            GVariant* params, GDBusMethodInvocation* call, gpointer) {
  const std::string_view m(method);
  if (m == "RegisterClient") {
    const gchar* app_id = nullptr;
    const gchar* startup_id = nullptr;
    g_variant_get(params, "(&s&s)", &app_id, &startup_id);
    std::fprintf(stderr, "registered %s\n", app_id);
    g_dbus_method_invocation_return_value(call, g_variant_new("(o)", kClientPath));
  } else if (m == "Inhibit") {
    const gchar* app_id = nullptr;
    const gchar* reason = nullptr;
    guint32 xid = 0, flags = 0;
    g_variant_get(params, "(&su&su)", &app_id, &xid, &reason, &flags);
    std::fprintf(stderr, "inhibit %u\n", flags);
    g_dbus_method_invocation_return_value(call, g_variant_new("(u)", 1u));
  } else if (m == "IsInhibited") {
    g_dbus_method_invocation_return_value(call, g_variant_new("(b)", FALSE));
  } else if (m == "EndSessionResponse") {
    gboolean ok = FALSE;
    const gchar* reason = nullptr;
    g_variant_get(params, "(b&s)", &ok, &reason);
    std::fprintf(stderr, "response %d\n", ok ? 1 : 0);
    g_dbus_method_invocation_return_value(call, nullptr);
  } else {
    g_dbus_method_invocation_return_value(call, nullptr);
  }
}

gboolean Send(gpointer signal_name) {
  g_dbus_connection_emit_signal(bus, nullptr, kClientPath, kClientInterface,
                                static_cast<const char*>(signal_name), g_variant_new("(u)", 0u),
                                nullptr);
  g_dbus_connection_flush_sync(bus, nullptr, nullptr);
  return G_SOURCE_CONTINUE;
}

}  // namespace

int main() {
  return jotwick::fake_bus::Serve(kName, kXml, {kPath, kClientPath}, OnCall, [] {
    g_unix_signal_add(SIGUSR1, Send, const_cast<char*>("QueryEndSession"));
    g_unix_signal_add(SIGUSR2, Send, const_cast<char*>("EndSession"));
  });
}
