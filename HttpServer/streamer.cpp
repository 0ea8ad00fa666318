/*
 * Serves MJPEG streams on the screen-share server. add_routes registers a redirect route and a
 * stream route. The stream route's handler writes the multipart head, and through the reply's
 * take_over callback hands the connection to handle_initial_header_write, which makes an
 * mjpeg_stream. Each stream runs on the io thread as a chain of asynchronous steps (boundary
 * write, wait, picture write, wait), and each step keeps the stream alive through its own shared
 * pointer. push_frame, from any thread, replaces the one shared picture under lock_, counts it and
 * posts a wake to every live stream; stop posts a close instead.
 */
#include "HttpServer/streamer.h"

#include <chrono>
#include <iostream>
#include <random>

#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>

#include "HttpServer/connection.h"
#include "HttpServer/reply.h"
#include "HttpServer/request.h"
#include "HttpServer/server.h"
#include "core/Logger.h"

namespace http {
namespace server {

namespace {

// Every stream message is logged under this one method name, whichever step wrote it.
constexpr char kStreamMethod[] = "http::server::streamer::handle_initial_header_write";
constexpr char kPartEnd[] = "\r\n";

void ReplaceAll(std::string& text, const std::string& from, const std::string& to) {
  // The search resumes after the inserted text, so a replacement that contains `from` is not
  // replaced again. '/_stream/a/(.*)' with '/_stream/' replaced by '/' gives '/a/(.*)'.
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
}

}  // namespace

// One running stream: the connection it writes to and its wait for pictures.
// Every member is used on the server's io thread only.
class mjpeg_stream : public std::enable_shared_from_this<mjpeg_stream> {
 public:
  // The timer shares the socket's executor, so timer completions and writes run on the same io
  // thread and the members need no lock.
  mjpeg_stream(std::shared_ptr<streamer> owner, std::shared_ptr<connection> conn)
      : owner_(std::move(owner)), conn_(std::move(conn)), timer_(conn_->socket().get_executor()) {}

  boost::asio::any_io_executor executor() { return timer_.get_executor(); }

  void start() { write_boundary(); }

  // A picture was pushed (or the streamer stopped): stop waiting.
  void wake() {
    // Only a pending timer wait is cancelled. A stream busy writing finds the new picture through
    // picture_after when its write completes.
    if (waiting_) timer_.cancel();
  }

  // The streamer stopped: end at once.
  void close() {
    // Both pending operations end with errors. A cancelled wait leads to wait(), which finds the
    // socket closed, and a failed write leads to finish(true).
    timer_.cancel();
    boost::system::error_code ignored;
    conn_->socket().close(ignored);
  }

 private:
  // A stream keeps going only while its socket is open and its streamer has not stopped; this is
  // checked before each wait.
  bool open() const { return conn_->socket().is_open() && !owner_->stopped(); }

  void write_boundary() {
    auto self = shared_from_this();
    // sizeof - 1 leaves out the array's terminating NUL. Only this first write is a bare boundary;
    // every later part write ends with the next boundary line.
    boost::asio::async_write(conn_->socket(), boost::asio::buffer(kMjpegBoundaryLine, sizeof(kMjpegBoundaryLine) - 1),
                             [self](const boost::system::error_code& error, size_t) {
                               if (error) {
                                 self->end_with_warning("write: " + error.message());
                                 return;
                               }
                               self->wait();
                             });
  }

  void wait() {
    if (!open()) {
      TOVANA_LOG_AS("[JL_INFO]", kStreamMethod, "conn->socket_ closed");
      finish(false);
      return;
    }
    // seen_ starts at 0, while the first pushed picture makes sequence_ 1. A new stream therefore
    // gets the current picture at once when one exists.
    if (auto picture = owner_->picture_after(seen_)) {
      send(std::move(picture));
      return;
    }
    waiting_ = true;
    // On timeout and on cancel alike, the handler calls wait() again. A timeout logs and checks
    // for a picture, a wake finds one, and a close finds the stream no longer open.
    timer_.expires_after(std::chrono::milliseconds(streamer::kPictureWaitMs));
    auto self = shared_from_this();
    timer_.async_wait([self](const boost::system::error_code& error) {
      self->waiting_ = false;
      if (!error) TOVANA_LOG_AS("[JL_INFO]", kStreamMethod, "Time out occured.");
      self->wait();
    });
  }

  void send(streamer::picture_ptr picture) {
    // Holding the shared picture keeps it alive while push_frame replaces the streamer's copy.
    picture_ = std::move(picture);
    // "image/jpg", not the registered "image/jpeg": the receivers look for
    // this exact text.
    head_ = "Content-type: image/jpg\r\nContent-Length: " + std::to_string(picture_->size()) + "\r\n\r\n";
    // The part ends with CR LF and the next boundary line, so the boundary is already out when the
    // next part begins. picture_ and head_ are members because async_write reads these buffers
    // until its handler runs. A picture of 1234 bytes gets a head ending in 'Content-Length: 1234'
    // and a blank line.
    const std::vector<boost::asio::const_buffer> buffers = {
        boost::asio::buffer(head_), boost::asio::buffer(*picture_), boost::asio::buffer(kPartEnd, 2),
        boost::asio::buffer(kMjpegBoundaryLine, sizeof(kMjpegBoundaryLine) - 1)};
    auto self = shared_from_this();
    boost::asio::async_write(conn_->socket(), buffers, [self](const boost::system::error_code& error, size_t) {
      // Dropped as soon as the write ends, so a stream waiting for the next picture holds no old
      // one.
      self->picture_.reset();
      if (error) {
        TOVANA_LOG_AS("[JL_WARN]", kStreamMethod, "[SendMJPEG]:" << error.value() << ": " << error.message() << "\r\n");
        self->finish(true);
        return;
      }
      self->wait();
    });
  }

  void end_with_warning(const std::string& text) {
    TOVANA_LOG_AS("[JL_WARN]", kStreamMethod, text);
    finish(true);
  }

  // Every end of a stream goes through here. log_end is false only when the stream found itself
  // closed or its streamer stopped.
  void finish(bool log_end) {
    if (log_end) TOVANA_LOG_AS("[JL_INFO]", kStreamMethod, "End handle_initial_header_write");
    conn_->release();
  }

  // Keeps the streamer alive for as long as any stream runs.
  std::shared_ptr<streamer> owner_;
  std::shared_ptr<connection> conn_;
  boost::asio::steady_timer timer_;
  bool waiting_ = false;
  // Sequence number of the last picture sent, compared with the streamer's count in picture_after.
  uint64_t seen_ = 0;
  streamer::picture_ptr picture_;  // the part being written
  std::string head_;
};

void streamer::add_routes(server& srv, const std::shared_ptr<streamer>& s, const std::string& name) {
  // The redirect route answers the bare name. The stream route's pattern accepts any suffix, such
  // as the number the redirect appends.
  srv.add_route(name, "GET", &redirect_to_stream);
  srv.add_route(
      "/_stream" + name + "/(.*)", "GET",
      [s](std::shared_ptr<connection> conn, const request& req, const std::string& path, const std::string& query,
          reply& rep) { s->write_initial_header(std::move(conn), req, path, query, rep); });
}

void streamer::push_frame(const uint8_t* bytes, size_t length) {
  if (stopped_.load() || bytes == nullptr) return;
  // The bytes are copied, so the caller may reuse its buffer. The new picture replaces the old one
  // for every stream at once.
  auto picture = std::make_shared<const std::vector<uint8_t>>(bytes, bytes + length);
  std::vector<std::shared_ptr<mjpeg_stream>> waiting;
  {
    std::lock_guard<std::mutex> lock(lock_);
    picture_ = std::move(picture);
    ++sequence_;
    // Expired streams are skipped here but stay in streams_ until the next stream registers.
    for (const auto& weak : streams_) {
      if (auto stream = weak.lock()) waiting.push_back(std::move(stream));
    }
  }
  for (auto& stream : waiting) {
    // Wakes are posted, not called, so they run on the io thread and outside lock_, where the
    // stream's members may be touched.
    boost::asio::post(stream->executor(), [stream] { stream->wake(); });
  }
}

void streamer::stop() {
  // Set before the list is taken. A stream registering at the same time either lands in the list
  // swapped out here or sees stopped_ after its own registration.
  stopped_ = true;
  std::vector<std::weak_ptr<mjpeg_stream>> streams;
  {
    std::lock_guard<std::mutex> lock(lock_);
    // Swapped out so that later push_frame calls find no stream to wake.
    streams.swap(streams_);
  }
  for (const auto& weak : streams) {
    if (auto stream = weak.lock()) boost::asio::post(stream->executor(), [stream] { stream->close(); });
  }
}

streamer::picture_ptr streamer::picture_after(uint64_t& seen) const {
  std::lock_guard<std::mutex> lock(lock_);
  // Returns null when nothing was pushed yet or nothing is new since `seen`. Otherwise `seen`
  // moves to the current count, so a stream that was busy during three pushes gets only the last
  // picture and skips the other two.
  if (sequence_ == seen || !picture_) return nullptr;
  seen = sequence_;
  return picture_;
}

void streamer::write_initial_header(std::shared_ptr<connection> conn, const request&, const std::string&,
                                    const std::string&, reply& rep) {
  rep.status = 200;
  // The reply may carry earlier headers or content; both are cleared so that only the multipart
  // head goes out.
  rep.headers.clear();
  rep.content.clear();
  rep.headers.push_back({"Connection", "keep-alive"});
  // The value ends in CR LF as the receivers have always been sent it: the
  // head's closing line end then opens the body, where multipart readers
  // skip it.
  rep.headers.push_back({"Content-Type", std::string("multipart/x-mixed-replace; boundary=") + kMjpegBoundaryLine});
  // The head goes out twice, as the receivers have always been sent it:
  // once with an HTTP/1.1 status line from here, then once more with the
  // request's own as the connection's reply. The second copy lies before
  // the first boundary line, where multipart readers skip it.
  conn->write_reply(rep.to_buffers(false, true));
  // The callback keeps the streamer alive through its own shared pointer and passes an empty error
  // code, so the stream starts on the success path.
  rep.take_over = [self = shared_from_this()](std::shared_ptr<connection> conn) {
    self->handle_initial_header_write(boost::system::error_code(), std::move(conn));
  };
}

void streamer::handle_initial_header_write(const boost::system::error_code& error, std::shared_ptr<connection> conn) {
  if (error) {
    TOVANA_LOG_AS("[JL_WARN]", kStreamMethod,
                  "handle_initial_header_write error:" << error.message() << "(" << error.value() << ")");
    return;
  }
  // One stream is made per connection. streams_ holds it only weakly, so it lives only as long as
  // its pending operations.
  auto stream = std::make_shared<mjpeg_stream>(shared_from_this(), std::move(conn));
  {
    std::lock_guard<std::mutex> lock(lock_);
    // Forget streams that have ended.
    streams_.erase(std::remove_if(streams_.begin(), streams_.end(),
                                  [](const std::weak_ptr<mjpeg_stream>& weak) { return weak.expired(); }),
                   streams_.end());
    streams_.push_back(stream);
  }
  // Checked after registration. A stop() that missed this stream in its swap had already set
  // stopped_, so the stream closes here instead of running.
  if (stopped_.load()) {
    stream->close();
    return;
  }
  stream->start();
}

void redirect_to_stream(std::shared_ptr<connection> conn, const request&, const std::string& path, const std::string&,
                        reply& rep) {
  // One generator per thread, seeded once from random_device, so concurrent handlers share no
  // state.
  static thread_local std::minstd_rand generator{std::random_device{}()};
  std::uniform_int_distribution<int> number(0, 32767);
  rep.status = 302;
  rep.headers.clear();
  rep.content.clear();
  // For a path of '/mJpeg' and a draw of 42, the client is sent to '/_stream/mJpeg/42', which the
  // stream route's pattern matches.
  rep.headers.push_back({"Location", "/_stream" + path + "/" + std::to_string(number(generator))});
  rep.headers.push_back({"Content-Length", "0"});
  // Written twice like the stream's head: from here with an HTTP/1.1 status
  // line, then as the connection's reply.
  conn->write_reply(rep.to_buffers(false, true));
}

void list_streams(server& srv, std::shared_ptr<connection>, const request&, const std::string& path, const std::string&,
                  reply& rep) {
  rep.status = 200;
  rep.headers.clear();
  std::string filter = path;
  // '/_all' gives an empty filter and so a pattern matching every stream route; '/_all/x' gives
  // the filter '/x'.
  ReplaceAll(filter, "/_all", "");
  std::vector<std::string> found;
  try {
    found = srv.find_routes("GET", "/_stream" + filter + "(.*)");
  } catch (const std::exception& e) {
    std::cerr << e.what() << std::endl;
  }
  std::string content;
  for (size_t i = 0; i < found.size(); ++i) {
    std::string name = found[i];
    // A registered stream route '/_stream/mJpeg/(.*)' becomes '/mJpeg' after both replacements.
    ReplaceAll(name, "/_stream/", "/");
    ReplaceAll(name, "/(.*)", "");
    if (i > 0) content += "\n";
    content += name;
  }
  // Each name sits on its own line with a final newline; when no stream is found, the body is a
  // lone newline.
  content += "\n";
  rep.content = content;
  rep.headers.push_back({"Content-Length", std::to_string(rep.content.size())});
  rep.headers.push_back({"Content-Type", mime_types::extension_to_type("txt")});
}

std::shared_ptr<server> create_listing_server(const std::string& address, const std::string& port,
                                              const std::string& doc_root) {
  // Mode 2 makes connections use the screen-share handler, where the routes below are registered.
  auto srv = std::make_shared<server>(address, port, doc_root, 2);
  // The handler lives in the server's own route table, so it holds the server weakly. A shared
  // pointer there would keep the server alive from inside itself.
  std::weak_ptr<server> weak = srv;
  const auto handler = [weak](std::shared_ptr<connection> conn, const request& req, const std::string& path,
                              const std::string& query, reply& rep) {
    if (auto owner = weak.lock()) list_streams(*owner, std::move(conn), req, path, query, rep);
  };
  srv->add_route("/_all(.*)", "GET", handler);
  srv->add_route("/_all(.*)", "POST", handler);
  return srv;
}

}  // namespace server
}  // namespace http
