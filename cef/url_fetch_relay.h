#pragma once
// The web process's two blocking questions to the program. WebKit's sandbox
// gives the web process a network of its own with nothing in it, and its
// request hook runs synchronously, so the extension asks the program over
// Unix sockets in a private folder that the sandbox lets it see, and blocks
// until the answer comes.
//
// The GET that pages' app.urlDivertCallback waits for (socket "relay"; both
// sides little-endian): the extension sends a 32-bit length and the URL; the
// program answers a 32-bit length and the body. The program fetches http and
// https only, never follows a redirect (a 3xx answer gives its own body),
// gives the whole transfer kFetchTimeoutSeconds and returns at most
// kFetchMaxBody bytes; whatever arrived is the answer (a refused, failed or
// timed-out request gives what came before, often nothing).
//
// The decision on every http and https request of every page (socket
// "requests"): one connection per web process carries its requests one
// after another, each a 32-bit length and a serialized GVariant of
// kRelayedRequestType, each answered by a 32-bit length and a GVariant of
// kRequestDecisionType. A request the program does not answer in time, or
// at all, fails: a request nobody approved is not sent.
#include <sys/socket.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/byte_order.h"

typedef struct _GCancellable GCancellable;

namespace cef_internal {

inline constexpr int kFetchTimeoutSeconds = 10;
inline constexpr size_t kFetchMaxBody = 16u << 20;
inline constexpr size_t kFetchMaxUrl = 64u << 10;

// A page's request: its page's id, whether it loads the page's main frame,
// the page's address as the web process knows it then, URL, method, and
// headers in order.
inline constexpr char kRelayedRequestType[] = "(tbsssa(ss))";
// The answer: a RequestVerdict and, for kRequestNewHeaders, the request's
// headers to send instead of its own.
inline constexpr char kRequestDecisionType[] = "(ya(ss))";
enum RequestVerdict : uint8_t { kRequestAsMade = 0, kRequestNewHeaders = 1, kRequestCancelled = 2 };
// The largest question or answer either side reads.
inline constexpr size_t kRequestMaxMessage = 1u << 20;

struct RelayedRequest {
  uint64_t page_id = 0;
  bool main_frame = false;
  std::string page_url, url, method;
  std::vector<std::pair<std::string, std::string>> headers;
};
struct RequestDecision {
  RequestVerdict verdict = kRequestAsMade;
  std::vector<std::pair<std::string, std::string>> headers;
};
// Decides one page request, on a thread of the relay's.
using RequestDecider = std::function<RequestDecision(const RelayedRequest&)>;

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

// One message: a 32-bit length, then that many bytes, written with one call
// so that the reader wakes once for it. Reading refuses one longer than
// `max`.
inline bool WriteMessage(int fd, const std::string& data) {
  std::string out(4, '\0');
  platform::StoreLE32(&out[0], static_cast<uint32_t>(data.size()));
  out += data;
  return WriteFull(fd, out.data(), out.size());
}
inline bool ReadMessage(int fd, size_t max, std::string* data) {
  unsigned char length[4];
  if (!ReadFull(fd, length, sizeof(length))) return false;
  const uint32_t size = platform::LoadLE32(length);
  if (size > max) return false;
  data->resize(size);
  return ReadFull(fd, &(*data)[0], size);
}

// The fetch itself, on the calling thread; `cancellable` may end it early.
std::string FetchWithoutRedirects(const std::string& url, GCancellable* cancellable);

class UrlFetchRelay {
 public:
  // Without a decider no request socket is made.
  explicit UrlFetchRelay(RequestDecider decider = nullptr) : decider_(std::move(decider)) {}
  ~UrlFetchRelay();
  UrlFetchRelay(const UrlFetchRelay&) = delete;
  UrlFetchRelay& operator=(const UrlFetchRelay&) = delete;

  // Makes the folder (mode 0700, under $XDG_RUNTIME_DIR or the temporary
  // folder) and listens in it; false when any of it fails.
  bool Start();
  // Ends the transfers under way, joins every thread, removes the folder.
  void Stop();
  const std::string& folder() const { return folder_; }
  const std::string& socket_path() const { return socket_path_; }
  // "" without a decider.
  const std::string& request_socket_path() const { return request_socket_path_; }

 private:
  struct Worker {
    std::thread thread;
    bool done = false;
  };
  void AcceptLoop();
  void Serve(int fd, GCancellable* cancellable);
  // Answers one web process's requests until it goes.
  void ServeRequests(int fd);

  const RequestDecider decider_;
  std::string folder_, socket_path_, request_socket_path_;
  int listen_fd_ = -1;
  int request_listen_fd_ = -1;
  int wake_fds_[2] = {-1, -1};
  std::thread acceptor_;
  std::mutex mutex_;
  bool stopping_ = false;
  std::vector<Worker*> workers_;
  std::set<GCancellable*> transfers_;
  std::set<int> connections_;
};

}  // namespace cef_internal
