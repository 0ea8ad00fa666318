#pragma once
// Hears the system going to sleep and waking: logind's PrepareForSleep
// signal, delivered on the GLib main context of the thread that started it.
#include <functional>
#include <string>

typedef struct _GDBusConnection GDBusConnection;

namespace platform {

class SleepNotice {
 public:
  // true: the system is about to sleep; false: it has woken up.
  using Listener = std::function<void(bool going_to_sleep)>;

  SleepNotice() = default;
  ~SleepNotice() { Stop(); }
  SleepNotice(const SleepNotice&) = delete;
  SleepNotice& operator=(const SleepNotice&) = delete;

  // Subscribes on the calling thread's default main context; the listener
  // runs there. False (the reason in `error`) when the system bus cannot be
  // reached; a second Start replaces the first.
  bool Start(Listener listener, std::string* error = nullptr);
  // No call reaches the listener after Stop returns.
  void Stop();

  // The listener as GIO holds it (defined in the implementation).
  struct Subscription;

 private:
  GDBusConnection* bus_ = nullptr;
  unsigned id_ = 0;
  Subscription* subscription_ = nullptr;
};

}  // namespace platform
