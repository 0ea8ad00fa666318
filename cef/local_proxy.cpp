#include "cef/local_proxy.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gio/gio.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include "cef/cef_internal.h"
#include "cef/cef_trace.h"
#include "cef/proxy_upstream.h"
#include "platform/crypto.h"
#include "platform/socket_errors.h"

namespace cef_internal {
namespace {

constexpr size_t kMaxHead = 64 * 1024;
constexpr size_t kMaxBody = 16 * 1024 * 1024;

std::string RandomHex(size_t bytes) {
  std::vector<unsigned char> raw(bytes);
  if (!platform::RandomBytes(raw.data(), raw.size())) return std::string();
  static const char kHex[] = "0123456789abcdef";
  std::string out;
  for (unsigned char b : raw) {
    out += kHex[b >> 4];
    out += kHex[b & 15];
  }
  return out;
}

// A request body's bytes in order, files read whole; false when a file
// cannot be read. Stops once it holds more than `limit` bytes.
bool PostDataBytes(const CefRefPtr<CefPostData>& data, size_t limit, std::string* out) {
  if (!data) return true;
  CefPostData::ElementVector elements;
  data->GetElements(elements);
  for (const CefRefPtr<CefPostDataElement>& element : elements) {
    if (out->size() > limit) break;
    if (element->GetType() == CefPostDataElement::PDE_TYPE_BYTES) *out += element->GetBytes();
    if (element->GetType() != CefPostDataElement::PDE_TYPE_FILE) continue;
    std::ifstream file(element->GetFile(), std::ios::binary);
    if (!file) return false;
    char buffer[16384];
    while (out->size() <= limit && file.read(buffer, sizeof(buffer)).gcount() > 0)
      out->append(buffer, static_cast<size_t>(file.gcount()));
    if (file.bad()) return false;
  }
  return true;
}

std::string Trim(const std::string& s) {
  const size_t b = s.find_first_not_of(" \t");
  if (b == std::string::npos) return std::string();
  return s.substr(b, s.find_last_not_of(" \t\r") - b + 1);
}

void Reply(ProxyStream& client, int status, const std::string& text, const std::string& extra_headers,
           const std::string& body, bool head_only = false) {
  std::ostringstream out;
  out << "HTTP/1.1 " << status << " " << text << "\r\n"
      << extra_headers << "Content-Length: " << body.size()
      << "\r\nCache-Control: no-store\r\nConnection: close\r\n\r\n";
  if (!head_only) out << body;
  client.Write(out.str());
}

// "host[:port]" or "[v6]:port", the host lower-cased and without brackets;
// without a port, `default_port` (0: a port is required).
bool SplitAuthority(const std::string& authority, int default_port, std::string* host, int* port) {
  std::string port_text;
  if (!authority.empty() && authority[0] == '[') {
    const size_t close = authority.find(']');
    if (close == std::string::npos) return false;
    *host = authority.substr(1, close - 1);
    if (close + 1 < authority.size()) {
      if (authority[close + 1] != ':') return false;
      port_text = authority.substr(close + 2);
    }
  } else {
    const size_t colon = authority.find(':');
    *host = authority.substr(0, colon);
    if (colon != std::string::npos) {
      if (authority.find(':', colon + 1) != std::string::npos) return false;
      port_text = authority.substr(colon + 1);
    }
  }
  *host = cef_internal::AsciiLower(*host);
  if (host->empty() || host->find_first_of(" \t/\\@") != std::string::npos) return false;
  if (port_text.empty()) {
    *port = default_port;
    return default_port > 0;
  }
  if (port_text.size() > 5 || port_text.find_first_not_of("0123456789") != std::string::npos) return false;
  *port = std::atoi(port_text.c_str());
  return *port > 0 && *port < 65536;
}

// An absolute http URL's host, port and origin-form target ("/path?query").
bool ParseHttpUrl(const std::string& url, std::string* host, int* port, std::string* origin_form) {
  if (cef_internal::AsciiLower(url.substr(0, 7)) != "http://") return false;
  const size_t end = url.find_first_of("/?#", 7);
  std::string authority = url.substr(7, end == std::string::npos ? std::string::npos : end - 7);
  const size_t at = authority.rfind('@');
  if (at != std::string::npos) authority.erase(0, at + 1);
  std::string rest = end == std::string::npos ? std::string() : url.substr(end);
  rest = rest.substr(0, rest.find('#'));
  *origin_form = rest.empty() || rest[0] != '/' ? "/" + rest : rest;
  return SplitAuthority(authority, 80, host, port);
}

}  // namespace

struct LocalProxy::Head {
  std::string method, target, version;
  std::vector<std::pair<std::string, std::string>> headers;  // as sent, in order
  std::string auth;                                          // Proxy-Authorization
  size_t body_length = 0;
  bool upgrade = false;  // asks to switch protocols (a WebSocket)
};

// A connection that has not yet sent its first head.
struct LocalProxy::Waiting {
  int fd;
  std::chrono::steady_clock::time_point deadline;
  std::string data;  // what it sent so far
};

namespace {

// Parses a request head whose end ("\r\n\r\n") is at `head_end` in `data`;
// what came after it is left in `early`. False (after answering) on a bad
// head.
template <typename HeadT>
bool ParseHead(ProxyStream& client, const std::string& data, size_t head_end, HeadT* head, std::string* early) {
  *early = data.substr(head_end + 4);
  std::istringstream lines(data.substr(0, head_end));
  std::string line;
  std::getline(lines, line);
  std::istringstream(line) >> head->method >> head->target >> head->version;
  while (std::getline(lines, line)) {
    const size_t colon = line.find(':');
    if (colon == std::string::npos) continue;
    const std::string name = Trim(line.substr(0, colon));
    const std::string value = Trim(line.substr(colon + 1));
    const std::string lower = cef_internal::AsciiLower(name);
    if (lower == "proxy-authorization") head->auth = value;
    if (lower == "content-length") head->body_length = static_cast<size_t>(std::strtoull(value.c_str(), nullptr, 10));
    if (lower == "upgrade") head->upgrade = true;
    head->headers.emplace_back(name, value);
  }
  if (head->method.empty() || head->target.empty() || head->version.compare(0, 5, "HTTP/") != 0) {
    Reply(client, 400, "Bad Request", "", "");
    return false;
  }
  return true;
}

// Where the head in `data` ends; npos while it has not ended yet, and also
// (after answering) when it has grown too large to be one.
size_t HeadEnd(ProxyStream& client, const std::string& data, bool* too_large) {
  const size_t head_end = data.find("\r\n\r\n");
  *too_large = head_end == std::string::npos && data.size() > kMaxHead;
  if (*too_large) Reply(client, 431, "Request Header Fields Too Large", "", "");
  return head_end;
}

// Reads one request head, waiting as long as it takes: only for requests
// inside a connection that already showed the credential.
template <typename HeadT>
bool ReadHead(ProxyStream& client, HeadT* head, std::string* early) {
  std::string data;
  char buffer[4096];
  size_t head_end;
  bool too_large = false;
  while ((head_end = HeadEnd(client, data, &too_large)) == std::string::npos) {
    if (too_large) return false;
    const ssize_t n = client.Read(buffer, sizeof(buffer));
    if (n <= 0) return false;
    data.append(buffer, static_cast<size_t>(n));
  }
  return ParseHead(client, data, head_end, head, early);
}

// The proxy's own headers (its credential among them) go no further.
bool IsProxyHeader(const std::string& name) { return cef_internal::AsciiLower(name).compare(0, 6, "proxy-") == 0; }

// The value of a request's header, "" when it has none (or one that could
// split a head it were copied into).
template <typename HeadT>
std::string HeaderOf(const HeadT& head, const char* name) {
  for (const auto& [key, value] : head.headers)
    if (cef_internal::AsciiLower(key) == name)
      return value.find_first_of("\r\n") == std::string::npos ? value : std::string();
  return std::string();
}

// The headers that let pages of `origin` (and no other) read an answer,
// credentials and every header of it included, and keep it out of caches,
// where it would outlive the allowance.
std::string GrantHeaders(const std::string& origin) {
  return "Access-Control-Allow-Origin: " + origin + "\r\nAccess-Control-Allow-Credentials: true\r\nVary: Origin\r\n";
}

// An answer's head (without its empty last line) with the target's own
// CORS and cache headers replaced by the grant.
std::string GrantedHead(const std::string& head, const std::string& origin) {
  std::istringstream lines(head);
  std::string line, out, exposed;
  std::getline(lines, line);
  out = line + "\n";
  while (std::getline(lines, line)) {
    const std::string name = cef_internal::AsciiLower(Trim(line.substr(0, line.find(':'))));
    if (name.compare(0, 15, "access-control-") == 0 || name == "cache-control" || name == "vary") continue;
    out += line + "\n";
    if (line.find(':') != std::string::npos) exposed += (exposed.empty() ? "" : ", ") + name;
  }
  out += GrantHeaders(origin) + "Cache-Control: no-store\r\n";
  if (!exposed.empty()) out += "Access-Control-Expose-Headers: " + exposed + "\r\n";
  return out;
}

// Reads an answer's head from `upstream` into `head` (without its empty
// last line) and what came after it into `rest`.
bool ReadAnswerHead(ProxyStream& upstream, std::string* head, std::string* rest) {
  std::string data = std::move(*rest);
  char buffer[4096];
  size_t end;
  while ((end = data.find("\r\n\r\n")) == std::string::npos) {
    if (data.size() > kMaxHead) return false;
    const ssize_t n = upstream.Read(buffer, sizeof(buffer));
    if (n <= 0) return false;
    data.append(buffer, static_cast<size_t>(n));
  }
  *head = data.substr(0, end + 2);
  *rest = data.substr(end + 4);
  return true;
}

}  // namespace

LocalProxy::~LocalProxy() { Stop(); }

std::string LocalProxy::Url() const { return "http://127.0.0.1:" + std::to_string(port_); }

bool LocalProxy::Start() {
  platform::IgnoreSigpipe();
  if (ServeHttpsHost(kOwnHost).empty()) return false;
  std::lock_guard<std::mutex> lock(mutex_);
  if (listen_fd_ >= 0) return true;
  const std::string user = RandomHex(8), password = RandomHex(24);
  if (user.empty() || password.empty()) return false;
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return false;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = 0;
  socklen_t len = sizeof(addr);
  // A long queue: a crowd of connections waits there until the accept loop
  // takes (and soon ends) them, where a full queue would drop the program's
  // own, which the system then tries again only a second later.
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0 || ::listen(fd, SOMAXCONN) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    ::close(fd);
    return false;
  }
  const int wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (wake < 0) {
    ::close(fd);
    return false;
  }
  listen_fd_ = fd;
  wake_fd_ = wake;
  port_ = ntohs(addr.sin_port);
  user_ = user;
  password_ = password;
  stopping_ = false;
  cancellable_ = g_cancellable_new();
  accept_thread_ = std::thread([this] { AcceptLoop(); });
  return true;
}

void LocalProxy::Stop() {
  std::vector<std::thread> threads;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (listen_fd_ < 0) return;
    stopping_ = true;
    g_cancellable_cancel(cancellable_);
    const uint64_t one = 1;
    (void)!::write(wake_fd_, &one, sizeof(one));
    for (int fd : connections_) ::shutdown(fd, SHUT_RDWR);
  }
  accept_thread_.join();
  {
    std::lock_guard<std::mutex> lock(mutex_);
    threads.swap(threads_);
  }
  for (std::thread& t : threads) t.join();
  std::lock_guard<std::mutex> lock(mutex_);
  finished_.clear();
  ::close(listen_fd_);
  ::close(wake_fd_);
  listen_fd_ = wake_fd_ = -1;
  port_ = 0;
  g_object_unref(cancellable_);
  cancellable_ = nullptr;
}

std::string LocalProxy::ServeHttpsHost(const std::string& host) {
  const std::string key = cef_internal::AsciiLower(host);
  {
    std::lock_guard<std::mutex> lock(mutex_);
    auto found = identities_.find(key);
    if (found != identities_.end()) return found->second->certificate_pem();
  }
  std::unique_ptr<TlsIdentity> identity = TlsIdentity::Make(key);
  if (!identity) return std::string();
  std::lock_guard<std::mutex> lock(mutex_);
  auto placed = identities_.emplace(key, std::move(identity));  // the first one made wins
  return placed.first->second->certificate_pem();
}

std::vector<std::pair<std::string, std::string>> LocalProxy::HttpsHosts() {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<std::pair<std::string, std::string>> hosts;
  for (const auto& [host, identity] : identities_) hosts.emplace_back(host, identity->certificate_pem());
  return hosts;
}

bool LocalProxy::AnswersUrl(const std::string& url) {
  GUri* uri = g_uri_parse(url.c_str(), G_URI_FLAGS_NONE, nullptr);
  if (!uri) return false;
  const std::string scheme = cef_internal::AsciiLower(g_uri_get_scheme(uri));
  const std::string host = cef_internal::AsciiLower(g_uri_get_host(uri) ? g_uri_get_host(uri) : "");
  const int port = g_uri_get_port(uri);
  g_uri_unref(uri);
  if (host == kOwnHost) return scheme == "http" || scheme == "https";
  return scheme == "https" && (port == -1 || port == 443) && IdentityFor(host);
}

bool LocalProxy::ReadsRequestsTo(const std::string& url) {
  return cef_internal::AsciiLower(url.substr(0, 7)) == "http://" || AnswersUrl(url);
}

std::string LocalProxy::HoldBody(const std::string& method, CefRefPtr<CefPostData> body) {
  // 32 random bytes: no page or local process can guess one.
  const std::string token = RandomHex(32);
  if (token.empty()) return token;
  const auto now = std::chrono::steady_clock::now();
  std::lock_guard<std::mutex> lock(mutex_);
  for (auto it = held_bodies_.begin(); it != held_bodies_.end();)
    it = now - it->second.made > kHeldBodyLifetime ? held_bodies_.erase(it) : std::next(it);
  if (held_bodies_.size() >= kMaxHeldBodies) {
    auto oldest = std::min_element(held_bodies_.begin(), held_bodies_.end(),
                                   [](const auto& a, const auto& b) { return a.second.made < b.second.made; });
    held_bodies_.erase(oldest);
  }
  held_bodies_[token] = HeldBody{method, body, now};
  return token;
}

bool LocalProxy::TakeHeldBody(ProxyStream& client, Head& head, std::string& early) {
  std::string token;
  auto& headers = head.headers;
  for (auto it = headers.begin(); it != headers.end();) {
    if (cef_internal::AsciiLower(it->first) != cef_internal::AsciiLower(kHeldBodyHeader)) {
      ++it;
      continue;
    }
    if (token.empty()) token = it->second;
    it = headers.erase(it);
  }
  if (token.empty()) return true;
  HeldBody held;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    auto found = held_bodies_.find(token);
    if (found == held_bodies_.end()) return true;  // used before, or never ours: the request goes as sent
    held = std::move(found->second);
    held_bodies_.erase(found);
  }
  // Only the load's own GET takes it.
  if (head.method != "GET" || head.body_length > 0) return true;
  std::string body;
  if (!PostDataBytes(held.body, kMaxBody, &body)) {
    Reply(client, 400, "Bad Request", "Content-Type: text/plain\r\n", "The posted file cannot be read");
    return false;
  }
  if (body.size() > kMaxBody) {
    Reply(client, 413, "Payload Too Large", "", "");
    return false;
  }
  head.method = held.method;
  for (auto it = headers.begin(); it != headers.end();) {
    const std::string lower = cef_internal::AsciiLower(it->first);
    it = lower == "content-length" || lower == "transfer-encoding" ? headers.erase(it) : std::next(it);
  }
  headers.emplace_back("Content-Length", std::to_string(body.size()));
  head.body_length = body.size();
  early = std::move(body);
  return true;
}

const TlsIdentity* LocalProxy::IdentityFor(const std::string& host) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto found = identities_.find(host);
  return found == identities_.end() ? nullptr : found->second.get();
}

bool LocalProxy::Track(int fd) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (stopping_) return false;
  connections_.push_back(fd);
  return true;
}

void LocalProxy::Untrack(int fd) {
  std::lock_guard<std::mutex> lock(mutex_);
  connections_.erase(std::remove(connections_.begin(), connections_.end(), fd), connections_.end());
}

void LocalProxy::AcceptLoop() {
  using Clock = std::chrono::steady_clock;
  std::vector<Waiting> waiting;    // oldest first
  Clock::time_point accept_again;  // after a failed accept, not before this
  std::vector<pollfd> polled;
  for (;;) {
    JoinFinishedThreads();
    const Clock::time_point now = Clock::now();
    const bool accepting = now >= accept_again;
    polled.assign({{wake_fd_, POLLIN, 0}, {listen_fd_, static_cast<short>(accepting ? POLLIN : 0), 0}});
    for (const Waiting& w : waiting) polled.push_back({w.fd, POLLIN, 0});
    Clock::time_point wake_at = Clock::time_point::max();
    if (!waiting.empty()) wake_at = waiting.front().deadline;  // all wait equally long
    if (!accepting) wake_at = std::min(wake_at, accept_again);
    int timeout = -1;
    if (wake_at != Clock::time_point::max()) {
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(wake_at - now).count();
      timeout = static_cast<int>(std::clamp<decltype(left)>(left, 0, 60000));
    }
    const int ready = ::poll(polled.data(), polled.size(), timeout);
    const int poll_error = errno;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (stopping_) break;
    }
    if (ready < 0) {
      // No memory for the poll, say: waits as after a failed accept.
      if (poll_error != EINTR) std::this_thread::sleep_for(kAcceptRetryDelay);
      continue;
    }
    if (polled[0].revents & POLLIN) {
      uint64_t count;
      (void)!::read(wake_fd_, &count, sizeof(count));
    }
    // Heads first, then deadlines, then new connections.
    for (size_t i = 0; i < waiting.size(); ++i) {
      if (polled[i + 2].revents != 0 && ReadWaiting(waiting[i])) waiting[i].fd = -1;
    }
    const Clock::time_point after = Clock::now();
    for (Waiting& w : waiting) {
      if (w.fd >= 0 && after >= w.deadline) {
        ::close(w.fd);
        w.fd = -1;
      }
    }
    waiting.erase(std::remove_if(waiting.begin(), waiting.end(), [](const Waiting& w) { return w.fd < 0; }),
                  waiting.end());
    if (!(polled[1].revents & POLLIN)) continue;
    // At most half the cap per round, so that no connection accepted in one
    // round is ended by the next before its head was read.
    for (size_t taken = 0; taken < std::max<size_t>(1, limits_.max_waiting / 2); ++taken) {
      const int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
      if (fd < 0) {
        if (errno == EAGAIN || errno == EWOULDBLOCK) break;
        if (errno == EINTR || errno == ECONNABORTED) continue;
        // Descriptors or memory used up (EMFILE, ENFILE, ENOBUFS, ENOMEM)
        // or anything else: the connection waits in the listen queue, and
        // accepting again at once would fail again as fast as the loop runs.
        ++accept_failures_;
        accept_again = Clock::now() + kAcceptRetryDelay;
        break;
      }
      Waiting fresh{fd, Clock::now() + limits_.head_deadline, std::string()};
      if (ReadWaiting(fresh)) continue;  // its head had come already, as a browser's does
      if (waiting.size() >= std::max<size_t>(1, limits_.max_waiting)) {
        ::close(waiting.front().fd);
        waiting.erase(waiting.begin());
      }
      waiting.push_back(std::move(fresh));
    }
  }
  for (const Waiting& w : waiting) ::close(w.fd);
}

bool LocalProxy::ReadWaiting(Waiting& waiting) {
  ProxyStream client(waiting.fd);
  char buffer[4096];
  for (;;) {
    const ssize_t n = ::recv(waiting.fd, buffer, sizeof(buffer), 0);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return false;
    if (n <= 0) break;
    waiting.data.append(buffer, static_cast<size_t>(n));
    bool too_large = false;
    const size_t head_end = HeadEnd(client, waiting.data, &too_large);
    if (too_large) break;
    if (head_end == std::string::npos) continue;
    Head head;
    std::string early;
    if (!ParseHead(client, waiting.data, head_end, &head, &early)) break;
    if (!Authorised(head.auth)) {
      // A short answer on a fresh connection: it fits in the socket's
      // buffer, so sending it does not wait. WebKit's preflights do not
      // answer the challenge, so a granted one is answered at once: that
      // answer says no more than that the program lets that origin read
      // that host.
      if (!AnswerGrantedPreflight(client, head))
        Reply(client, 407, "Proxy Authentication Required", "Proxy-Authenticate: Basic realm=\"Tovana\"\r\n", "");
      break;
    }
    Admit(waiting.fd, head, early);
    return true;
  }
  ::close(waiting.fd);
  return true;
}

void LocalProxy::Admit(int fd, const Head& head, const std::string& early) {
  // From here on the connection's thread waits on it as long as it takes.
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  std::lock_guard<std::mutex> lock(mutex_);
  if (stopping_) {
    ::close(fd);
    return;
  }
  connections_.push_back(fd);
  threads_.emplace_back([this, fd, head, early] {
    SetTraceThreadRole("Proxy connection");
    {
      ProxyStream client(fd);
      Serve(client, head, early);
    }
    Untrack(fd);
    ::close(fd);
    std::lock_guard<std::mutex> lock(mutex_);
    finished_.push_back(std::this_thread::get_id());
    const uint64_t one = 1;
    (void)!::write(wake_fd_, &one, sizeof(one));
  });
}

void LocalProxy::JoinFinishedThreads() {
  std::vector<std::thread> ending;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    for (const std::thread::id id : finished_) {
      auto found =
          std::find_if(threads_.begin(), threads_.end(), [id](const std::thread& t) { return t.get_id() == id; });
      if (found == threads_.end()) continue;
      ending.push_back(std::move(*found));
      threads_.erase(found);
    }
    finished_.clear();
  }
  for (std::thread& t : ending) t.join();
}

bool LocalProxy::Authorised(const std::string& value) const {
  if (cef_internal::AsciiLower(value.substr(0, 6)) != "basic ") return false;
  const std::string pair = user_ + ":" + password_;
  gchar* expected = g_base64_encode(reinterpret_cast<const guchar*>(pair.data()), pair.size());
  const bool ok = Trim(value.substr(6)) == expected;
  g_free(expected);
  return ok;
}

void LocalProxy::Serve(ProxyStream& client, const Head& sent, const std::string& sent_early) {
  if (sent.method == "CONNECT") return Tunnel(client, sent, sent_early);
  Head head = sent;
  std::string early = sent_early;
  if (!TakeHeldBody(client, head, early)) return;
  std::string host, origin_form;
  int port = 0;
  if (!ParseHttpUrl(head.target, &host, &port, &origin_form)) return Reply(client, 400, "Bad Request", "", "");
  if (host == kOwnHost) {
    // The program's host is never looked up on the network, whatever the port.
    if (port != 80) return Reply(client, 404, "Not Found", "Content-Type: text/plain\r\n", "Not Found");
    return Answer(client, head, early, head.target);
  }
  Forward(client, head, early);
}

void LocalProxy::Tunnel(ProxyStream& client, const Head& head, const std::string& early) {
  std::string host;
  int port = 0;
  if (!SplitAuthority(head.target, 0, &host, &port)) return Reply(client, 400, "Bad Request", "", "");
  if (const TlsIdentity* identity = port == 443 ? IdentityFor(host) : nullptr) {
    // Ours: the TLS ends here and the request inside is answered like one
    // for http://tests/. A client does not speak before the answer.
    if (!early.empty() || !client.Write("HTTP/1.1 200 Connection established\r\n\r\n") || !client.AcceptTls(*identity))
      return;
    Head inner;
    std::string inner_early;
    if (!ReadHead(client, &inner, &inner_early) || !TakeHeldBody(client, inner, inner_early)) return;
    if (inner.target[0] != '/') return Reply(client, 400, "Bad Request", "", "");
    return Answer(client, inner, inner_early, "https://" + host + inner.target);
  }
  if (host == kOwnHost) return Reply(client, 404, "Not Found", "Content-Type: text/plain\r\n", "Not Found");
  std::string error;
  std::unique_ptr<Upstream> upstream = Upstream::Connect(host, port, true, cancellable_, &error);
  if (!upstream) return Reply(client, 502, "Bad Gateway", "Content-Type: text/plain\r\n", error);
  if (!Track(upstream->fd())) return;
  if (client.Write("HTTP/1.1 200 Connection established\r\n\r\n") &&
      (early.empty() || ProxyStream(upstream->fd()).Write(early)))
    Relay(client.fd(), upstream->fd());
  Untrack(upstream->fd());
}

void LocalProxy::Forward(ProxyStream& client, const Head& head, const std::string& early) {
  std::string host, origin_form;
  int port = 0;
  ParseHttpUrl(head.target, &host, &port, &origin_form);
  // A page whose origin has an entry for this host may read its answers:
  // the preflight is answered here, the answer gets the grant.
  if (AnswerGrantedPreflight(client, head)) return;
  const std::string origin = HeaderOf(head, "origin");
  const bool granted = !head.upgrade && !origin.empty() && head.body_length <= kMaxBody &&
                       HeaderOf(head, "transfer-encoding").empty() && CrossOriginAllowed(origin, "http", host);
  // The answer's head is read before anything more of the client's is
  // relayed, so a granted request's body comes in whole first.
  std::string sent = early;
  char buffer[4096];
  while (granted && sent.size() < head.body_length) {
    const ssize_t n = client.Read(buffer, std::min(sizeof(buffer), head.body_length - sent.size()));
    if (n <= 0) return;
    sent.append(buffer, static_cast<size_t>(n));
  }
  std::string error;
  std::unique_ptr<Upstream> upstream = Upstream::Connect(host, port, false, cancellable_, &error);
  if (!upstream) return Reply(client, 502, "Bad Gateway", "Content-Type: text/plain\r\n", error);
  // One request per connection to us: the next may be for another host, so
  // the host is asked to close after its answer. A protocol switch keeps
  // the connection, which then carries that protocol.
  std::string out =
      head.method + " " + (upstream->via_http_proxy() ? head.target : origin_form) + " " + head.version + "\r\n";
  for (const auto& [name, value] : head.headers) {
    if (IsProxyHeader(name)) continue;
    const std::string lower = cef_internal::AsciiLower(name);
    if (!head.upgrade && (lower == "connection" || lower == "keep-alive")) continue;
    out += name + ": " + value + "\r\n";
  }
  out += upstream->proxy_authorization();
  if (!head.upgrade) out += "Connection: close\r\n";
  out += "\r\n" + sent;
  if (!Track(upstream->fd())) return;
  ProxyStream onward(upstream->fd());
  if (onward.Write(out) && (!granted || PassGrantedHead(client, onward, origin))) Relay(client.fd(), upstream->fd());
  Untrack(upstream->fd());
}

bool LocalProxy::AnswerGrantedPreflight(ProxyStream& client, const Head& head) {
  std::string host, origin_form;
  int port = 0;
  const std::string origin = HeaderOf(head, "origin"), method = HeaderOf(head, "access-control-request-method");
  if (head.method != "OPTIONS" || method.empty() || origin.empty() ||
      !ParseHttpUrl(head.target, &host, &port, &origin_form) || !CrossOriginAllowed(origin, "http", host))
    return false;
  std::string allow = GrantHeaders(origin) + "Access-Control-Allow-Methods: " + method + "\r\n";
  const std::string asked = HeaderOf(head, "access-control-request-headers");
  if (!asked.empty()) allow += "Access-Control-Allow-Headers: " + asked + "\r\n";
  Reply(client, 204, "No Content", allow, "");
  return true;
}

bool LocalProxy::PassGrantedHead(ProxyStream& client, ProxyStream& upstream, const std::string& origin) {
  std::string head, rest;
  // Interim answers (100 Continue) go as they are; the final one gets the grant.
  while (ReadAnswerHead(upstream, &head, &rest)) {
    std::istringstream status_line(head);
    std::string version;
    int status = 0;
    status_line >> version >> status;
    if (status >= 100 && status < 200 && status != 101) {
      if (!client.Write(head + "\r\n")) return false;
      continue;
    }
    return client.Write(GrantedHead(head, origin) + "\r\n" + rest);
  }
  return false;
}

void LocalProxy::Answer(ProxyStream& client, const Head& head, std::string posted, const std::string& url) {
  if (head.body_length > kMaxBody) return Reply(client, 413, "Payload Too Large", "", "");
  posted.resize(std::min(posted.size(), head.body_length));
  char buffer[4096];
  while (posted.size() < head.body_length) {
    const ssize_t n = client.Read(buffer, std::min(sizeof(buffer), head.body_length - posted.size()));
    if (n <= 0) return;
    posted.append(buffer, static_cast<size_t>(n));
  }
  CefRefPtr<CefRequest> request = CefRequest::Create();
  CefRefPtr<CefPostData> post_data;
  if (head.body_length > 0) {
    post_data = CefPostData::Create();
    CefRefPtr<CefPostDataElement> element = CefPostDataElement::Create();
    element->SetToBytes(posted.size(), posted.data());
    post_data->AddElement(element);
  }
  CefRequest::HeaderMap request_headers;
  for (const auto& [name, value] : head.headers)
    if (!IsProxyHeader(name)) request_headers.emplace(name, value);
  request->Set(url, head.method, post_data, request_headers);
  const bool head_only = head.method == "HEAD";
  CefRefPtr<CefResourceHandler> handler = resolver_ ? resolver_(request) : nullptr;
  if (!handler) return Reply(client, 404, "Not Found", "Content-Type: text/plain\r\n", "Not Found", head_only);
  CefRefPtr<CefResponse> response = CefResponse::Create();
  int64_t length = -1;
  handler->GetResponseHeaders(response, length);
  std::string body;
  char chunk[16384];
  int got = 0;
  while (body.size() <= kMaxBody && handler->ReadResponse(chunk, sizeof(chunk), got))
    body.append(chunk, static_cast<size_t>(got));
  std::string headers;
  const std::string mime = response->GetMimeType();
  if (!mime.empty()) headers += "Content-Type: " + mime + "\r\n";
  CefResponse::HeaderMap map;
  response->GetHeaderMap(map);
  for (const auto& [name, value] : map) {
    // Header text from providers never splits the reply.
    if ((name + value).find_first_of("\r\n") != std::string::npos) continue;
    const std::string lower = cef_internal::AsciiLower(name);
    if (lower == "content-length" || lower == "connection" || (lower == "content-type" && !mime.empty())) continue;
    headers += name + ": " + value + "\r\n";
  }
  const int status = response->GetStatus() > 0 ? response->GetStatus() : 200;
  std::string text = response->GetStatusText();
  if (text.empty() || text.find_first_of("\r\n") != std::string::npos) text = status == 200 ? "OK" : "Status";
  TraceInstant(kTraceRequests, "Proxy answer", TraceUrl("url", url), {"status", status});
  Reply(client, status, text, headers, body, head_only);
}

}  // namespace cef_internal
