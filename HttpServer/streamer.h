#pragma once
// The MJPEG streamer of the screen-share server: "/mJpeg" redirects to a
// fresh stream URL, and a GET of that URL is answered with an endless
// multipart reply, one JPEG picture per part ("image/jpg"), sent whenever a
// new picture has been pushed. The redirect and the stream's head are each
// written twice, as the receivers have always had them. Only the newest picture is kept: a stream that is busy
// writing skips the pictures pushed meanwhile.
//
// Streams never block the server's io thread: they wait for pictures with
// timers there, so the server keeps answering and stops promptly.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <boost/system/error_code.hpp>

namespace http {
namespace server {

class connection;
class server;
struct reply;
struct request;
class mjpeg_stream;

// The multipart boundary as the receivers know it.
inline constexpr char kMjpegBoundaryLine[] = "--WINDOWSOVSCREENBOUNDARYSTRING\r\n";

class streamer : public std::enable_shared_from_this<streamer> {
 public:
  using picture_ptr = std::shared_ptr<const std::vector<uint8_t>>;

  // How long a stream waits for a picture before it logs and waits again.
  static constexpr int kPictureWaitMs = 3000;

  streamer() = default;
  streamer(const streamer&) = delete;
  streamer& operator=(const streamer&) = delete;

  // Routes on the server's screen-share handler: (name, GET) redirects to a
  // stream, ("/_stream" + name + "/(.*)", GET) is the stream.
  static void add_routes(server& srv, const std::shared_ptr<streamer>& s, const std::string& name);

  // The newest picture, from any thread; streams waiting for one wake up.
  void push_frame(const uint8_t* bytes, size_t length);
  // Ends every stream of this streamer: no further part is sent and their
  // connections close. Pictures pushed later are dropped.
  void stop();
  bool stopped() const { return stopped_.load(); }

  // Route handler of the stream URL: the multipart head, then the stream.
  void write_initial_header(std::shared_ptr<connection> conn, const request& req, const std::string& path,
                            const std::string& query, reply& rep);
  // The head has been written (or failed): the stream runs from here.
  void handle_initial_header_write(const boost::system::error_code& error, std::shared_ptr<connection> conn);

  // The current picture when it is newer than `seen` (and `seen` moves on);
  // null otherwise.
  picture_ptr picture_after(uint64_t& seen) const;

 private:
  mutable std::mutex lock_;
  picture_ptr picture_;                               // under lock_
  uint64_t sequence_ = 0;                             // pictures pushed, under lock_
  std::vector<std::weak_ptr<mjpeg_stream>> streams_;  // under lock_
  std::atomic<bool> stopped_{false};
};

// Route handler: 302 to "/_stream" + path + "/" + a number of 0 to 32767.
void redirect_to_stream(std::shared_ptr<connection> conn, const request& req, const std::string& path,
                        const std::string& query, reply& rep);

// Route handler: the stream names registered on the server whose path
// matches the filter (the path after "/_all"), one a line.
void list_streams(server& srv, std::shared_ptr<connection> conn, const request& req, const std::string& path,
                  const std::string& query, reply& rep);

// A screen-share server (not yet started) that lists its streams under "/_all".
std::shared_ptr<server> create_listing_server(const std::string& address, const std::string& port,
                                              const std::string& doc_root);

}  // namespace server
}  // namespace http
