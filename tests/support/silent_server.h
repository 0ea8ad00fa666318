#pragma once
// A server on loopback that takes connections and requests and never
// answers: a peer that stalls whoever asks it.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

namespace testsupport {

class SilentServer {
 public:
  SilentServer() {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 && ::listen(listener_, 8) == 0 &&
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) == 0)
      port_ = ntohs(address.sin_port);
  }
  ~SilentServer() {
    for (int fd : connections_) ::close(fd);
    ::close(listener_);
  }
  SilentServer(const SilentServer&) = delete;
  SilentServer& operator=(const SilentServer&) = delete;

  int port() const { return port_; }
  std::string Url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }
  // Takes the next connection and reads its request head; false when none
  // came in time. `request_line`, when given, gets the head's first line
  // ("HEAD /a.mp4 HTTP/1.1").
  bool TakeRequest(std::string* request_line = nullptr) { return Take(kWaitMs, request_line); }
  // The same for a connection that is already waiting; false at once when
  // none is.
  bool TakeWaitingRequest(std::string* request_line = nullptr) { return Take(0, request_line); }
  // Whether the asking side of the index-th connection taken still holds
  // it (has not closed it).
  bool HeldByThePeer(size_t index) const {
    if (index >= connections_.size()) return false;
    char byte;
    const ssize_t n = ::recv(connections_[index], &byte, 1, MSG_PEEK | MSG_DONTWAIT);
    return n > 0 || (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK));
  }
  // True when every connection taken was closed by the asking side (the
  // server never wrote a byte).
  bool AllClosedByThePeer() {
    for (int fd : connections_) {
      char byte;
      if (!Readable(fd, kWaitMs)) return false;
      while (::recv(fd, &byte, 1, 0) > 0) {
        if (!Readable(fd, kWaitMs)) return false;
      }
    }
    return true;
  }

 private:
  static constexpr int kWaitMs = 60000;

  bool Take(int accept_wait_ms, std::string* request_line) {
    if (!Readable(listener_, accept_wait_ms)) return false;
    const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) return false;
    connections_.push_back(fd);
    std::string head;
    char buffer[4096];
    while (head.find("\r\n\r\n") == std::string::npos) {
      if (!Readable(fd, kWaitMs)) return false;
      const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
      if (n <= 0) return false;
      head.append(buffer, static_cast<size_t>(n));
    }
    if (request_line) *request_line = head.substr(0, head.find("\r\n"));
    return true;
  }
  static bool Readable(int fd, int wait_ms) {
    pollfd ready{fd, POLLIN, 0};
    return ::poll(&ready, 1, wait_ms) == 1;
  }

  int listener_ = -1;
  int port_ = 0;
  std::vector<int> connections_;
};

}  // namespace testsupport
