#pragma once
// A web service for the application host's tests: tests/peers/route_peer.py
// on 127.0.0.1, answering from a route table the test writes, over HTTP or
// over HTTPS with a certificate of a throwaway CA made for the test.
#include <string>
#include <vector>

#include "core/HttpCurl.h"
#include "test_support.h"

namespace hosttest {

// A CA and a certificate for 127.0.0.1 signed by it, made with openssl.
class ThrowawayCa {
 public:
  // False (with the tool's error in `error`) when openssl fails.
  bool Make(std::string* error);
  std::string ca_file() const { return dir_.File("ca.pem"); }
  std::string cert_file() const { return dir_.File("server.pem"); }
  std::string key_file() const { return dir_.File("server.key"); }

 private:
  testsupport::TempDir dir_;
};

class RoutePeer {
 public:
  // HTTP without a CA, HTTPS with the CA's certificate.
  bool Start(const ThrowawayCa* ca = nullptr);
  // Replaces the route table (a JSON object, see route_peer.py).
  void SetRoutes(const std::string& json);
  // "http(s)://127.0.0.1:<port>" followed by the path.
  std::string Url(const std::string& path = "/") const;
  // The request targets answered so far, in order.
  std::vector<std::string> Requests() const;
  // The same with their method and User-Agent.
  struct Head {
    std::string method, target, user_agent;
  };
  std::vector<Head> Heads() const;
  // The requests of one target, as "METHOD User-Agent".
  std::vector<std::string> Asked(const std::string& target) const;
  // A JSON string literal of the text (for route tables).
  static std::string Quote(const std::string& text);

 private:
  testsupport::TempDir dir_;
  testsupport::PeerProcess process_;
  HttpTls tls_;
  std::string scheme_ = "http";
  int port_ = 0;
};

// The maker's cloud: `cloud` started over HTTPS with a certificate of `ca`
// (made here), and the settings pointing at it: the product cloud, its CA,
// and the cloud origin whose pages the program trusts. False (with the
// reason in `error`) when either cannot start.
bool StartCloud(ThrowawayCa* ca, RoutePeer* cloud, std::string* error);

}  // namespace hosttest
