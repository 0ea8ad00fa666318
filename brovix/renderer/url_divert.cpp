#include "brovix/renderer/url_divert.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>

#include "cef/url_fetch_relay.h"
#include "platform/byte_order.h"

namespace client {
namespace {

std::string g_socket_path;

// Connected to the relay, with a limit on every wait a little past the
// relay's own; -1 when it cannot be reached.
int Connect() {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (g_socket_path.empty() || g_socket_path.size() >= sizeof(address.sun_path)) return -1;
  std::memcpy(address.sun_path, g_socket_path.c_str(), g_socket_path.size() + 1);
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  const timeval limit{cef_internal::kFetchTimeoutSeconds + 5, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof(limit));
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof(limit));
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

}  // namespace

void SetUrlDivertSocket(const std::string& path) { g_socket_path = path; }

std::string UrlDivertGet(const std::string& url) {
  if (url.size() > cef_internal::kFetchMaxUrl) return std::string();
  const int fd = Connect();
  if (fd < 0) return std::string();
  std::string body;
  unsigned char length[4];
  platform::StoreLE32(length, static_cast<uint32_t>(url.size()));
  if (cef_internal::WriteFull(fd, length, sizeof(length)) && cef_internal::WriteFull(fd, url.data(), url.size()) &&
      cef_internal::ReadFull(fd, length, sizeof(length))) {
    const uint32_t size = platform::LoadLE32(length);
    if (size <= cef_internal::kFetchMaxBody) {
      body.resize(size);
      if (!cef_internal::ReadFull(fd, &body[0], size)) body.clear();
    }
  }
  ::close(fd);
  return body;
}

}  // namespace client
