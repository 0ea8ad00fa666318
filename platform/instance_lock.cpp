/*
 * Keeps a second copy of the program out by holding an exclusive flock on <folder>/<name>.lock.
 * Acquire checks the name, picks the folder with RuntimeFolder, opens or creates the file and
 * tries the lock without waiting. The open descriptor kept in fd_ is the lock itself, so closing
 * it in Release or the destructor lets the next copy in.
 */
#include "platform/instance_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>

namespace platform {
namespace {

// Only letters, digits, '.', '_' and '-' pass, and neither "." nor "..", so the name cannot reach
// outside the folder.
bool BareName(const std::string& name) {
  if (name.empty() || name == "." || name == "..") return false;
  for (char c : name)
    if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '_' || c == '-')) return false;
  return true;
}

std::string RuntimeFolder() {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (runtime && runtime[0] == '/') return runtime;
  const char* tmp = std::getenv("TMPDIR");
  std::string folder = std::string(tmp && tmp[0] == '/' ? tmp : "/tmp") + "/tovana-" + std::to_string(getuid());
  if (mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return std::string();
  // Someone else's folder of that name is not ours to lock in.
  struct stat st;
  if (lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != getuid()) return std::string();
  return folder;
}

}  // namespace

InstanceLock::Result InstanceLock::Acquire(const std::string& name) {
  // A second Acquire while the lock is held returns kAcquired without opening another descriptor.
  if (fd_ >= 0) return Result::kAcquired;
  const std::string folder = RuntimeFolder();
  if (!BareName(name) || folder.empty()) return Result::kFailed;
  const std::string path = folder + "/" + name + ".lock";
  const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return Result::kFailed;
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    const bool held = errno == EWOULDBLOCK;
    close(fd);
    return held ? Result::kHeldElsewhere : Result::kFailed;
  }
  fd_ = fd;
  return Result::kAcquired;
}

void InstanceLock::Release() {
  if (fd_ < 0) return;
  close(fd_);  // closing drops the lock
  fd_ = -1;
}

}  // namespace platform
