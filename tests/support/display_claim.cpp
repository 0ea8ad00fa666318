/*
 * Claims an X display number from 3000 to 3999. It takes a non-blocking exclusive lock on a
 * per-number lock file and checks that no socket file names the number. The lock descriptor is
 * kept until destruction, which releases the claim.
 */
#include "display_claim.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <filesystem>
#include <string>

namespace testsupport {
namespace {

constexpr int kFirst = 3000, kCount = 1000;

std::string SocketFile(int number) { return "/tmp/.X11-unix/X" + std::to_string(number); }

}  // namespace

DisplayClaim::DisplayClaim() {
  // Parallel tests start their search at different numbers.
  const int start = static_cast<int>(getpid()) % kCount;
  for (int i = 0; i < kCount; ++i) {
    const int number = kFirst + (start + i) % kCount;
    const std::string lock = "/tmp/.tovana-test-display-" + std::to_string(number) + ".lock";
    const int fd = open(lock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) continue;
    std::error_code ec;
    // If either the lock or the socket check fails, the descriptor is closed, which drops any lock
    // just taken.
    if (flock(fd, LOCK_EX | LOCK_NB) == 0 && !std::filesystem::exists(SocketFile(number), ec)) {
      lock_fd_ = fd;
      number_ = number;
      return;
    }
    close(fd);
  }
}

DisplayClaim::~DisplayClaim() {
  if (lock_fd_ >= 0) close(lock_fd_);
}

void DisplayClaim::RemoveKilledServerFiles() const {
  if (number_ < 0) return;
  std::error_code ec;
  // Errors, such as a file that is already gone, are swallowed through `ec`.
  std::filesystem::remove(SocketFile(number_), ec);
  std::filesystem::remove("/tmp/.X" + std::to_string(number_) + "-lock", ec);
}

}  // namespace testsupport
