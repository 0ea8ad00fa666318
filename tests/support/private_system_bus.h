#pragma once
// A system bus of the test's own: a dbus-daemon on a socket in a fresh
// folder, with DBUS_SYSTEM_BUS_ADDRESS pointing this process (and what it
// starts) at it while it lives; logind on it is python3-dbusmock's template
// (tests/peers/logind_peer.py).
#include <string>
#include <vector>

#include "test_support.h"

namespace testsupport {

class PrivateSystemBus {
 public:
  // One inhibitor as logind lists it.
  struct Inhibitor {
    std::string what, who, why, mode;
  };

  PrivateSystemBus() = default;
  ~PrivateSystemBus();
  PrivateSystemBus(const PrivateSystemBus&) = delete;
  PrivateSystemBus& operator=(const PrivateSystemBus&) = delete;

  // Starts the bus; false when dbus-daemon did not come up.
  bool Start();
  // Starts logind on it and waits until it owns its name.
  bool StartLogind();
  const std::string& address() const { return address_; }

  // logind's ListInhibitors; false when the call failed.
  bool ListInhibitors(std::vector<Inhibitor>* inhibitors) const;
  // logind emits PrepareForSleep(going_to_sleep).
  bool EmitPrepareForSleep(bool going_to_sleep) const;

 private:
  TempDir dir_;
  PeerProcess daemon_;
  PeerProcess logind_;
  std::string address_;
  std::string previous_address_;
  bool had_previous_ = false;
};

}  // namespace testsupport
