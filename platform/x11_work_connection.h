#pragma once
// A private Xlib connection for one piece of display work (inside platform/
// only), opened at once to $DISPLAY as it is now and closed with the object:
// display chores are rare, so nothing is kept between them, a desktop that
// changed or came back is simply found, and no lock is shared with the
// pointer or input layers.
#include <X11/Xlib.h>

#include <optional>

#include "platform/x11_connection.h"
#include "platform/x11_extension_claim.h"

namespace platform {
namespace x11 {

class Connection {
 public:
  // A connection for one piece of work holds an extension claim while it
  // lives; a kept one does not (its owner takes a claim around each use).
  enum class Use { kOnePiece, kKept };
  explicit Connection(Use use = Use::kOnePiece);
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  Display* get() const { return display_; }
  explicit operator bool() const { return display_ != nullptr; }
  Window root() const { return DefaultRootWindow(display_); }

  // Waits until the server has handled every request so far; false when any
  // of them failed since the last Sync. X errors never end the process.
  bool Sync();
  // Whether the server went away: every request since has failed.
  bool lost() const { return connection_.Lost(); }

 private:
  // Declared first: the connection closes before the claim ends.
  std::optional<X11ExtensionClaim> claim_;
  X11Connection connection_;
  Display* display_;
};

}  // namespace x11
}  // namespace platform
