// quor_access_portal: the desktop's access-dialog backend for the portal,
// in tests: it answers every AccessDialog call at once, as a user would who
// always grants (`grant`) or always refuses (`refuse`), and writes one line a
// question to the standard output. Runs until it is ended.
// Usage: quor_access_portal <bus name> grant|refuse
#include <gio/gio.h>

#include <cstdio>
#include <cstring>

namespace {

constexpr char kIntrospection[] =
    "<node><interface name='org.freedesktop.impl.portal.Access'>"
    "<method name='AccessDialog'>"
    "<arg type='o' name='handle' direction='in'/><arg type='s' name='app_id' direction='in'/>"
    "<arg type='s' name='parent_window' direction='in'/><arg type='s' name='title' direction='in'/>"
    "<arg type='s' name='subtitle' direction='in'/><arg type='s' name='body' direction='in'/>"
    "<arg type='a{sv}' name='options' direction='in'/>"
    "<arg type='u' name='response' direction='out'/><arg type='a{sv}' name='results' direction='out'/>"
    "</method></interface></node>";

guint32 g_response = 1;

void OnCall(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method, GVariant* parameters,
            GDBusMethodInvocation* invocation, gpointer) {
  if (std::strcmp(method, "AccessDialog") != 0) {
    g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.UnknownMethod", method);
    return;
  }
  const gchar* title = nullptr;
  g_variant_get_child(parameters, 3, "&s", &title);
  std::printf("asked: %s -> %s\n", title, g_response == 0 ? "granted" : "refused");
  std::fflush(stdout);
  g_dbus_method_invocation_return_value(invocation, g_variant_new("(u@a{sv})", g_response,
                                                                   g_variant_new_array(G_VARIANT_TYPE("{sv}"), nullptr, 0)));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3 || (std::strcmp(argv[2], "grant") != 0 && std::strcmp(argv[2], "refuse") != 0)) {
    std::fprintf(stderr, "usage: %s <bus name> grant|refuse\n", argv[0]);
    return 2;
  }
  g_response = std::strcmp(argv[2], "grant") == 0 ? 0 : 1;
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (!bus) {
    std::fprintf(stderr, "no session bus: %s\n", error->message);
    return 1;
  }
  GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kIntrospection, nullptr);
  static const GDBusInterfaceVTable vtable = {&OnCall, nullptr, nullptr, {}};
  g_dbus_connection_register_object(bus, "/org/freedesktop/portal/desktop", node->interfaces[0], &vtable, nullptr,
                                    nullptr, &error);
  // Owned once the name is taken: the caller waits for the name on the bus.
  g_autoptr(GVariant) reply = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                "org.freedesktop.DBus", "RequestName",
                                                g_variant_new("(su)", argv[1], 4u /* do not queue */),
                                                G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &error);
  if (!reply) {
    std::fprintf(stderr, "name not taken: %s\n", error->message);
    return 1;
  }
  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  g_main_loop_run(loop);
  return 0;
}
