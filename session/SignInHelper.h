#pragma once
// One of the hub's three sign-in helpers (0 Google, 1 YouTube, 2 Facebook).
// The cloud sign-in code above this folder implements it and hands the hub
// its helpers; the facade reaches them by number.
#include <string>

class IOAuthListener;

class ISignInHelper {
 public:
  virtual ~ISignInHelper() = default;
  // Adds the listener, starts a fresh loopback redirect server and opens the
  // provider's page.
  virtual void StartSignIn(IOAuthListener* listener, int kind, const std::string& request) = 0;
  // Stops the redirect server; with `start`, starts a new one.
  virtual void StartRedirectServer(bool start) = 0;
  // The listener hears nothing more: once this returns, no call to it is
  // under way on another thread, so its owner may go.
  virtual void RemoveListener(IOAuthListener* listener) = 0;
};
