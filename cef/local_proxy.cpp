#include "cef/local_proxy.h"

#include <arpa/inet.h>
#include <glib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <sstream>

#include "platform/crypto.h"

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

bool SendAll(int fd, const std::string& data) {
  size_t sent = 0;
  while (sent < data.size()) {
    const ssize_t n = ::send(fd, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) return false;
    sent += static_cast<size_t>(n);
  }
  return true;
}

std::string Lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

std::string Trim(const std::string& s) {
  const size_t b = s.find_first_not_of(" \t");
  if (b == std::string::npos) return std::string();
  return s.substr(b, s.find_last_not_of(" \t\r") - b + 1);
}

void Reply(int fd, int status, const std::string& text, const std::string& extra_headers, const std::string& body,
           bool head_only = false) {
  std::ostringstream out;
  out << "HTTP/1.1 " << status << " " << text << "\r\n" << extra_headers << "Content-Length: " << body.size()
      << "\r\nCache-Control: no-store\r\nConnection: close\r\n\r\n";
  if (!head_only) out << body;
  SendAll(fd, out.str());
}

// The host of an absolute http URL without its port, lower-cased; "" when
// the URL is not one.
std::string HostOf(const std::string& url) {
  if (Lower(url.substr(0, 7)) != "http://") return std::string();
  const size_t start = 7;
  const size_t end = url.find_first_of("/?#", start);
  std::string authority = url.substr(start, end == std::string::npos ? std::string::npos : end - start);
  if (authority.find('@') != std::string::npos) return std::string();
  const size_t colon = authority.find(':');
  if (colon != std::string::npos) {
    const std::string port = authority.substr(colon + 1);
    if (!port.empty() && port != "80") return std::string();
    authority.resize(colon);
  }
  return Lower(authority);
}

}  // namespace

std::string LocalProxy::Url() const { return "http://127.0.0.1:" + std::to_string(port_); }

bool LocalProxy::Start() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (listen_fd_ >= 0) return true;
  const std::string user = RandomHex(8), password = RandomHex(24);
  if (user.empty() || password.empty()) return false;
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = 0;
  socklen_t len = sizeof(addr);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0 || ::listen(fd, 64) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    ::close(fd);
    return false;
  }
  listen_fd_ = fd;
  port_ = ntohs(addr.sin_port);
  user_ = user;
  password_ = password;
  stopping_ = false;
  accept_thread_ = std::thread([this] { AcceptLoop(); });
  return true;
}

void LocalProxy::Stop() {
  std::vector<std::thread> threads;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (listen_fd_ < 0) return;
    stopping_ = true;
    ::shutdown(listen_fd_, SHUT_RDWR);
    for (int fd : connections_) ::shutdown(fd, SHUT_RDWR);
  }
  accept_thread_.join();
  {
    std::lock_guard<std::mutex> lock(mutex_);
    threads.swap(threads_);
  }
  for (std::thread& t : threads) t.join();
  std::lock_guard<std::mutex> lock(mutex_);
  ::close(listen_fd_);
  listen_fd_ = -1;
  port_ = 0;
}

void LocalProxy::AcceptLoop() {
  for (;;) {
    const int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    std::lock_guard<std::mutex> lock(mutex_);
    if (stopping_) {
      if (fd >= 0) ::close(fd);
      return;
    }
    if (fd < 0) {
      if (errno == EINTR || errno == ECONNABORTED) continue;
      return;
    }
    connections_.push_back(fd);
    threads_.emplace_back([this, fd] {
      Serve(fd);
      std::lock_guard<std::mutex> inner(mutex_);
      connections_.erase(std::remove(connections_.begin(), connections_.end(), fd), connections_.end());
      ::close(fd);
    });
  }
}

bool LocalProxy::Authorised(const std::string& value) const {
  if (Lower(value.substr(0, 6)) != "basic ") return false;
  const std::string pair = user_ + ":" + password_;
  gchar* expected = g_base64_encode(reinterpret_cast<const guchar*>(pair.data()), pair.size());
  const bool ok = Trim(value.substr(6)) == expected;
  g_free(expected);
  return ok;
}

void LocalProxy::Serve(int fd) {
  std::string data;
  char buffer[4096];
  size_t head_end;
  while ((head_end = data.find("\r\n\r\n")) == std::string::npos) {
    if (data.size() > kMaxHead) return Reply(fd, 431, "Request Header Fields Too Large", "", "");
    const ssize_t n = ::recv(fd, buffer, sizeof(buffer), 0);
    if (n <= 0) return;
    data.append(buffer, static_cast<size_t>(n));
  }
  std::istringstream head(data.substr(0, head_end));
  std::string line, method, target, version;
  std::getline(head, line);
  std::istringstream(line) >> method >> target >> version;
  std::string auth;
  size_t body_length = 0;
  CefRequest::HeaderMap request_headers;
  while (std::getline(head, line)) {
    const size_t colon = line.find(':');
    if (colon == std::string::npos) continue;
    const std::string raw_name = Trim(line.substr(0, colon));
    const std::string name = Lower(raw_name);
    const std::string value = Trim(line.substr(colon + 1));
    if (name == "proxy-authorization") auth = value;
    if (name == "content-length") body_length = static_cast<size_t>(std::strtoull(value.c_str(), nullptr, 10));
    // The proxy's own headers (its credential among them) stay here.
    if (name.compare(0, 6, "proxy-") != 0) request_headers.emplace(raw_name, value);
  }
  if (method.empty() || target.empty()) return Reply(fd, 400, "Bad Request", "", "");
  if (!Authorised(auth))
    return Reply(fd, 407, "Proxy Authentication Required", "Proxy-Authenticate: Basic realm=\"Tovana\"\r\n", "");
  if (body_length > kMaxBody) return Reply(fd, 413, "Payload Too Large", "", "");
  std::string posted = data.substr(head_end + 4, body_length);
  while (posted.size() < body_length) {
    const ssize_t n = ::recv(fd, buffer, std::min(sizeof(buffer), body_length - posted.size()), 0);
    if (n <= 0) return;
    posted.append(buffer, static_cast<size_t>(n));
  }
  if (method == "CONNECT" || HostOf(target) != "tests") return Reply(fd, 403, "Forbidden", "", "");

  CefRefPtr<CefRequest> request = CefRequest::Create();
  CefRefPtr<CefPostData> post_data;
  if (body_length > 0) {
    post_data = CefPostData::Create();
    CefRefPtr<CefPostDataElement> element = CefPostDataElement::Create();
    element->SetToBytes(posted.size(), posted.data());
    post_data->AddElement(element);
  }
  request->Set(target, method, post_data, request_headers);
  CefRefPtr<CefResourceHandler> handler = resolver_ ? resolver_(request) : nullptr;
  if (!handler) return Reply(fd, 404, "Not Found", "Content-Type: text/plain\r\n", "Not Found", method == "HEAD");
  CefRefPtr<CefResponse> response = CefResponse::Create();
  int64_t length = -1;
  handler->GetResponseHeaders(response, length);
  std::string body;
  char chunk[16384];
  int got = 0;
  while (body.size() <= kMaxBody && handler->ReadResponse(chunk, sizeof(chunk), got)) body.append(chunk, static_cast<size_t>(got));
  std::string headers;
  const std::string mime = response->GetMimeType();
  if (!mime.empty()) headers += "Content-Type: " + mime + "\r\n";
  CefResponse::HeaderMap map;
  response->GetHeaderMap(map);
  for (const auto& [name, value] : map) {
    // Header text from providers never splits the reply.
    if ((name + value).find_first_of("\r\n") != std::string::npos) continue;
    const std::string lower = Lower(name);
    if (lower == "content-length" || lower == "connection" || lower == "content-type") continue;
    headers += name + ": " + value + "\r\n";
  }
  const int status = response->GetStatus() > 0 ? response->GetStatus() : 200;
  std::string text = response->GetStatusText();
  if (text.empty() || text.find_first_of("\r\n") != std::string::npos) text = status == 200 ? "OK" : "Status";
  Reply(fd, status, text, headers, body, method == "HEAD");
}

}  // namespace cef_internal
