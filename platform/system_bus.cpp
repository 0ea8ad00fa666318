/*
 * Opens a private, authenticated connection to the system bus by resolving the bus address and
 * connecting to it directly, and closes such connections. On failure the GError text is reported.
 */
#include "platform/system_bus.h"

#include <gio/gio.h>

namespace platform {

GDBusConnection* OpenSystemBus(std::string* error) {
  GError* failure = nullptr;
  gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SYSTEM, nullptr, &failure);
  GDBusConnection* connection = nullptr;
  if (address) {
    connection = g_dbus_connection_new_for_address_sync(
        address,
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &failure);
    g_free(address);
  }
  // The GError message is copied into the string before the GError is freed on the next line.
  if (!connection && error) *error = failure ? failure->message : "no system bus";
  if (failure) g_error_free(failure);
  return connection;
}

void CloseSystemBus(GDBusConnection* connection) {
  if (!connection) return;
  g_dbus_connection_close_sync(connection, nullptr, nullptr);
  g_object_unref(connection);
}

}  // namespace platform
