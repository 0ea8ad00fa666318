/*
 * Runs a private message bus: Start launches dbus-daemon with the session configuration on a
 * socket in the object's temporary folder, saves the address it prints and points
 * DBUS_SYSTEM_BUS_ADDRESS at it. The destructor stops the logind peer and the daemon, then
 * restores or unsets the earlier value. ListInhibitors and EmitPrepareForSleep each open a fresh
 * connection to the saved address and make one synchronous call to logind's name and object path,
 * so Start must have succeeded first.
 */
#include "private_system_bus.h"

#include <gio/gio.h>
#include <stdlib.h>

namespace testsupport {
namespace {

constexpr char kLogind[] = "org.freedesktop.login1";
constexpr char kLogindPath[] = "/org/freedesktop/login1";

// One call on a connection of its own (GIO's shared one would keep the
// first address it saw); the reply or null.
GVariant* Call(const std::string& address, const char* interface, const char* method, GVariant* args,
               const char* reply_type) {
  GDBusConnection* bus = g_dbus_connection_new_for_address_sync(
      address.c_str(),
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, nullptr);
  if (!bus) {
    // On this early return nothing consumes a floating `args`, so it is sunk and dropped here.
    if (args) g_variant_unref(g_variant_ref_sink(args));
    return nullptr;
  }
  GVariant* reply =
      g_dbus_connection_call_sync(bus, kLogind, kLogindPath, interface, method, args, G_VARIANT_TYPE(reply_type),
                                  G_DBUS_CALL_FLAGS_NONE, 30000, nullptr, nullptr);
  // The connection is closed and released after every call, whatever the outcome.
  g_dbus_connection_close_sync(bus, nullptr, nullptr);
  g_object_unref(bus);
  return reply;
}

}  // namespace

PrivateSystemBus::~PrivateSystemBus() {
  // logind goes before the daemon it is connected to.
  logind_.Stop();
  daemon_.Stop();
  if (had_previous_)
    setenv("DBUS_SYSTEM_BUS_ADDRESS", previous_address_.c_str(), 1);
  else
    unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
}

bool PrivateSystemBus::Start() {
  // Remembered so the destructor can put the earlier value back, or unset the variable when there
  // was none.
  if (const char* previous = getenv("DBUS_SYSTEM_BUS_ADDRESS")) {
    had_previous_ = true;
    previous_address_ = previous;
  }
  // The session configuration with our own socket: anyone may own names and
  // call anything, which is all a test bus needs.
  if (!daemon_.Start({"dbus-daemon", "--session", "--nofork", "--print-address=1",
                      "--address=unix:path=" + dir_.File("system_bus_socket")},
                     "unix:path="))
    return false;
  // The line that matched "unix:path=", as --print-address=1 writes it, is the bus address.
  address_ = daemon_.ready_line();
  setenv("DBUS_SYSTEM_BUS_ADDRESS", address_.c_str(), 1);
  return true;
}

bool PrivateSystemBus::StartLogind() {
  // The peer reports READY once it owns logind's name on this bus.
  return logind_.Start({"/usr/bin/python3", PeersDir() + "/logind_peer.py"}, "READY");
}

bool PrivateSystemBus::ListInhibitors(std::vector<Inhibitor>* inhibitors) const {
  GVariant* reply = Call(address_, "org.freedesktop.login1.Manager", "ListInhibitors", nullptr, "(a(ssssuu))");
  if (!reply) return false;
  // Cleared only after a reply came, so a failed call leaves the caller's list as it was.
  inhibitors->clear();
  GVariantIter* iter = nullptr;
  g_variant_get(reply, "(a(ssssuu))", &iter);
  const gchar *what, *who, *why, *mode;
  guint32 uid, pid;
  // Each tuple is what, who, why, mode, uid, pid; only the four texts are kept. The "&s" texts are
  // borrowed from the reply and are copied into strings before the next step.
  while (g_variant_iter_loop(iter, "(&s&s&s&suu)", &what, &who, &why, &mode, &uid, &pid))
    inhibitors->push_back({what, who, why, mode});
  g_variant_iter_free(iter);
  g_variant_unref(reply);
  return true;
}

bool PrivateSystemBus::EmitPrepareForSleep(bool going_to_sleep) const {
  GVariantBuilder args;
  g_variant_builder_init(&args, G_VARIANT_TYPE("av"));
  // One boolean, wrapped as a variant, is the signal's whole argument list.
  g_variant_builder_add(&args, "v", g_variant_new_boolean(going_to_sleep));
  GVariant* reply =
      Call(address_, "org.freedesktop.DBus.Mock", "EmitSignal",
           g_variant_new("(sssav)", "org.freedesktop.login1.Manager", "PrepareForSleep", "b", &args), "()");
  if (!reply) return false;
  g_variant_unref(reply);
  return true;
}

}  // namespace testsupport
