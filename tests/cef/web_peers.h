#pragma once
// The outside web for the browser layer's tests, all on 127.0.0.1: the
// http peer over http and over https (its certificate from a throwaway CA
// made here, for 127.0.0.1 and the name secure.invalid), and on request a
// user's proxy (proxy_peer.py) in front of them.
#include <glib.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "test_support.h"

namespace webpeers {

// Percent-encoding for a query value (the peers' /html?text= pages).
inline std::string QueryValue(const std::string& text) {
  gchar* escaped = g_uri_escape_string(text.c_str(), nullptr, FALSE);
  std::string out = escaped;
  g_free(escaped);
  return out;
}

class Peer {
 public:
  bool Start(const std::string& script, const std::vector<std::string>& args) {
    std::vector<std::string> argv{"python3", testsupport::PeersDir() + "/" + script};
    argv.insert(argv.end(), args.begin(), args.end());
    if (!process_.Start(argv, "READY ")) return false;
    port_ = std::stoi(process_.ready_line().substr(process_.ready_line().find("READY ") + 6));
    return true;
  }
  int port() const { return port_; }
  std::string Address() const { return "127.0.0.1:" + std::to_string(port_); }
  // The next line of the peer's that holds `marker` ("" after 10 s).
  std::string NextLine(const std::string& marker) {
    return process_.WaitForLine(marker, std::chrono::milliseconds(10000));
  }

 private:
  testsupport::PeerProcess process_;
  int port_ = 0;
};

class WebPeers {
 public:
  // The CA, the server certificate and both servers; false (with a test
  // failure) when any of them cannot be made.
  bool Start() {
    const std::string ec = "ec", curve = "ec_paramgen_curve:prime256v1";
    if (!Run({"openssl", "req",
              "-x509",   "-newkey",
              ec,        "-pkeyopt",
              curve,     "-nodes",
              "-keyout", dir_.File("ca.key"),
              "-out",    ca(),
              "-days",   "2",
              "-subj",   "/CN=Tovana Test CA",
              "-addext", "basicConstraints=critical,CA:TRUE",
              "-addext", "keyUsage=critical,keyCertSign"}) ||
        !Run({"openssl", "req", "-newkey", ec, "-pkeyopt", curve, "-nodes", "-keyout", dir_.File("server.key"), "-out",
              dir_.File("server.csr"), "-subj", "/CN=127.0.0.1"}))
      return false;
    testsupport::WriteFile(dir_.File("ext.cnf"), "subjectAltName=IP:127.0.0.1,DNS:secure.invalid\n");
    if (!Run({"openssl", "x509", "-req", "-in", dir_.File("server.csr"), "-CA", ca(), "-CAkey", dir_.File("ca.key"),
              "-CAcreateserial", "-out", dir_.File("server.pem"), "-days", "2", "-extfile", dir_.File("ext.cnf")}))
      return false;
    if (!http.Start("http_peer.py", {}) ||
        !https.Start("http_peer.py", {"--cert", dir_.File("server.pem"), "--key", dir_.File("server.key")})) {
      ADD_FAILURE() << "the web peers did not start";
      return false;
    }
    return true;
  }
  // An https server like `https` that asks every client for a certificate
  // the test CA issued and refuses the connection without one.
  bool StartAskingServer(Peer& peer) {
    return peer.Start("http_peer.py",
                      {"--cert", dir_.File("server.pem"), "--key", dir_.File("server.key"), "--client-ca", ca()});
  }
  // A PEM file at `path`, mode 0600, with a key and the certificate for the
  // common name `name` that the test CA issued for it.
  bool MakeClientIdentity(const std::string& name, const std::string& path) {
    const std::string key = dir_.File(name + ".key"), csr = dir_.File(name + ".csr"), pem = dir_.File(name + ".pem");
    if (!Run({"openssl", "req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-keyout", key,
              "-out", csr, "-subj", "/CN=" + name}) ||
        !Run({"openssl", "x509", "-req", "-in", csr, "-CA", ca(), "-CAkey", dir_.File("ca.key"), "-CAcreateserial",
              "-out", pem, "-days", "2"}))
      return false;
    testsupport::WriteFile(path, testsupport::ReadFile(pem) + testsupport::ReadFile(key));
    return chmod(path.c_str(), 0600) == 0;
  }
  // A user's proxy with credential user:secret in front of both servers.
  bool StartUserProxy() {
    return user_proxy.Start("proxy_peer.py", {"--user", "user", "--password", "secret", "--http", http.Address(),
                                              "--tunnel", https.Address()});
  }
  std::string ca() const { return dir_.File("ca.pem"); }
  std::string HttpUrl(const std::string& path) const { return "http://" + http.Address() + path; }
  std::string HttpsUrl(const std::string& path) const { return "https://" + https.Address() + path; }

  Peer http, https, user_proxy;

 private:
  bool Run(const std::vector<std::string>& argv) {
    const testsupport::ProcessResult result = testsupport::RunProcess(argv);
    if (result.exit_code == 0) return true;
    ADD_FAILURE() << argv[0] << " " << argv[1] << ": " << result.err;
    return false;
  }
  testsupport::TempDir dir_;
};

// The user's proxy settings, cleared for a test (so that the machine's own
// do not count) and given back after it: the environment's, and the
// desktop's, whose settings store GIO would otherwise open over a session
// bus started on the test's display (which ends the process, SIGTERM from
// GDBus, when that display goes away at the test's end).
class ProxyEnvironment {
 public:
  ProxyEnvironment() {
    for (const char* name : kNames) {
      const char* value = std::getenv(name);
      saved_.emplace_back(name, value ? value : "");
      had_.push_back(value != nullptr);
      unsetenv(name);
    }
    setenv("GSETTINGS_BACKEND", "memory", 1);
  }
  ~ProxyEnvironment() {
    for (size_t i = 0; i < saved_.size(); ++i) {
      if (had_[i])
        setenv(saved_[i].first.c_str(), saved_[i].second.c_str(), 1);
      else
        unsetenv(saved_[i].first.c_str());
    }
  }
  ProxyEnvironment(const ProxyEnvironment&) = delete;
  ProxyEnvironment& operator=(const ProxyEnvironment&) = delete;
  void Set(const char* name, const std::string& value) { setenv(name, value.c_str(), 1); }

 private:
  static constexpr const char* kNames[] = {"http_proxy",  "https_proxy", "all_proxy", "no_proxy",         "HTTP_PROXY",
                                           "HTTPS_PROXY", "ALL_PROXY",   "NO_PROXY",  "GSETTINGS_BACKEND"};
  std::vector<std::pair<std::string, std::string>> saved_;
  std::vector<bool> had_;
};

}  // namespace webpeers
