#pragma once
// Every libcurl transfer handle of the program is made here, so the rules
// that hold for all of them are set in one place.
//
// Loopback-only runs: when the environment holds TOVANA_LOOPBACK_ONLY=1 (the
// test launcher sets it for every test and for the program the tests start),
// a handle may connect only to 127.0.0.0/8 or ::1. The address is checked
// after name resolution, before the socket exists, for every connection of
// the transfer (redirects included), so a name that resolves elsewhere is
// refused too and no packet leaves. Proxies are not used in such a run, so
// the checked address is the peer's own. A refused connection fails the
// transfer as an unreachable host does (CURLE_COULDNT_CONNECT) and logs one
// line with the host and address. Without the variable nothing changes.
#include <curl/curl.h>

#include <string>

class CurlHandle {
 public:
  // A new easy handle (libcurl initialised for the process first); get() is
  // nullptr when libcurl cannot start.
  CurlHandle();
  ~CurlHandle();
  CurlHandle(const CurlHandle&) = delete;
  CurlHandle& operator=(const CurlHandle&) = delete;

  CURL* get() const { return curl_; }

  // "host (address)" of the connection the loopback-only rule refused in a
  // transfer of this handle; empty when none was.
  const std::string& refused() const { return refused_; }

  // Whether this process runs loopback-only (read once, at the first call).
  static bool LoopbackOnly();

 private:
  static curl_socket_t OpenSocket(void* self, curlsocktype purpose, curl_sockaddr* address);

  CURL* curl_ = nullptr;
  std::string refused_;
};

// libcurl's initialisation for the process, done once and never undone
// (it may not run on two threads at once); false when it failed.
bool CurlGlobalInit();

// The host part of a URL as libcurl itself reads it (no user, path or
// query); empty when it has none.
std::string CurlUrlHost(const std::string& url);
