#include "cef/url_fetch_relay.h"

#include <fcntl.h>
#include <libsoup/soup.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/un.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>

#include "platform/byte_order.h"

namespace cef_internal {
namespace {

// Ends a transfer once its time is up, unless it ended first.
class Deadline {
 public:
  explicit Deadline(GCancellable* cancellable)
      : cancellable_(G_CANCELLABLE(g_object_ref(cancellable))), thread_([this] { Run(); }) {}
  ~Deadline() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      done_ = true;
    }
    wake_.notify_all();
    thread_.join();
    g_object_unref(cancellable_);
  }

 private:
  void Run() {
    std::unique_lock<std::mutex> lock(mutex_);
    if (!wake_.wait_for(lock, std::chrono::seconds(kFetchTimeoutSeconds), [this] { return done_; }))
      g_cancellable_cancel(cancellable_);
  }

  GCancellable* cancellable_;
  std::mutex mutex_;
  std::condition_variable wake_;
  bool done_ = false;
  std::thread thread_;
};

bool IsHttp(GUri* uri) {
  const char* scheme = g_uri_get_scheme(uri);
  const char* host = g_uri_get_host(uri);
  return scheme && host && *host &&
         (g_ascii_strcasecmp(scheme, "http") == 0 || g_ascii_strcasecmp(scheme, "https") == 0);
}

// Seconds a client may take to send its request or read the answer.
constexpr int kClientSeconds = kFetchTimeoutSeconds + 5;

}  // namespace

std::string FetchWithoutRedirects(const std::string& url, GCancellable* cancellable) {
  GUri* uri = g_uri_parse(url.c_str(), static_cast<GUriFlags>(SOUP_HTTP_URI_FLAGS), nullptr);
  if (!uri) return std::string();
  if (!IsHttp(uri)) {
    g_uri_unref(uri);
    return std::string();
  }
  // A session of this thread's own, connecting directly: the system's proxy
  // lookup would start a session bus and the desktop's settings service for
  // the program.
  SoupSession* session = soup_session_new_with_options("timeout", kFetchTimeoutSeconds, "proxy-resolver",
                                                       static_cast<GProxyResolver*>(nullptr), nullptr);
  SoupMessage* message = soup_message_new_from_uri("GET", uri);
  g_uri_unref(uri);
  soup_message_add_flags(message, SOUP_MESSAGE_NO_REDIRECT);
  std::string body;
  {
    Deadline deadline(cancellable);
    if (GInputStream* in = soup_session_send(session, message, cancellable, nullptr)) {
      char chunk[16384];
      while (body.size() < kFetchMaxBody) {
        const gssize n =
            g_input_stream_read(in, chunk, std::min(sizeof(chunk), kFetchMaxBody - body.size()), cancellable, nullptr);
        if (n <= 0) break;
        body.append(chunk, static_cast<size_t>(n));
      }
      g_input_stream_close(in, nullptr, nullptr);
      g_object_unref(in);
    }
  }
  g_object_unref(message);
  g_object_unref(session);
  return body;
}

UrlFetchRelay::~UrlFetchRelay() { Stop(); }

bool UrlFetchRelay::Start() {
  if (listen_fd_ >= 0) return true;
  const char* runtime = g_getenv("XDG_RUNTIME_DIR");
  const std::string parent = runtime && g_path_is_absolute(runtime) ? runtime : g_get_tmp_dir();
  std::string pattern = parent + "/tovana-fetch-XXXXXX";
  if (!g_mkdtemp_full(&pattern[0], 0700)) return false;
  folder_ = pattern;
  socket_path_ = folder_ + "/relay";
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (socket_path_.size() >= sizeof(address.sun_path) || pipe2(wake_fds_, O_CLOEXEC) != 0) {
    Stop();
    return false;
  }
  std::memcpy(address.sun_path, socket_path_.c_str(), socket_path_.size() + 1);
  listen_fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listen_fd_ < 0 || ::bind(listen_fd_, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
      ::listen(listen_fd_, 16) != 0) {
    Stop();
    return false;
  }
  stopping_ = false;
  acceptor_ = std::thread([this] { AcceptLoop(); });
  return true;
}

void UrlFetchRelay::Stop() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
    // Connections first: a transfer that ends now answers nobody.
    for (int fd : connections_) ::shutdown(fd, SHUT_RDWR);
    for (GCancellable* transfer : transfers_) g_cancellable_cancel(transfer);
  }
  if (wake_fds_[1] >= 0) {
    const char byte = 0;
    (void)!::write(wake_fds_[1], &byte, 1);
  }
  if (acceptor_.joinable()) acceptor_.join();
  std::vector<Worker*> workers;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    workers.swap(workers_);
  }
  for (Worker* worker : workers) {
    worker->thread.join();
    delete worker;
  }
  for (int* fd : {&listen_fd_, &wake_fds_[0], &wake_fds_[1]}) {
    if (*fd >= 0) ::close(*fd);
    *fd = -1;
  }
  if (!socket_path_.empty()) ::unlink(socket_path_.c_str());
  if (!folder_.empty()) ::rmdir(folder_.c_str());
  socket_path_.clear();
  folder_.clear();
}

void UrlFetchRelay::AcceptLoop() {
  for (;;) {
    pollfd fds[2] = {{listen_fd_, POLLIN, 0}, {wake_fds_[0], POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (fds[1].revents) return;
    const int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    const timeval limit{kClientSeconds, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof(limit));
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof(limit));
    std::lock_guard<std::mutex> lock(mutex_);
    // Workers that have finished are joined here, so their number stays
    // that of the transfers under way.
    for (auto it = workers_.begin(); it != workers_.end();) {
      if (!(*it)->done) {
        ++it;
        continue;
      }
      (*it)->thread.join();
      delete *it;
      it = workers_.erase(it);
    }
    if (stopping_) {
      ::close(fd);
      return;
    }
    GCancellable* cancellable = g_cancellable_new();
    transfers_.insert(cancellable);
    connections_.insert(fd);
    Worker* worker = new Worker();
    workers_.push_back(worker);
    worker->thread = std::thread([this, worker, fd, cancellable] {
      Serve(fd, cancellable);
      std::lock_guard<std::mutex> lock(mutex_);
      transfers_.erase(cancellable);
      connections_.erase(fd);
      ::close(fd);
      g_object_unref(cancellable);
      worker->done = true;
    });
  }
}

void UrlFetchRelay::Serve(int fd, GCancellable* cancellable) {
  unsigned char length[4];
  if (!ReadFull(fd, length, sizeof(length))) return;
  const uint32_t url_size = platform::LoadLE32(length);
  if (url_size > kFetchMaxUrl) return;
  std::string url(url_size, '\0');
  if (!ReadFull(fd, &url[0], url.size())) return;
  const std::string body = FetchWithoutRedirects(url, cancellable);
  platform::StoreLE32(length, static_cast<uint32_t>(body.size()));
  if (WriteFull(fd, length, sizeof(length))) WriteFull(fd, body.data(), body.size());
}

}  // namespace cef_internal
