#pragma once
// Connections of our own to the system message bus, where logind lives.
#include <string>

typedef struct _GDBusConnection GDBusConnection;

namespace platform {

// logind's name, object and manager interface on the system bus.
constexpr char kLogindName[] = "org.freedesktop.login1";
constexpr char kLogindPath[] = "/org/freedesktop/login1";
constexpr char kLogindManager[] = "org.freedesktop.login1.Manager";

// A private connection to the system bus (DBUS_SYSTEM_BUS_ADDRESS, else the
// standard socket), never GIO's shared one: the shared connection ends the
// process when the bus goes away, and it keeps the address it first saw.
// Null with the reason in `error` when the bus cannot be reached. The caller
// closes it with CloseSystemBus.
GDBusConnection* OpenSystemBus(std::string* error);
void CloseSystemBus(GDBusConnection* connection);

}  // namespace platform
