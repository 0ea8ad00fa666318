/*
 * Opens Unix-socket connections to the program's relays and uses a fresh one for each blocking GET
 * behind urlDivertCallback: UrlDivertGet writes the URL as one message, reads the body as one, and
 * closes the connection.
 */
#include "brovix/renderer/url_divert.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>

#include "cef/url_fetch_relay.h"

namespace client {
namespace {

std::string g_socket_path;

}  // namespace

int ConnectToRelay(const std::string& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // The path must fit in sun_path together with its terminating NUL, which the memcpy copies
  // along.
  if (path.empty() || path.size() >= sizeof(address.sun_path)) return -1;
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  // Both waits end five seconds after the relay's own fetch limit.
  const timeval limit{cef_internal::kFetchTimeoutSeconds + 5, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof(limit));
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof(limit));
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

void SetUrlDivertSocket(const std::string& path) { g_socket_path = path; }

std::string UrlDivertGet(const std::string& url) {
  // An oversized URL, an unreachable relay, or a failed write or read each yield an empty string.
  if (url.size() > cef_internal::kFetchMaxUrl) return std::string();
  const int fd = ConnectToRelay(g_socket_path);
  if (fd < 0) return std::string();
  std::string body;
  if (!cef_internal::WriteMessage(fd, url) || !cef_internal::ReadMessage(fd, cef_internal::kFetchMaxBody, &body))
    body.clear();
  ::close(fd);
  return body;
}

}  // namespace client
