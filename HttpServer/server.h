#pragma once
#include <atomic>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "HttpServer/connection.h"
#include "HttpServer/connection_manager.h"
#include "HttpServer/request_handler.h"
#include "HttpServer/request_handler_OVSCREEN.h"

namespace http {
namespace server {

// One embedded HTTP server: its own listening socket and its own io thread.
// Mode 0 answers with the plain handler, mode 2 with the screen-share one.
// The process keeps its signals: a server installs no handler of its own.
// When the process runs out of descriptors (or the system of files or
// memory), the server waits a moment before it accepts again instead of
// retrying at once: the waiting connections stay in the listen queue and are
// taken as soon as descriptors are free.
class server : public std::enable_shared_from_this<server> {
 public:
  // Binds and listens; an empty port lets the system choose. The address is
  // read as a number when it is one. Failures throw boost::system::system_error.
  server(const std::string& address, const std::string& port, const std::string& doc_root, int mode);
  server(const server&) = delete;
  server& operator=(const server&) = delete;
  ~server();

  void start();
  // Stops the io loop and joins its thread; never from the io thread itself.
  void stop();

  void set_media_file(const std::wstring& path);
  // The peers this server answers; none named means loopback only.
  void set_allowed_peers(std::vector<boost::asio::ip::address> peers);

  void add_route(const std::string& path, const std::string& method, request_handler_OVSCREEN::route_handler handler);
  std::vector<std::string> find_routes(const std::string& method, const std::string& pattern) const;

  // How long the server waits after an accept failed for want of resources.
  static constexpr std::chrono::milliseconds kAcceptRetryDelay{100};
  // Accepts that failed for want of resources since the server was made.
  uint64_t accept_failures() const { return accept_failures_.load(); }

  const std::string& port_text() const { return port_text_; }
  int port_number() const { return port_number_; }
  int mode() const { return mode_; }
  request_handler& plain_handler() { return plain_handler_; }
  request_handler_OVSCREEN& screen_handler() { return screen_handler_; }

 private:
  void start_accept();
  void handle_accept(const boost::system::error_code& ec, boost::asio::ip::tcp::socket socket);
  request_handler& handler_for_mode() {
    return mode_ == 2 ? static_cast<request_handler&>(screen_handler_) : plain_handler_;
  }

  std::string port_text_;
  int port_number_ = 0;
  boost::asio::io_context io_context_;
  boost::asio::ip::tcp::acceptor acceptor_;
  boost::asio::steady_timer accept_retry_;
  std::atomic<uint64_t> accept_failures_{0};
  bool out_of_resources_ = false;  // the last accept failed for want of resources (io thread)
  connection_manager connection_manager_;
  peer_policy peers_;
  request_handler plain_handler_;
  request_handler_OVSCREEN screen_handler_;
  std::vector<request_handler*> handlers_;
  std::unique_ptr<std::thread> io_thread_;
  const int mode_;
  const std::string doc_root_;
};

}  // namespace server
}  // namespace http
