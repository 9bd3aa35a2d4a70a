// What the stand-ins for desktop services on a test's private session bus
// share (fake_portal.cc, fake_session.cc): the connection, their objects,
// the service's name, and a loop until SIGTERM.
#pragma once

#include <gio/gio.h>
#include <glib-unix.h>
#include <signal.h>

#include <cstdio>
#include <initializer_list>

namespace jotwick::fake_bus {

// The connection the service answers and emits on; set by Serve.
inline GDBusConnection* bus = nullptr;

// Registers the i-th interface of `xml` at the i-th of `paths`, each call
// answered by `on_call`; owns `name` ("ready" on stderr once it does); runs
// `setup` (the service's own signal sources); then serves until SIGTERM or
// until the name is lost. Answers the process's exit status.
inline int Serve(const char* name, const char* xml, std::initializer_list<const char*> paths,
                 GDBusInterfaceMethodCallFunc on_call, void (*setup)()) {
  GError* error = nullptr;
  bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (!bus) {
    std::fprintf(stderr, "no session bus: %s\n", error->message);
    return 1;
  }
  GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(xml, nullptr);
  static GDBusInterfaceVTable vtable{};
  vtable.method_call = on_call;
  int i = 0;
  for (const char* path : paths) {
    g_dbus_connection_register_object(bus, path, node->interfaces[i++], &vtable, nullptr, nullptr,
                                      nullptr);
  }
  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  g_bus_own_name_on_connection(
      bus, name, G_BUS_NAME_OWNER_FLAGS_NONE,
      [](GDBusConnection*, const gchar*, gpointer) { std::fprintf(stderr, "ready\n"); },
      [](GDBusConnection*, const gchar*, gpointer l) { g_main_loop_quit(static_cast<GMainLoop*>(l)); },
      loop, nullptr);
  if (setup) setup();
  g_unix_signal_add(
      SIGTERM,
      [](gpointer l) -> gboolean {
        g_main_loop_quit(static_cast<GMainLoop*>(l));
        return G_SOURCE_REMOVE;
      },
      loop);
  g_main_loop_run(loop);
  return 0;
}

}  // namespace jotwick::fake_bus
