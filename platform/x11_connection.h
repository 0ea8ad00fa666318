#pragma once
// One connection to an X server for the X11 backings of the platform layer.
// Making one opens nothing; the server is reached at the first use, and a
// failed open is not remembered: the next use tries again, so a desktop that
// comes up later is found. A server that goes away fails its connections
// only (Xlib's own handling would end the process): the connection is then
// lost, and the next use drops it and opens a new one. Not locked: each owner
// serialises its own calls, and closes a connection lost in a call before the
// call ends (Xlib keeps a lost connection locked for the thread that found it
// lost, so no other thread can close it).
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

  // The open connection, opened now if needed (also when the one before was
  // lost); null while no server answers.
  Display* Get();
  // Whether the open connection's server went away: every request on it
  // fails from then on. Its owner forgets what it made on that server
  // (without asking it) before the next Get replaces the connection.
  bool Lost() const;
  // Gives the connection up (a server without what the owner needs).
  void Close();
  // Closes the connection when it was lost; on the thread that used it.
  void CloseIfLost();

 private:
  std::string name_;
  Display* display_ = nullptr;
};

}  // namespace platform
