#pragma once
// The HTTP proxy on 127.0.0.1 that WebKit sends its requests to, so that the
// program's pages keep their origin http://tests/ while every other page
// reaches the web as in any browser.
//
// Only clients that present this run's credential (Basic proxy
// authorisation) are answered at all, so no other local process can use it,
// neither to read the program's pages nor as a way out. Until a connection has
// shown the credential in its first request head it holds no thread: one
// thread reads every such head, each within a deadline, and holds only so
// many of them at once, so another local user holding connections open cannot
// use up the program's threads or descriptors, nor keep the program's own
// connections out. A connection that showed the credential gets a thread of
// its own, however many there are.
//
// Host "tests" is the program's and never goes to the network: http://tests/
// is answered by the resolver, and so is https://tests/ (and every other https
// host added with ServeHttpsHost): WebKit chooses proxies by scheme, never by
// host, and "tests" has no address, so https comes here too and the CONNECT
// to such a host ends here, under TLS with a certificate made at start-up
// that only the program's own browser contexts are told to accept. Every
// other CONNECT is a blind tunnel to its host, so the page's TLS runs end to
// end with the real site and WebKit checks that site's certificate as usual;
// plain http to other hosts is forwarded. Both go straight to the host or
// through the proxy the user has set (proxy_upstream.h).
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "cef/cef_resource_manager.h"
#include "cef/proxy_tls.h"

typedef struct _GCancellable GCancellable;

namespace cef_internal {

class ProxyStream;

class LocalProxy {
 public:
  // The program's own host, answered over http and https.
  static constexpr char kOwnHost[] = "tests";

  // Answers one request for the program's own hosts ("http://tests/...",
  // "https://tests/...", with its headers but not the proxy's own); null
  // gives 404. Called on the connection's thread.
  using Resolver = std::function<CefRefPtr<CefResourceHandler>(CefRefPtr<CefRequest> request)>;

  // What a connection may hold before it has shown the credential.
  struct Limits {
    // Time from its accept to the end of its first request head.
    std::chrono::milliseconds head_deadline{5000};
    // Such connections held at once; a new one beyond this ends the oldest,
    // the one most likely to be a stranger's (the program's own send their
    // head at once).
    size_t max_waiting = 128;
  };
  // How long the proxy waits before accepting again after an accept failed
  // (descriptors or memory used up).
  static constexpr std::chrono::milliseconds kAcceptRetryDelay{100};

  explicit LocalProxy(Resolver resolver) : LocalProxy(std::move(resolver), Limits()) {}
  LocalProxy(Resolver resolver, Limits limits) : resolver_(std::move(resolver)), limits_(limits) {}
  ~LocalProxy();
  LocalProxy(const LocalProxy&) = delete;
  LocalProxy& operator=(const LocalProxy&) = delete;

  // Listens on a port the system picks, with a fresh credential. False when
  // no socket could be opened or no certificate made (a later Start tries
  // again).
  bool Start();
  // Closes the listener and every connection, ours and onward, and joins
  // their threads.
  void Stop();

  // From now on https://<host>/ (port 443) is answered by the resolver under
  // a certificate made for it (once per host). Returns that certificate in
  // PEM, "" when none could be made. Host "tests" is served from Start on.
  std::string ServeHttpsHost(const std::string& host);
  // Every host served over https here, with its certificate in PEM.
  std::vector<std::pair<std::string, std::string>> HttpsHosts();
  // Whether a URL is one the resolver answers (the program's own hosts);
  // every other goes to its host.
  bool AnswersUrl(const std::string& url);
  // Whether the requests for a URL are read here: the program's own hosts
  // and plain http. An https URL of another host is a tunnel, opaque here.
  bool ReadsRequestsTo(const std::string& url);

  // WebKit loads a page with GET and the headers the embedder gives, never
  // with a body. A load that is to go with another method and a body is
  // sent as GET with this header, whose value HoldBody returned: the first
  // request that shows it goes on, or is answered, with that method and
  // body; the header goes no further than here, and a token that was used
  // or never given adds nothing. The token is random and known only to the
  // proxy and the load it was made for; held bodies nobody asks for go
  // after kHeldBodyLifetime.
  static constexpr char kHeldBodyHeader[] = "Proxy-Tovana-Body";
  static constexpr std::chrono::seconds kHeldBodyLifetime{120};
  static constexpr size_t kMaxHeldBodies = 64;
  // The token for a request's method and body; "" when none could be made.
  std::string HoldBody(const std::string& method, CefRefPtr<CefPostData> body);

  int port() const { return port_; }
  const std::string& user() const { return user_; }
  const std::string& password() const { return password_; }
  // "http://127.0.0.1:<port>".
  std::string Url() const;
  // Accepts that failed, each followed by kAcceptRetryDelay, since the proxy
  // was made.
  uint64_t accept_failures() const { return accept_failures_.load(); }

 private:
  struct Head;
  struct Waiting;
  struct HeldBody {
    std::string method;
    CefRefPtr<CefPostData> body;
    std::chrono::steady_clock::time_point made;
  };
  // Takes the held body a request's header names, if any, into the request
  // (method, body, Content-Length) and drops the header; false (after
  // answering) when the body cannot be read.
  bool TakeHeldBody(ProxyStream& client, Head& head, std::string& early);
  void AcceptLoop();
  // Reads what a waiting connection sent; true when it is done with here
  // (closed, refused, or handed to a thread of its own).
  bool ReadWaiting(Waiting& waiting);
  void Admit(int fd, const Head& head, const std::string& early);
  void JoinFinishedThreads();
  void Serve(ProxyStream& client, const Head& head, const std::string& early);
  bool Authorised(const std::string& header_value) const;
  void Tunnel(ProxyStream& client, const Head& head, const std::string& early);
  void Forward(ProxyStream& client, const Head& head, const std::string& early);
  // Answers the CORS preflight of a request that an entry lets its origin
  // read (cef_origin_whitelist.h); false for any other request.
  bool AnswerGrantedPreflight(ProxyStream& client, const Head& head);
  // Hands the client the upstream answer's head with the cross-origin grant
  // for `origin`; false when the answer or the client ended first.
  bool PassGrantedHead(ProxyStream& client, ProxyStream& upstream, const std::string& origin);
  void Answer(ProxyStream& client, const Head& head, std::string early, const std::string& url);
  const TlsIdentity* IdentityFor(const std::string& host);
  // Onward connections are listed with the clients, so Stop ends them too.
  bool Track(int fd);
  void Untrack(int fd);

  Resolver resolver_;
  const Limits limits_;
  int listen_fd_ = -1;
  int wake_fd_ = -1;  // an eventfd: Stop, or a connection's thread finished
  int port_ = 0;
  std::string user_, password_;
  std::thread accept_thread_;
  std::mutex mutex_;  // guards everything below
  bool stopping_ = false;
  GCancellable* cancellable_ = nullptr;  // ends onward connections being made
  std::vector<int> connections_;
  std::vector<std::thread> threads_;
  std::vector<std::thread::id> finished_;  // threads in threads_ that are ending, to be joined
  std::atomic<uint64_t> accept_failures_{0};
  std::map<std::string, std::unique_ptr<TlsIdentity>> identities_;  // by host, never removed
  std::map<std::string, HeldBody> held_bodies_;                     // by token, each taken once
};

}  // namespace cef_internal
