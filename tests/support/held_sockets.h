#pragma once
// Raw loopback clients for tests that hold many connections, a listener that
// answers no connect, and a lowered descriptor limit for tests of what a
// server does when descriptors run out.
#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>
#include <string>

namespace testsupport {

// A loopback listener that answers no connect, as a receiver behind a
// firewall that drops SYNs: one connection of its own fills its accept
// queue, which is never emptied, so the system drops every further SYN and a
// connect to it waits until the system gives up (minutes).
class UnansweredListener {
 public:
  UnansweredListener() {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(listener_, 0) != 0 ||
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0)
      return;
    filler_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (::connect(filler_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) port_ = ntohs(address.sin_port);
  }
  ~UnansweredListener() {
    if (taken_ >= 0) ::close(taken_);
    ::close(filler_);
    ::close(listener_);
  }
  UnansweredListener(const UnansweredListener&) = delete;
  UnansweredListener& operator=(const UnansweredListener&) = delete;
  // 0 when it could not be set up.
  int port() const { return port_; }
  // Takes its own connection off the accept queue, once: the system answers
  // the next SYN that comes, so a connect waiting on it succeeds with its
  // next retry (one second after its first SYN, then two seconds after
  // that, then four).
  void Answer() {
    if (taken_ < 0) taken_ = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
  }

 private:
  int listener_ = -1;
  int filler_ = -1;
  int taken_ = -1;
  int port_ = 0;
};

// How many connects of this network namespace to `port` wait for the answer
// to their SYN (state SYN_SENT in /proc/net/tcp).
inline int ConnectsWaitingOn(int port) {
  std::ifstream table("/proc/net/tcp");
  std::string line;
  std::getline(table, line);  // the column names
  int count = 0;
  while (std::getline(table, line)) {
    std::istringstream fields(line);
    std::string slot, local, remote, state;
    fields >> slot >> local >> remote >> state;
    const size_t colon = remote.find(':');
    if (colon != std::string::npos && std::strtol(remote.c_str() + colon + 1, nullptr, 16) == port && state == "02")
      ++count;
  }
  return count;
}

// A client socket made (and bound to its source address) while descriptors
// are plenty, so that connecting it later needs none.
class HeldClient {
 public:
  explicit HeldClient(const char* source) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    ::inet_pton(AF_INET, source, &local.sin_addr);
    if (fd_ >= 0 && ::bind(fd_, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
      ::close(fd_);
      fd_ = -1;
    }
  }
  ~HeldClient() {
    if (fd_ >= 0) ::close(fd_);
  }
  HeldClient(const HeldClient&) = delete;
  HeldClient& operator=(const HeldClient&) = delete;

  bool Connect(int port) {
    sockaddr_in peer{};
    peer.sin_family = AF_INET;
    peer.sin_port = htons(static_cast<uint16_t>(port));
    peer.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return fd_ >= 0 && ::connect(fd_, reinterpret_cast<sockaddr*>(&peer), sizeof peer) == 0;
  }
  // As much of the bytes as the connection takes without waiting.
  void Offer(const std::string& bytes) {
    if (!bytes.empty()) (void)!::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
  }
  // Everything the server sends until it ends the connection (closed or
  // reset); false when the deadline comes first.
  bool ReadToEnd(std::string& out, std::chrono::steady_clock::time_point deadline) {
    return ReadUntil(out, deadline, "");
  }
  // What the server sends until `marker` is among it; false when the
  // connection ends or the deadline comes first.
  bool ReadUntil(std::string& out, std::chrono::steady_clock::time_point deadline, const std::string& marker) {
    char buffer[65536];
    while (marker.empty() || out.find(marker) == std::string::npos) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
      pollfd p{fd_, POLLIN, 0};
      if (left <= 0 || ::poll(&p, 1, static_cast<int>(left)) <= 0) return false;
      const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return marker.empty();
      out.append(buffer, static_cast<size_t>(n));
    }
    return true;
  }
  // Whether the server has ended the connection, without waiting.
  bool Ended() const {
    pollfd p{fd_, POLLIN, 0};
    char byte;
    return ::poll(&p, 1, 0) == 1 && ::recv(fd_, &byte, 1, MSG_PEEK | MSG_DONTWAIT) <= 0;
  }

 private:
  int fd_ = -1;
};

// The process's descriptor limit lowered while it lives, so that exactly
// `spare` more descriptors can be opened (the lowest free numbers, as the
// system hands them out), then opening fails with EMFILE. Descriptors open
// now stay usable whatever their number. The limit is restored after.
// The checked (sanitizer) build checks an object's type with a pipe the
// first time a call needs it, so the paths the server takes while the limit
// holds (a served request, a refusal, a log line) are run once before.
class DescriptorLimit {
 public:
  explicit DescriptorLimit(int spare) {
    ::getrlimit(RLIMIT_NOFILE, &saved_);
    const std::set<int> open = OpenDescriptors();
    int number = 0;
    for (int free = 0;; ++number) {
      if (open.count(number) == 0 && ++free == spare) break;
    }
    rlimit lowered = saved_;
    lowered.rlim_cur = static_cast<rlim_t>(number + 1);
    ok_ = lowered.rlim_cur < saved_.rlim_cur && ::setrlimit(RLIMIT_NOFILE, &lowered) == 0;
  }
  ~DescriptorLimit() { ::setrlimit(RLIMIT_NOFILE, &saved_); }
  DescriptorLimit(const DescriptorLimit&) = delete;
  DescriptorLimit& operator=(const DescriptorLimit&) = delete;
  bool ok() const { return ok_; }

 private:
  static std::set<int> OpenDescriptors() {
    std::set<int> open;
    if (DIR* dir = ::opendir("/proc/self/fd")) {
      const int own = ::dirfd(dir);
      while (const dirent* entry = ::readdir(dir)) {
        if (entry->d_name[0] != '.' && std::atoi(entry->d_name) != own) open.insert(std::atoi(entry->d_name));
      }
      ::closedir(dir);
    }
    return open;
  }

  rlimit saved_{};
  bool ok_ = false;
};

}  // namespace testsupport
