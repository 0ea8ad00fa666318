#include "HttpServer/server.h"

#include <boost/asio/ip/address.hpp>
#include <boost/asio/post.hpp>
#include <cerrno>
#include <string>

#include "core/Logger.h"

namespace http {
namespace server {

namespace {

boost::asio::ip::tcp::endpoint ListenEndpoint(boost::asio::io_context& io, const std::string& address,
                                              const std::string& port) {
  boost::system::error_code ec;
  const boost::asio::ip::address numeric = boost::asio::ip::make_address(address, ec);
  if (!ec) {
    unsigned long number = 0;
    if (!port.empty()) {
      size_t used = 0;
      number = std::stoul(port, &used);
      if (used != port.size() || number > 65535) throw std::invalid_argument("port");
    }
    return boost::asio::ip::tcp::endpoint(numeric, static_cast<unsigned short>(number));
  }
  // A host name: the resolver's first answer.
  boost::asio::ip::tcp::resolver resolver(io);
  return *resolver.resolve(address, port.empty() ? "0" : port).begin();
}

// What keeps the next accept from succeeding too, when the error is one of
// those: descriptors of the process or files of the system used up, or no
// memory for a socket; null for any other error. Told apart by number, with
// no call through the error's category: in the checked (sanitizer) build the
// first such call checks the object's type with a pipe, which needs the very
// descriptors that are missing here.
const char* ResourceShortage(const boost::system::error_code& ec) {
  if (ec.category() != boost::system::system_category()) return nullptr;
  switch (ec.value()) {
    case EMFILE:
      return "the process has no descriptor left";
    case ENFILE:
      return "the system has no file left";
    case ENOBUFS:
    case ENOMEM:
      return "no memory left for a socket";
    default:
      return nullptr;
  }
}

}  // namespace

server::server(const std::string& address, const std::string& port, const std::string& doc_root, int mode)
    : io_context_(1),
      acceptor_(io_context_),
      accept_retry_(io_context_),
      plain_handler_(doc_root),
      screen_handler_(doc_root),
      handlers_{&plain_handler_, &screen_handler_},
      mode_(mode),
      doc_root_(doc_root) {
  const boost::asio::ip::tcp::endpoint endpoint = ListenEndpoint(io_context_, address, port);
  acceptor_.open(endpoint.protocol());
  acceptor_.set_option(boost::asio::ip::tcp::acceptor::reuse_address(true));
  acceptor_.bind(endpoint);
  acceptor_.listen(boost::asio::socket_base::max_listen_connections);
  port_number_ = acceptor_.local_endpoint().port();
  port_text_ = std::to_string(port_number_);
  start_accept();
}

server::~server() {
  stop();
  boost::system::error_code ignored;
  acceptor_.close(ignored);
  connection_manager_.stop_all();
}

void server::start() {
  if (io_thread_) return;
  io_thread_ = std::make_unique<std::thread>([this] { io_context_.run(); });
}

void server::stop() {
  if (io_thread_ && io_thread_->joinable()) {
    // Close the connections on the io thread first, so that clients in the
    // middle of an endless reply see its end now and not at our destruction.
    boost::asio::post(io_context_, [this] {
      connection_manager_.stop_all();
      io_context_.stop();
    });
    io_thread_->join();
  }
  io_context_.stop();
  io_thread_.reset();
}

void server::set_media_file(const std::wstring& path) {
  for (request_handler* handler : handlers_) handler->set_media_file(path);
}

void server::set_allowed_peers(std::vector<boost::asio::ip::address> peers) { peers_.set_allowed(std::move(peers)); }

void server::add_route(const std::string& path, const std::string& method,
                       request_handler_OVSCREEN::route_handler handler) {
  screen_handler_.add_route(path, method, std::move(handler));
}

std::vector<std::string> server::find_routes(const std::string& method, const std::string& pattern) const {
  return screen_handler_.find_routes(method, pattern);
}

void server::start_accept() {
  acceptor_.async_accept([this](const boost::system::error_code& ec, boost::asio::ip::tcp::socket socket) {
    handle_accept(ec, std::move(socket));
  });
}

void server::handle_accept(const boost::system::error_code& ec, boost::asio::ip::tcp::socket socket) {
  if (!acceptor_.is_open()) return;
  if (!ec) {
    out_of_resources_ = false;
    connection_manager_.start(
        std::make_shared<connection>(std::move(socket), connection_manager_, handler_for_mode(), peers_, mode_));
  } else if (const char* shortage = ResourceShortage(ec)) {
    // The connection waits in the listen queue while nothing can take it;
    // accepting again at once would only fail again, as fast as the loop runs.
    ++accept_failures_;
    if (!out_of_resources_) {
      LOG_WARN(std::string("accept: ") + shortage + "; trying again every " +
               std::to_string(kAcceptRetryDelay.count()) + " ms until it succeeds");
    }
    out_of_resources_ = true;
    accept_retry_.expires_after(kAcceptRetryDelay);
    accept_retry_.async_wait([this](const boost::system::error_code& error) {
      if (!error) start_accept();
    });
    return;
  }
  start_accept();
}

}  // namespace server
}  // namespace http
