#pragma once
// A name server that takes every question and never answers, for a test
// inside a private network namespace with mounts of its own: the setup
// below points the namespace's resolver at it (on 127.0.0.1) and has the
// resolver wait as long as it ever does (five tries of 30 s per question),
// so a lookup of any name that /etc/hosts does not hold stays unanswered for
// minutes, far longer than any test waits.
//
//   if (!testsupport::InPrivateNetwork(testsupport::kSilentNameServerSetup, true)) return;
//   testsupport::SilentNameServer names;
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <set>
#include <string>

namespace testsupport {

// How long the resolver waits for the answer to one question, by the
// options the setup below writes: five tries of 30 s. A test that shows a
// call did not wait for a lookup bounds it well below this.
inline constexpr int kUnansweredLookupSeconds = 5 * 30;

// Mounts a private /etc/resolv.conf naming only 127.0.0.1.
inline constexpr char kSilentNameServerSetup[] =
    "f=$(mktemp) && printf 'nameserver 127.0.0.1\\noptions timeout:30 attempts:5\\n' > \"$f\" && "
    "mount --bind \"$f\" /etc/resolv.conf && rm \"$f\"";

class SilentNameServer {
 public:
  SilentNameServer() {
    fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(53);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ok_ = fd_ >= 0 && ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  }
  ~SilentNameServer() {
    if (fd_ >= 0) ::close(fd_);
  }
  SilentNameServer(const SilentNameServer&) = delete;
  SilentNameServer& operator=(const SilentNameServer&) = delete;

  bool ok() const { return ok_; }
  // Whether a question for `name` ("video.example.test") has come.
  bool AskedFor(const std::string& name) {
    unsigned char packet[1500];
    for (ssize_t n; (n = ::recv(fd_, packet, sizeof packet, 0)) > 12;) asked_.insert(QuestionName(packet, n));
    return asked_.count(name) > 0;
  }

 private:
  // The first question's name, dotted.
  static std::string QuestionName(const unsigned char* packet, ssize_t size) {
    std::string name;
    for (ssize_t at = 12; at < size && packet[at] != 0 && packet[at] < 64;) {
      const ssize_t length = packet[at];
      if (at + 1 + length > size) break;
      if (!name.empty()) name += '.';
      name.append(reinterpret_cast<const char*>(packet + at + 1), static_cast<size_t>(length));
      at += 1 + length;
    }
    return name;
  }

  int fd_ = -1;
  bool ok_ = false;
  std::set<std::string> asked_;
};

}  // namespace testsupport
