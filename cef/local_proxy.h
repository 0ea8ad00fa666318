#pragma once
// The HTTP proxy on 127.0.0.1 through which WebKit loads the pages, so that
// they keep their origin http://tests/. Only clients that present this run's
// credential (Basic proxy authorisation) are answered; host "tests" is served
// by the resolver; every other host and every CONNECT is refused.
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "cef/cef_resource_manager.h"

namespace cef_internal {

class LocalProxy {
 public:
  // Answers one request for http://tests/... (its headers without the
  // proxy's own); null gives 404.
  using Resolver = std::function<CefRefPtr<CefResourceHandler>(CefRefPtr<CefRequest> request)>;

  explicit LocalProxy(Resolver resolver) : resolver_(std::move(resolver)) {}
  ~LocalProxy() { Stop(); }
  LocalProxy(const LocalProxy&) = delete;
  LocalProxy& operator=(const LocalProxy&) = delete;

  // Listens on a port the system picks, with a fresh credential. False when
  // no socket could be opened (a later Start tries again).
  bool Start();
  // Closes the listener and every connection and joins their threads.
  void Stop();

  int port() const { return port_; }
  const std::string& user() const { return user_; }
  const std::string& password() const { return password_; }
  // "http://127.0.0.1:<port>".
  std::string Url() const;

 private:
  void AcceptLoop();
  void Serve(int fd);
  bool Authorised(const std::string& header_value) const;

  Resolver resolver_;
  int listen_fd_ = -1;
  int port_ = 0;
  std::string user_, password_;
  std::thread accept_thread_;
  std::mutex mutex_;  // guards the lists below and stopping_
  bool stopping_ = false;
  std::vector<int> connections_;
  std::vector<std::thread> threads_;
};

}  // namespace cef_internal
