#pragma once
// The GET that pages' app.urlDivertCallback waits for. WebKit's sandbox gives
// the web process a network of its own with nothing in it, so the extension
// asks the program instead, over a Unix socket in a private folder that the
// sandbox lets it see, and blocks until the answer comes.
//
// Wire (both sides little-endian): the extension sends a 32-bit length and
// the URL; the program answers a 32-bit length and the body. The program
// fetches http and https only, never follows a redirect (a 3xx answer gives
// its own body), gives the whole transfer kFetchTimeoutSeconds and returns at
// most kFetchMaxBody bytes; whatever arrived is the answer (a refused, failed
// or timed-out request gives what came before, often nothing).
#include <sys/socket.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

typedef struct _GCancellable GCancellable;

namespace cef_internal {

inline constexpr int kFetchTimeoutSeconds = 10;
inline constexpr size_t kFetchMaxBody = 16u << 20;
inline constexpr size_t kFetchMaxUrl = 64u << 10;

// Whole reads and writes of a stream socket (false on error, time-out or end).
inline bool ReadFull(int fd, void* data, size_t size) {
  char* p = static_cast<char*>(data);
  while (size > 0) {
    const ssize_t n = ::recv(fd, p, size, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    p += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}
inline bool WriteFull(int fd, const void* data, size_t size) {
  const char* p = static_cast<const char*>(data);
  while (size > 0) {
    const ssize_t n = ::send(fd, p, size, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    p += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

// The fetch itself, on the calling thread; `cancellable` may end it early.
std::string FetchWithoutRedirects(const std::string& url, GCancellable* cancellable);

class UrlFetchRelay {
 public:
  UrlFetchRelay() = default;
  ~UrlFetchRelay();
  UrlFetchRelay(const UrlFetchRelay&) = delete;
  UrlFetchRelay& operator=(const UrlFetchRelay&) = delete;

  // Makes the folder (mode 0700, under $XDG_RUNTIME_DIR or the temporary
  // folder) and listens in it; false when either fails.
  bool Start();
  // Ends the transfers under way, joins every thread, removes the folder.
  void Stop();
  const std::string& folder() const { return folder_; }
  const std::string& socket_path() const { return socket_path_; }

 private:
  struct Worker {
    std::thread thread;
    bool done = false;
  };
  void AcceptLoop();
  void Serve(int fd, GCancellable* cancellable);

  std::string folder_, socket_path_;
  int listen_fd_ = -1;
  int wake_fds_[2] = {-1, -1};
  std::thread acceptor_;
  std::mutex mutex_;
  bool stopping_ = false;
  std::vector<Worker*> workers_;
  std::set<GCancellable*> transfers_;
  std::set<int> connections_;
};

}  // namespace cef_internal
