#pragma once
// A private Xlib connection for one piece of display work (inside platform/
// only), opened at once to $DISPLAY as it is now and closed with the object:
// display chores are rare, so nothing is kept between them, a desktop that
// changed or came back is simply found, and no lock is shared with the
// pointer or input layers.
#include <X11/Xlib.h>

#include "platform/x11_connection.h"

namespace platform {
namespace x11 {

class Connection {
 public:
  Connection();
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  Display* get() const { return display_; }
  explicit operator bool() const { return display_ != nullptr; }
  Window root() const { return DefaultRootWindow(display_); }

  // Waits until the server has handled every request so far; false when any
  // of them failed since the last Sync. X errors never end the process.
  bool Sync();

 private:
  X11Connection connection_;
  Display* display_;
};

}  // namespace x11
}  // namespace platform
