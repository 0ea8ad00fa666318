#include "brovix/renderer/url_divert.h"

#include <libsoup/soup.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace client {
namespace {

// Cancels the transfer once the time is up, unless it ended first.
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
    if (!wake_.wait_for(lock, std::chrono::seconds(kUrlDivertTimeoutSeconds), [this] { return done_; }))
      g_cancellable_cancel(cancellable_);
  }

  GCancellable* cancellable_;
  std::mutex mutex_;
  std::condition_variable wake_;
  bool done_ = false;
  std::thread thread_;
};

// One session for the process, used on its main thread only. It honours the
// user's proxy settings, as the browser does.
SoupSession* Session() {
  static SoupSession* session = soup_session_new_with_options("timeout", kUrlDivertTimeoutSeconds, nullptr);
  return session;
}

bool IsHttp(GUri* uri) {
  const char* scheme = g_uri_get_scheme(uri);
  const char* host = g_uri_get_host(uri);
  return scheme && host && *host && (g_ascii_strcasecmp(scheme, "http") == 0 || g_ascii_strcasecmp(scheme, "https") == 0);
}

}  // namespace

std::string UrlDivertGet(const std::string& url) {
  GUri* uri = g_uri_parse(url.c_str(), static_cast<GUriFlags>(SOUP_HTTP_URI_FLAGS), nullptr);
  if (!uri) return std::string();
  if (!IsHttp(uri)) {
    g_uri_unref(uri);
    return std::string();
  }
  SoupMessage* message = soup_message_new_from_uri("GET", uri);
  g_uri_unref(uri);
  soup_message_add_flags(message, SOUP_MESSAGE_NO_REDIRECT);
  std::string body;
  GCancellable* cancellable = g_cancellable_new();
  {
    Deadline deadline(cancellable);
    if (GInputStream* in = soup_session_send(Session(), message, cancellable, nullptr)) {
      char chunk[16384];
      while (body.size() < kUrlDivertMaxBody) {
        const gssize n = g_input_stream_read(in, chunk, std::min(sizeof(chunk), kUrlDivertMaxBody - body.size()),
                                             cancellable, nullptr);
        if (n <= 0) break;
        body.append(chunk, static_cast<size_t>(n));
      }
      g_input_stream_close(in, nullptr, nullptr);
      g_object_unref(in);
    }
  }
  g_object_unref(cancellable);
  g_object_unref(message);
  return body;
}

}  // namespace client
