#pragma once
#include <array>
#include <boost/asio/ip/tcp.hpp>
#include <memory>
#include <string>
#include <vector>

#include "HttpServer/reply.h"
#include "HttpServer/request.h"
#include "HttpServer/request_parser.h"

namespace http {
namespace server {

class connection_manager;
class peer_policy;
class request_handler;

// One accepted connection. A peer the server does not answer is refused with
// 403 at once, before anything it sends is read. Requests are answered one
// at a time in arrival order: a pipelined request waits in the buffer until
// the reply before it, file parts included, has been written. Every
// completion runs on the server's io thread and holds the connection alive.
class connection : public std::enable_shared_from_this<connection> {
 public:
  // Limits of what one request may make us hold.
  static constexpr size_t kMaxHeadBytes = 16384;
  static constexpr int32_t kMaxBodyBytes = 1 << 20;

  connection(boost::asio::ip::tcp::socket socket, connection_manager& manager, request_handler& handler,
             const peer_policy& peers, int mode);
  connection(const connection&) = delete;
  connection& operator=(const connection&) = delete;

  void start();
  void stop();

  // For a route handler that writes on the connection itself while it
  // answers a request: the bytes (copied now) go out ahead of the reply the
  // connection then writes, in the same write.
  void write_reply(const std::vector<boost::asio::const_buffer>& buffers);

  boost::asio::ip::tcp::socket& socket() { return socket_; }
  // Closes the connection and lets its manager forget it; on the io thread.
  void release();

 private:
  void read_more();
  void handle_read_some(const boost::system::error_code& ec, size_t bytes);
  // Parses what has arrived; answers a complete request or reads on.
  void process_input(const char* data, size_t size);
  void answer();
  void answer_error(int status);
  void write_head();
  // A head that a file follows: sent at once, then the file; what the
  // socket does not take at once is written as any head is.
  void write_head_before_file(const std::vector<boost::asio::const_buffer>& buffers);
  void handle_write(const boost::system::error_code& ec);
  // The file's bytes from the kernel's copy straight to the socket, a turn
  // at a time; waits when the socket's buffer is full.
  void send_file();
  void wait_to_send_file();
  // After the whole reply: the next request, or the end of the connection.
  void reply_done();

  boost::asio::ip::tcp::socket socket_;
  connection_manager& manager_;
  request_handler& handler_;
  const peer_policy& peers_;
  const int mode_;
  std::array<char, 8192> buffer_;
  std::string pending_;  // bytes received after the request being answered
  size_t head_bytes_ = 0;
  bool reading_body_ = false;
  request request_;
  request_parser parser_;
  reply reply_;
  bool keep_alive_ = true;
  bool head_only_ = false;
  std::string lead_;  // what the handler wrote ahead of the reply
  std::string head_;  // the head of a reply that a file follows
};

}  // namespace server
}  // namespace http
