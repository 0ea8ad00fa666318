#include "platform/keep_awake.h"

#include <gio/gio.h>
#include <gio/gunixfdlist.h>
#include <unistd.h>

#include "platform/system_bus.h"

namespace platform {
namespace {

// logind answers at once; the limit only keeps a hung bus from holding the
// start for D-Bus's default 25 s.
constexpr int kCallTimeoutMs = 10000;

}  // namespace

KeepAwake::Result KeepAwake::Acquire(std::string* detail) {
  if (held()) return Result::kHeld;
  GDBusConnection* bus = OpenSystemBus(detail);
  if (!bus) return Result::kNoSystemBus;
  GError* failure = nullptr;
  GUnixFDList* fds = nullptr;
  // "idle" keeps the display on and "sleep" the system up, as long as the
  // descriptor the reply carries stays open.
  GVariant* reply = g_dbus_connection_call_with_unix_fd_list_sync(
      bus, kLogindName, kLogindPath, kLogindManager, "Inhibit",
      g_variant_new("(ssss)", "idle:sleep", "Tovana", "Casting to a wireless display", "block"), G_VARIANT_TYPE("(h)"),
      G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, nullptr, &fds, nullptr, &failure);
  if (reply) {
    gint32 index = -1;
    g_variant_get(reply, "(h)", &index);
    // A duplicate of the descriptor: ours to close, the list keeps its own.
    if (fds) fd_ = g_unix_fd_list_get(fds, index, &failure);
    if (fd_ < 0 && !failure && detail) *detail = "logind sent no descriptor";
    g_variant_unref(reply);
  }
  if (failure) {
    if (detail) *detail = failure->message;
    g_error_free(failure);
  }
  if (fds) g_object_unref(fds);
  // The inhibitor lives in the descriptor, not in the connection.
  CloseSystemBus(bus);
  return held() ? Result::kHeld : Result::kRefused;
}

void KeepAwake::Release() {
  if (fd_ < 0) return;
  close(fd_);
  fd_ = -1;
}

}  // namespace platform
