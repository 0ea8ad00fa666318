#pragma once
// One connection to an X server for the X11 backings of the platform layer.
// Making one opens nothing; the server is reached at the first use, and a
// failed open is not remembered: the next use tries again, so a desktop that
// comes up later is found. Not locked: each owner serialises its own calls.
#include <X11/Xlib.h>

#include <string>

namespace platform {

class X11Connection {
 public:
  // `display` names the server (":1"); empty means the session's DISPLAY,
  // read at each attempt to open.
  explicit X11Connection(std::string display = {}) : name_(std::move(display)) {}
  ~X11Connection() { Close(); }
  X11Connection(const X11Connection&) = delete;
  X11Connection& operator=(const X11Connection&) = delete;

  // The open connection, opened now if needed; null while no server answers.
  Display* Get();
  // Gives the connection up (a server without what the owner needs).
  void Close();

 private:
  std::string name_;
  Display* display_ = nullptr;
};

}  // namespace platform
