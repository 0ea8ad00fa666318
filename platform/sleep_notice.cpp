#include "platform/sleep_notice.h"

#include <gio/gio.h>

#include "platform/system_bus.h"

namespace platform {

// GIO may still dispatch a signal it has queued after the subscription is
// dropped, until it calls the destroy notice; the listener therefore lives
// in this record, which GIO frees, and `active` silences it at Stop.
struct SleepNotice::Subscription {
  Listener listener;
  bool active = true;
};

namespace {

void OnPrepareForSleep(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* parameters,
                       gpointer data) {
  auto* subscription = static_cast<SleepNotice::Subscription*>(data);
  if (!subscription->active || !g_variant_is_of_type(parameters, G_VARIANT_TYPE("(b)"))) return;
  gboolean going_to_sleep = FALSE;
  g_variant_get(parameters, "(b)", &going_to_sleep);
  subscription->listener(going_to_sleep != FALSE);
}

void FreeSubscription(gpointer data) { delete static_cast<SleepNotice::Subscription*>(data); }

}  // namespace

bool SleepNotice::Start(Listener listener, std::string* error) {
  Stop();
  bus_ = OpenSystemBus(error);
  if (!bus_) return false;
  subscription_ = new Subscription{std::move(listener)};
  // Sender given as logind's well-known name: the bus and GIO deliver only
  // what logind's own connection sends.
  id_ =
      g_dbus_connection_signal_subscribe(bus_, kLogindName, kLogindManager, "PrepareForSleep", kLogindPath, nullptr,
                                         G_DBUS_SIGNAL_FLAGS_NONE, OnPrepareForSleep, subscription_, FreeSubscription);
  return true;
}

void SleepNotice::Stop() {
  if (!bus_) return;
  subscription_->active = false;
  g_dbus_connection_signal_unsubscribe(bus_, id_);
  subscription_ = nullptr;
  id_ = 0;
  CloseSystemBus(bus_);
  bus_ = nullptr;
}

}  // namespace platform
