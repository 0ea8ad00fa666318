#pragma once
// The local proxy's road to the rest of the web: a connection to a host as a
// browser makes it, straight or through the proxy the user has set (the
// environment's http_proxy/https_proxy/no_proxy, and the desktop's settings
// where there is a desktop session to read them from), and the byte relay
// that joins it to the page's connection.
#include <memory>
#include <string>

typedef struct _GCancellable GCancellable;
typedef struct _GSocketConnection GSocketConnection;

namespace cef_internal {

class Upstream {
 public:
  // A connection to `host`:`port` (a name, an IPv4 address or a bare IPv6
  // one). `tunnel`: the bytes must reach the host itself (an https or
  // WebSocket-over-TLS connection), so a user's HTTP proxy is asked with
  // CONNECT; otherwise plain http, which a user's HTTP proxy takes as
  // absolute-form requests on the connection to it (`via_http_proxy`).
  // Null with `error` set when no connection could be made.
  static std::unique_ptr<Upstream> Connect(const std::string& host, int port, bool tunnel, GCancellable* cancellable,
                                           std::string* error);
  ~Upstream();
  Upstream(const Upstream&) = delete;
  Upstream& operator=(const Upstream&) = delete;

  int fd() const;
  bool via_http_proxy() const { return via_http_proxy_; }
  // "Proxy-Authorization: Basic ...\r\n" for the user's HTTP proxy when its
  // address names a user, else "".
  const std::string& proxy_authorization() const { return proxy_authorization_; }

 private:
  explicit Upstream(GSocketConnection* connection) : connection_(connection) {}
  GSocketConnection* connection_;
  bool via_http_proxy_ = false;
  std::string proxy_authorization_;
};

// Carries bytes both ways between two blocking sockets until both
// directions have ended or either fails (shutting a socket down ends it).
void Relay(int a, int b);

}  // namespace cef_internal
