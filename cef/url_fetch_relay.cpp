/*
 * Serves two Unix sockets in a private folder to web processes. An acceptor thread polls a wake
 * pipe and the listening sockets and starts one worker thread per connection. A fetch worker reads
 * one URL, fetches it with libsoup under a Deadline and writes the body back. A request worker
 * reads serialized requests in a loop, asks decider_ and writes each decision. The worker list,
 * the cancellables, the open connections and the stopping flag are shared under mutex_. Stop shuts
 * connections, cancels transfers, wakes and joins the acceptor, then joins the workers before
 * closing and removing everything.
 */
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

#include "cef/cef_trace.h"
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
      // Set under the lock so Run's predicate sees it; the thread is joined before the cancellable
      // is released.
      done_ = true;
    }
    wake_.notify_all();
    thread_.join();
    g_object_unref(cancellable_);
  }

 private:
  void Run() {
    std::unique_lock<std::mutex> lock(mutex_);
    // wait_for returns false only when the time ran out with done_ still false: a fetch still
    // going at 10 s is cancelled then.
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
  // An empty host is refused, as is any scheme but http and https.
  return scheme && host && *host &&
         (g_ascii_strcasecmp(scheme, "http") == 0 || g_ascii_strcasecmp(scheme, "https") == 0);
}

const char* VerdictName(RequestVerdict verdict) {
  switch (verdict) {
    case kRequestAsMade:
      return "as made";
    case kRequestNewHeaders:
      return "new headers";
    case kRequestCancelled:
      return "cancelled";
  }
  // Reached only for a value outside the enum.
  return "";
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
  // A 3xx answer gives its own body instead of being followed.
  soup_message_add_flags(message, SOUP_MESSAGE_NO_REDIRECT);
  std::string body;
  {
    // The Deadline's scope ends before the message and session are freed, so its thread is joined
    // first.
    Deadline deadline(cancellable);
    if (GInputStream* in = soup_session_send(session, message, cancellable, nullptr)) {
      char chunk[16384];
      // Each read asks at most what is left: with 100 bytes to go, at most 100 are read, so the
      // body never passes kFetchMaxBody. An end, error or cancel keeps what arrived.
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

namespace {

// A socket listening at `path`; -1 when it cannot.
int Listen(const std::string& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // The path needs room for its terminating NUL.
  if (path.size() >= sizeof(address.sun_path)) return -1;
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0 && ::listen(fd, 16) == 0)
    return fd;
  if (fd >= 0) ::close(fd);
  return -1;
}

}  // namespace

bool UrlFetchRelay::Start() {
  // Already listening: nothing to do.
  if (listen_fd_ >= 0) return true;
  const char* runtime = g_getenv("XDG_RUNTIME_DIR");
  const std::string parent = runtime && g_path_is_absolute(runtime) ? runtime : g_get_tmp_dir();
  std::string pattern = parent + "/tovana-fetch-XXXXXX";
  // g_mkdtemp_full fills in the XXXXXX inside `pattern`, so folder_ gets the real name.
  if (!g_mkdtemp_full(&pattern[0], 0700)) return false;
  folder_ = pattern;
  socket_path_ = folder_ + "/relay";
  if (decider_) request_socket_path_ = folder_ + "/requests";
  if (pipe2(wake_fds_, O_CLOEXEC) != 0 || (listen_fd_ = Listen(socket_path_)) < 0 ||
      (decider_ && (request_listen_fd_ = Listen(request_socket_path_)) < 0)) {
    // Stop undoes whatever part was made; it also sets stopping_, hence the reset below.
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
  // The acceptor is joined before the swap, so no worker can be added after it.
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
  // Reset to -1 so a second Stop, as from the destructor, does nothing.
  for (int* fd : {&listen_fd_, &request_listen_fd_, &wake_fds_[0], &wake_fds_[1]}) {
    if (*fd >= 0) ::close(*fd);
    *fd = -1;
  }
  for (std::string* path : {&socket_path_, &request_socket_path_}) {
    if (!path->empty()) ::unlink(path->c_str());
    path->clear();
  }
  // rmdir succeeds only once the sockets are unlinked.
  if (!folder_.empty()) ::rmdir(folder_.c_str());
  folder_.clear();
}

void UrlFetchRelay::AcceptLoop() {
  for (;;) {
    pollfd fds[3] = {{wake_fds_[0], POLLIN, 0}, {listen_fd_, POLLIN, 0}, {request_listen_fd_, POLLIN, 0}};
    if (::poll(fds, request_listen_fd_ >= 0 ? 3 : 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    // Checked first: stopping wins over waiting connections.
    if (fds[0].revents) return;
    // When both sockets are ready the request one is taken now and the other on the next poll.
    const bool requests = request_listen_fd_ >= 0 && fds[2].revents;
    const int fd = ::accept4(requests ? request_listen_fd_ : listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    // A web process's request connection lasts as long as the process and
    // is quiet between requests; a fetch has its time limit.
    if (!requests) {
      // 15 s, five more than the fetch may take, so a client still gets the answer of a fetch that
      // ran its full time.
      const timeval limit{kClientSeconds, 0};
      ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof(limit));
      ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof(limit));
    }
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
    // A connection accepted while Stop runs is closed here, under the lock Stop set the flag with.
    if (stopping_) {
      ::close(fd);
      return;
    }
    GCancellable* cancellable = g_cancellable_new();
    transfers_.insert(cancellable);
    connections_.insert(fd);
    Worker* worker = new Worker();
    workers_.push_back(worker);
    worker->thread = std::thread([this, worker, fd, cancellable, requests] {
      SetTraceThreadRole(requests ? "Request relay" : "Fetch relay");
      if (requests)
        ServeRequests(fd);
      else
        Serve(fd, cancellable);
      // The fd is closed under the lock so Stop never shuts a number already closed and reused.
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
  std::string url;
  // A URL over kFetchMaxUrl ends the connection with no answer; an empty body is still answered
  // with length 0.
  if (!ReadMessage(fd, kFetchMaxUrl, &url)) return;
  const std::string body = FetchWithoutRedirects(url, cancellable);
  TraceInstant(kTraceRequests, "Relay answer", TraceUrl("url", url), {"bytes", static_cast<int64_t>(body.size())});
  WriteMessage(fd, body);
}

void UrlFetchRelay::ServeRequests(int fd) {
  std::string data;
  // Ends when the web process goes, a read fails, or a message passes kRequestMaxMessage.
  while (ReadMessage(fd, kRequestMaxMessage, &data)) {
    // Serialized by the web process, so taken as untrusted: GLib reads
    // malformed data as default values.
    GBytes* bytes = g_bytes_new(data.data(), data.size());
    GVariant* question =
        g_variant_ref_sink(g_variant_new_from_bytes(G_VARIANT_TYPE(kRelayedRequestType), bytes, FALSE));
    g_bytes_unref(bytes);
    RelayedRequest request;
    guint64 page_id = 0;
    gboolean main_frame = FALSE;
    const gchar *page_url = nullptr, *url = nullptr, *method = nullptr;
    GVariantIter* headers = nullptr;
    // The "&s" strings borrow from `question`, so they are copied into `request` before it is
    // released.
    g_variant_get(question, "(tb&s&s&sa(ss))", &page_id, &main_frame, &page_url, &url, &method, &headers);
    request.page_id = page_id;
    request.main_frame = main_frame;
    request.page_url = page_url;
    request.url = url;
    request.method = method;
    const gchar *name = nullptr, *value = nullptr;
    while (g_variant_iter_next(headers, "(&s&s)", &name, &value)) request.headers.emplace_back(name, value);
    g_variant_iter_free(headers);
    g_variant_unref(question);

    // Called on this worker's thread; several web processes mean several such calls at once.
    const RequestDecision decision = decider_(request);
    TraceInstant(kTraceRequests, "Request decision", TraceUrl("url", request.url),
                 {"verdict", VerdictName(decision.verdict)});
    GVariantBuilder answer_headers;
    g_variant_builder_init(&answer_headers, G_VARIANT_TYPE("a(ss)"));
    for (const auto& [header, text] : decision.headers)
      g_variant_builder_add(&answer_headers, "(ss)", header.c_str(), text.c_str());
    GVariant* answer = g_variant_ref_sink(
        g_variant_new("(y@a(ss))", static_cast<guchar>(decision.verdict), g_variant_builder_end(&answer_headers)));
    std::string out(g_variant_get_size(answer), '\0');
    // Writes the serialized answer into `out`, sized beforehand by g_variant_get_size.
    g_variant_store(answer, &out[0]);
    g_variant_unref(answer);
    if (!WriteMessage(fd, out)) return;
  }
}

}  // namespace cef_internal
