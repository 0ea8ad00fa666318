#pragma once
// Where the display-topology switcher reports: the session hub implements it
// by passing each call on to every display listener it holds, in order.
#include <string>

class IDisplaySwitchListener {
 public:
  // The switch ran and was checked: done tells whether the asked topology
  // (for extend: the extension display) appeared.
  virtual void OnSwitchDisplayDone(bool done) = 0;
  // An error for the display listeners, such as 6 "Switch to extension fail".
  virtual void OnSwitchDisplayError(int code, const std::string& text) = 0;

 protected:
  ~IDisplaySwitchListener() = default;
};
