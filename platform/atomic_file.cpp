/*
 * Reads whole files and rewrites them crash-safely over POSIX descriptors. WriteAll and ReadAll
 * loop over write and read, retrying on EINTR, and serve the public calls. ReadPrivateFile checks
 * the opened descriptor with fstat before reading, and ReplaceFileAtomically writes a temporary
 * beside the target, renames it over the target and fsyncs the folder.
 */
#include "platform/atomic_file.h"

#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <vector>

namespace platform {
namespace {

// Loops because write may take fewer bytes than asked: a partial write advances `done`, and EINTR
// retries the same write.
bool WriteAll(int fd, const std::string& data) {
  size_t done = 0;
  while (done < data.size()) {
    const ssize_t n = write(fd, data.data() + done, data.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    done += static_cast<size_t>(n);
  }
  return true;
}

// Gives the folder to fsync after a rename: "a/b" gives "a", "/b" gives "/" (slash at index 0),
// and a bare "b" gives ".".
std::string FolderOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

// The rest of the file into `out` (left as it was on failure).
bool ReadAll(int fd, std::string* out) {
  // Collects into a local string so `out` changes only once end of file is reached.
  std::string data;
  char buffer[65536];
  for (;;) {
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (n == 0) break;
    data.append(buffer, static_cast<size_t>(n));
  }
  *out = std::move(data);
  return true;
}

}  // namespace

bool ReadWholeFile(const std::string& path, std::string* out) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool read = ReadAll(fd, out);
  close(fd);
  return read;
}

PrivateFile ReadPrivateFile(const std::string& path, std::string* out) {
  // O_NONBLOCK: opening a FIFO for reading would otherwise wait for a writer.
  const int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  // O_NOFOLLOW makes a final symbolic link fail with ELOOP, so errno tells the cases apart.
  if (fd < 0) {
    if (errno == ENOENT) return PrivateFile::kAbsent;
    return errno == ELOOP ? PrivateFile::kLink : PrivateFile::kUnreadable;
  }
  struct stat info {};
  PrivateFile outcome = PrivateFile::kRead;
  // The checks run on the opened descriptor, not the path, so they describe the file actually
  // read; the first failing check decides the outcome, and ReadAll runs only when all of them
  // pass.
  if (fstat(fd, &info) != 0)
    outcome = PrivateFile::kUnreadable;
  else if (!S_ISREG(info.st_mode))
    outcome = PrivateFile::kNotRegular;
  else if (info.st_uid != geteuid())
    outcome = PrivateFile::kOtherOwner;
  else if (!ReadAll(fd, out))
    outcome = PrivateFile::kUnreadable;
  close(fd);
  return outcome;
}

const char* PrivateFileText(PrivateFile outcome) {
  switch (outcome) {
    case PrivateFile::kRead:
      return "";
    case PrivateFile::kAbsent:
      return "is missing";
    case PrivateFile::kLink:
      return "is a symbolic link";
    case PrivateFile::kNotRegular:
      return "is not a regular file";
    case PrivateFile::kOtherOwner:
      return "is owned by another user";
    case PrivateFile::kUnreadable:
      return "cannot be read";
  }
  return "cannot be trusted";
}

bool ReplaceFileAtomically(const std::string& path, const std::string& data, mode_t mode) {
  if (path.empty()) return false;
  // mkostemp rewrites the six X's in place, so it needs a writable, zero-terminated copy of the
  // name.
  std::string pattern = path + ".XXXXXX";
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  const int fd = mkostemp(name.data(), O_CLOEXEC);
  if (fd < 0) return false;
  // Short-circuits, so a failing fchmod skips the write; fsync puts the data on disk before the
  // rename can show it under `path`.
  const bool written = fchmod(fd, mode) == 0 && WriteAll(fd, data) && fsync(fd) == 0;
  // close runs before the other tests so the descriptor is released on every path; any failure
  // removes the temporary and leaves the old file as it was.
  if (close(fd) != 0 || !written || rename(name.data(), path.c_str()) != 0) {
    // The caller reads errno to tell why; the clean-up must not change it.
    const int error = errno;
    unlink(name.data());
    errno = error;
    return false;
  }
  // The rename itself reaches the disk with the folder's entry.
  const int folder = open(FolderOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (folder >= 0) {
    // A folder that cannot be opened or synced is ignored, because the rename has already
    // happened.
    fsync(folder);
    close(folder);
  }
  return true;
}

}  // namespace platform
