#include "cef/proxy_upstream.h"

#include <fcntl.h>
#include <gio/gio.h>
#include <poll.h>
#include <sys/socket.h>

#include <cerrno>

namespace cef_internal {
namespace {

// Time allowed for the name lookup, the connection and a user proxy's
// handshake; the relayed traffic itself has no limit.
constexpr guint kConnectSeconds = 30;

bool SendAll(int fd, const char* data, size_t size) {
  while (size > 0) {
    const ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

// The user's proxy settings. With a session bus to ask (a desktop), GIO's
// default resolver reads the desktop's settings and the environment's.
// Without one GIO would start a session bus for the program on its display
// to read the desktop's, and it ends a program whose shared bus goes away:
// then only the environment's http_proxy, https_proxy, all_proxy and
// no_proxy count, read here.
GProxyResolver* UserProxyResolver() {
  const char* runtime = g_getenv("XDG_RUNTIME_DIR");
  gchar* bus = runtime ? g_build_filename(runtime, "bus", nullptr) : nullptr;
  const bool session_bus = g_getenv("DBUS_SESSION_BUS_ADDRESS") || (bus && g_file_test(bus, G_FILE_TEST_EXISTS));
  g_free(bus);
  if (session_bus) return G_PROXY_RESOLVER(g_object_ref(g_proxy_resolver_get_default()));
  auto variable = [](const char* lower, const char* upper) {
    const char* value = g_getenv(lower);
    if (!value || !*value) value = g_getenv(upper);
    return value && *value ? value : nullptr;
  };
  gchar** ignored = nullptr;
  if (const char* no_proxy = variable("no_proxy", "NO_PROXY")) {
    ignored = g_strsplit(no_proxy, ",", -1);
    for (gchar** host = ignored; *host; ++host) g_strstrip(*host);
  }
  GProxyResolver* resolver = g_simple_proxy_resolver_new(variable("all_proxy", "ALL_PROXY"), ignored);
  g_strfreev(ignored);
  if (const char* http = variable("http_proxy", "HTTP_PROXY"))
    g_simple_proxy_resolver_set_uri_proxy(G_SIMPLE_PROXY_RESOLVER(resolver), "http", http);
  if (const char* https = variable("https_proxy", "HTTPS_PROXY"))
    g_simple_proxy_resolver_set_uri_proxy(G_SIMPLE_PROXY_RESOLVER(resolver), "https", https);
  return resolver;
}

// The text of a failed connect. GIO looks names up on a thread of GLib's
// pool, so a lookup's error (and its message) is made there and handed to us
// through GLib's own locks; tests/tsan.supp names this function for that.
std::string ConnectFailureText(const GError* failure) { return failure ? failure->message : "no connection"; }

}  // namespace

std::unique_ptr<Upstream> Upstream::Connect(const std::string& host, int port, bool tunnel, GCancellable* cancellable,
                                            std::string* error) {
  GSocketClient* client = g_socket_client_new();
  g_socket_client_set_timeout(client, kConnectSeconds);
  GProxyResolver* resolver = UserProxyResolver();
  g_socket_client_set_proxy_resolver(client, resolver);
  g_object_unref(resolver);
  // Plain http through a user's HTTP proxy is spoken by us (absolute-form
  // requests); GIO itself would ask the proxy for a CONNECT, which proxies
  // commonly refuse for port 80. Tunnels and SOCKS proxies are GIO's.
  if (!tunnel) g_socket_client_add_application_proxy(client, "http");
  const std::string authority = host.find(':') == std::string::npos ? host : "[" + host + "]";
  // The scheme picks the user's proxy: https_proxy for tunnels, http_proxy
  // for plain http.
  const std::string uri = std::string(tunnel ? "https://" : "http://") + authority + ":" + std::to_string(port) + "/";
  GError* failure = nullptr;
  GSocketConnection* connection =
      g_socket_client_connect_to_uri(client, uri.c_str(), static_cast<guint16>(port), cancellable, &failure);
  g_object_unref(client);
  if (!connection) {
    *error = ConnectFailureText(failure);
    g_clear_error(&failure);
    return nullptr;
  }
  std::unique_ptr<Upstream> upstream(new Upstream(connection));
  // GIO keeps its sockets non-blocking; the relay blocks on its own.
  const int fd = upstream->fd();
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  GSocketAddress* remote = g_socket_connection_get_remote_address(connection, nullptr);
  if (remote && !tunnel && G_IS_PROXY_ADDRESS(remote) &&
      g_strcmp0(g_proxy_address_get_protocol(G_PROXY_ADDRESS(remote)), "http") == 0) {
    upstream->via_http_proxy_ = true;
    if (const char* user = g_proxy_address_get_username(G_PROXY_ADDRESS(remote))) {
      const char* password = g_proxy_address_get_password(G_PROXY_ADDRESS(remote));
      const std::string pair = std::string(user) + ":" + (password ? password : "");
      gchar* encoded = g_base64_encode(reinterpret_cast<const guchar*>(pair.data()), pair.size());
      upstream->proxy_authorization_ = std::string("Proxy-Authorization: Basic ") + encoded + "\r\n";
      g_free(encoded);
    }
  }
  if (remote) g_object_unref(remote);
  return upstream;
}

Upstream::~Upstream() {
  g_io_stream_close(G_IO_STREAM(connection_), nullptr, nullptr);
  g_object_unref(connection_);
}

int Upstream::fd() const { return g_socket_get_fd(g_socket_connection_get_socket(connection_)); }

void Relay(int a, int b) {
  struct Direction {
    int from, to;
    bool open;
  } directions[2] = {{a, b, true}, {b, a, true}};
  char buffer[16384];
  while (directions[0].open || directions[1].open) {
    pollfd fds[2];
    Direction* ready[2];
    nfds_t count = 0;
    for (Direction& d : directions) {
      if (!d.open) continue;
      fds[count] = pollfd{d.from, POLLIN, 0};
      ready[count++] = &d;
    }
    if (::poll(fds, count, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    for (nfds_t i = 0; i < count; ++i) {
      if (fds[i].revents == 0) continue;
      Direction& d = *ready[i];
      const ssize_t n = ::recv(d.from, buffer, sizeof(buffer), 0);
      if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
      if (n < 0) return;
      if (n == 0) {
        // One side has said all it will: pass the end on, keep the other way.
        ::shutdown(d.to, SHUT_WR);
        d.open = false;
        continue;
      }
      if (!SendAll(d.to, buffer, static_cast<size_t>(n))) return;
    }
  }
}

}  // namespace cef_internal
