/*
 * Creates libcurl easy handles and, in loopback-only runs, installs an open-socket callback that
 * checks each resolved address before any socket is made. CurlGlobalInit starts libcurl for the
 * process once, and the constructor calls it before curl_easy_init. OpenSocket receives its handle
 * through the callback's data pointer and records any refused host and address in refused_, where
 * later error reporting reads it.
 */
#include "core/CurlHandle.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstdlib>
#include <cstring>
#include <mutex>

#include "core/Logger.h"

namespace {

// Copies into a typed sockaddr so the fields are read without relying on the buffer's alignment;
// IPv4 matches when the first octet is 127, e.g. 127.0.0.53.
bool IsLoopback(const curl_sockaddr& address) {
  if (address.family == AF_INET && address.addrlen >= sizeof(sockaddr_in)) {
    sockaddr_in in{};
    std::memcpy(&in, &address.addr, sizeof in);
    return (ntohl(in.sin_addr.s_addr) >> 24) == 127;
  }
  if (address.family == AF_INET6 && address.addrlen >= sizeof(sockaddr_in6)) {
    sockaddr_in6 in6{};
    std::memcpy(&in6, &address.addr, sizeof in6);
    if (IN6_IS_ADDR_LOOPBACK(&in6.sin6_addr)) return true;
    // An IPv4-mapped address (::ffff:a.b.c.d) holds the IPv4 octets in bytes 12 to 15, so byte 12
    // is the first octet.
    return IN6_IS_ADDR_V4MAPPED(&in6.sin6_addr) && in6.sin6_addr.s6_addr[12] == 127;
  }
  return false;
}

// The numeric address, for the log.
std::string AddressText(const curl_sockaddr& address) {
  char text[INET6_ADDRSTRLEN] = "?";
  if (address.family == AF_INET && address.addrlen >= sizeof(sockaddr_in)) {
    sockaddr_in in{};
    std::memcpy(&in, &address.addr, sizeof in);
    inet_ntop(AF_INET, &in.sin_addr, text, sizeof text);
  } else if (address.family == AF_INET6 && address.addrlen >= sizeof(sockaddr_in6)) {
    sockaddr_in6 in6{};
    std::memcpy(&in6, &address.addr, sizeof in6);
    inet_ntop(AF_INET6, &in6.sin6_addr, text, sizeof text);
  }
  // Stays "?" for another family or for an address shorter than its family needs.
  return text;
}

}  // namespace

bool CurlGlobalInit() {
  static std::once_flag once;
  static CURLcode result = CURLE_FAILED_INIT;
  // The result is kept in a static, so every later call returns the first outcome without trying
  // again.
  std::call_once(once, [] { result = curl_global_init(CURL_GLOBAL_ALL); });
  return result == CURLE_OK;
}

std::string CurlUrlHost(const std::string& url) {
  std::string host;
  CURLU* parsed = curl_url();
  if (!parsed) return host;
  char* part = nullptr;
  // CURLU_GUESS_SCHEME lets a URL without a scheme, e.g. "example.com/x", still yield its host.
  if (curl_url_set(parsed, CURLUPART_URL, url.c_str(), CURLU_GUESS_SCHEME) == CURLUE_OK &&
      curl_url_get(parsed, CURLUPART_HOST, &part, 0) == CURLUE_OK && part) {
    host = part;
  }
  curl_free(part);
  curl_url_cleanup(parsed);
  return host;
}

bool CurlHandle::LoopbackOnly() {
  static const bool loopback_only = [] {
    // Only the exact value "1" turns the rule on; "true" or "01" do not.
    const char* value = std::getenv("TOVANA_LOOPBACK_ONLY");
    return value != nullptr && std::strcmp(value, "1") == 0;
  }();
  return loopback_only;
}

CurlHandle::CurlHandle() {
  if (CurlGlobalInit()) curl_ = curl_easy_init();
  if (!curl_ || !LoopbackOnly()) return;
  // An empty proxy string keeps libcurl from using any proxy, including one named in the
  // environment, so the checked address is the peer's.
  curl_easy_setopt(curl_, CURLOPT_PROXY, "");
  curl_easy_setopt(curl_, CURLOPT_OPENSOCKETFUNCTION, &CurlHandle::OpenSocket);
  // The data pointer handed to OpenSocket is this object; copying is deleted, so the pointer stays
  // tied to this handle.
  curl_easy_setopt(curl_, CURLOPT_OPENSOCKETDATA, this);
}

CurlHandle::~CurlHandle() {
  if (curl_) curl_easy_cleanup(curl_);
}

curl_socket_t CurlHandle::OpenSocket(void* self, curlsocktype /*purpose*/, curl_sockaddr* address) {
  auto* handle = static_cast<CurlHandle*>(self);
  if (IsLoopback(*address)) return socket(address->family, address->socktype, address->protocol);
  // The URL being fetched now (after any redirect); only its host is kept.
  char* url = nullptr;
  curl_easy_getinfo(handle->curl_, CURLINFO_EFFECTIVE_URL, &url);
  // Each refusal overwrites refused_, so after a redirect chain it names the last refused
  // connection.
  handle->refused_ = CurlUrlHost(url ? url : "") + " (" + AddressText(*address) + ")";
  TOVANA_LOG_AS("[JL_WARN]", "CurlHandle::OpenSocket",
                "loopback only: refused to connect to " << handle->refused_ << ", not a loopback address");
  return CURL_SOCKET_BAD;
}
