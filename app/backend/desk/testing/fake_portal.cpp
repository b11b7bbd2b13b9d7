// fake-portal: a stand-in for the desktop's settings portal on the session bus, for the GUI
// tests. It answers that the desktop prefers dark, and on SIGUSR1 announces that it now
// prefers light.
#include <gio/gio.h>
#include <glib-unix.h>

#include <csignal>

#include <cstdio>
#include <cstring>

namespace {

// GDBus takes the interface from this text and hands on_call only what it declares. Read is the
// one method, and there is one interface, which main registers as interfaces[0].
constexpr const char* kIntrospection = R"(<node>
  <interface name="org.freedesktop.portal.Settings">
    <method name="Read">
      <arg type="s" name="namespace" direction="in"/>
      <arg type="s" name="key" direction="in"/>
      <arg type="v" name="value" direction="out"/>
    </method>
    <signal name="SettingChanged">
      <arg type="s" name="namespace"/>
      <arg type="s" name="key"/>
      <arg type="v" name="value"/>
    </signal>
  </interface>
</node>)";

// Global because the SIGUSR1 callback is given no user data to find it by.
GDBusConnection* g_connection = nullptr;

void on_call(GDBusConnection*, const char*, const char*, const char*, const char* method,
             GVariant* params, GDBusMethodInvocation* invocation, gpointer) {
  const char* ns = nullptr;
  const char* key = nullptr;
  // "&s" borrows the strings from `params`, so they are not freed here and last only as long as it
  // does.
  g_variant_get(params, "(&s&s)", &ns, &key);
  // Only the colour scheme is known; a read of another setting gets a D-Bus error instead of a
  // value.
  if (std::strcmp(method, "Read") != 0 || std::strcmp(ns, "org.freedesktop.appearance") != 0 ||
      std::strcmp(key, "color-scheme") != 0) {
    g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.portal.Error.NotFound",
                                               "unknown");
    return;
  }
  // Read answers a variant holding the setting's variant.
  g_dbus_method_invocation_return_value(
      invocation, g_variant_new("(v)", g_variant_new_variant(g_variant_new_uint32(1))));
}

}  // namespace

int main() {
  GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(kIntrospection, nullptr);
  GError* error = nullptr;
  g_connection = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (g_connection == nullptr) {
    std::fprintf(stderr, "fake-portal: %s\n", error->message);
    return 1;
  }
  static const GDBusInterfaceVTable vtable{on_call, nullptr, nullptr, {}};
  g_dbus_connection_register_object(g_connection, "/org/freedesktop/portal/desktop",
                                    info->interfaces[0], &vtable, nullptr, nullptr, &error);
  // The object is registered before the name is asked for, so a program that finds the name on the
  // bus can call Read straight away. The flushed "owned" line tells a waiting test that this point
  // is reached.
  g_bus_own_name_on_connection(
      g_connection, "org.freedesktop.portal.Desktop", G_BUS_NAME_OWNER_FLAGS_NONE,
      [](GDBusConnection*, const char*, gpointer) {
        std::printf("owned\n");
        std::fflush(stdout);
      },
      nullptr, nullptr, nullptr);
  // GLib runs this callback from the main loop, not inside the signal handler, so it may make
  // D-Bus calls.
  g_unix_signal_add(
      SIGUSR1,
      [](gpointer) -> gboolean {
        // A null destination sends the signal to all listeners on the bus.
        g_dbus_connection_emit_signal(g_connection, nullptr, "/org/freedesktop/portal/desktop",
                                      "org.freedesktop.portal.Settings", "SettingChanged",
                                      g_variant_new("(ssv)", "org.freedesktop.appearance",
                                                    "color-scheme", g_variant_new_uint32(2)),
                                      nullptr);
        // Keeps the source, so each further SIGUSR1 announces the change again.
        return G_SOURCE_CONTINUE;
      },
      nullptr);
  // Nothing quits this loop; the process runs until it is killed.
  g_main_loop_run(g_main_loop_new(nullptr, FALSE));
}
