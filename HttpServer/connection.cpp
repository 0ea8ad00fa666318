#include "HttpServer/connection.h"

#include <sys/sendfile.h>

#include <boost/asio/write.hpp>
#include <cerrno>
#include <exception>

#include "HttpServer/connection_manager.h"
#include "HttpServer/request_handler.h"
#include "core/Logger.h"

namespace http {
namespace server {

namespace {

enum class LengthResult { ok, bad, too_large };

// "Content-Length" as decimal digits; "0" (no header) is an empty body.
LengthResult ParseContentLength(const std::string& text, int32_t limit, int32_t& length) {
  if (text.empty()) return LengthResult::bad;
  int64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return LengthResult::bad;
    value = value * 10 + (c - '0');
    if (value > limit) return LengthResult::too_large;
  }
  length = static_cast<int32_t>(value);
  return LengthResult::ok;
}

}  // namespace

connection::connection(boost::asio::ip::tcp::socket socket, connection_manager& manager, request_handler& handler,
                       const peer_policy& peers, int mode)
    : socket_(std::move(socket)), manager_(manager), handler_(handler), peers_(peers), mode_(mode) {}

void connection::start() {
  boost::system::error_code ec;
  const auto peer = socket_.remote_endpoint(ec);
  if (ec || !peers_.allows(peer.address())) {
    // Refused before a byte of its request is read: whatever a stranger
    // sends, no head or body of it is ever held, and its descriptor is
    // given back as soon as the refusal is written.
    answer_error(403);
    return;
  }
  // A reply's last segment leaves at once instead of waiting for the
  // acknowledgement of the one before it (the head goes out corked with the
  // file's first bytes, so nothing small leaves alone).
  socket_.set_option(boost::asio::ip::tcp::no_delay(true), ec);
  read_more();
}

void connection::stop() {
  boost::system::error_code ignored;
  socket_.close(ignored);
}

void connection::release() { manager_.stop(shared_from_this()); }

void connection::write_reply(const std::vector<boost::asio::const_buffer>& buffers) {
  for (const auto& buffer : buffers) lead_.append(static_cast<const char*>(buffer.data()), buffer.size());
}

void connection::read_more() {
  socket_.async_read_some(boost::asio::buffer(buffer_),
                          [self = shared_from_this()](const boost::system::error_code& ec, size_t bytes) {
                            self->handle_read_some(ec, bytes);
                          });
}

void connection::handle_read_some(const boost::system::error_code& ec, size_t bytes) {
  if (ec == boost::asio::error::operation_aborted) return;
  if (ec) {
    manager_.stop(shared_from_this());
    return;
  }
  process_input(buffer_.data(), bytes);
}

void connection::process_input(const char* data, size_t size) {
  if (reading_body_) {
    const size_t missing = static_cast<size_t>(request_.content_length) - request_.body.size();
    const size_t take = std::min(missing, size);
    request_.body.append(data, take);
    // Bytes past the body belong to the next request.
    pending_.append(data + take, size - take);
    if (request_.body.size() < static_cast<size_t>(request_.content_length)) {
      read_more();
      return;
    }
    reading_body_ = false;
    answer();
    return;
  }
  size_t used = 0;
  const request_parser::result_type result = parser_.parse(request_, data, data + size, used);
  head_bytes_ += used;
  if (result == request_parser::bad) {
    answer_error(400);
    return;
  }
  if (head_bytes_ > kMaxHeadBytes) {
    answer_error(431);
    return;
  }
  if (result == request_parser::indeterminate) {
    read_more();
    return;
  }
  if (request_.http_version_major != 1) {
    answer_error(505);
    return;
  }
  switch (ParseContentLength(find_header(request_.headers, "Content-Length"), kMaxBodyBytes, request_.content_length)) {
    case LengthResult::bad:
      answer_error(400);
      return;
    case LengthResult::too_large:
      answer_error(413);
      return;
    case LengthResult::ok:
      break;
  }
  if (request_.content_length > 0) {
    reading_body_ = true;
    process_input(data + used, size - used);
    return;
  }
  pending_.assign(data + used, size - used);
  answer();
}

void connection::answer() {
  head_only_ = request_.method == "HEAD";
  const std::string connection_value = find_header(request_.headers, "Connection");
  keep_alive_ = request_.http_version_minor > 0 ? !equals_no_case(connection_value, "close")
                                                : equals_no_case(connection_value, "keep-alive");
  reply_ = reply::stock_reply(200);
  try {
    handler_.handle_request(shared_from_this(), request_, reply_);
  } catch (const std::exception& e) {
    // A handler's failure is this request's, never the io thread's.
    LOG_ERROR("request failed: " << e.what());
    reply_ = reply::stock_reply(500);
    lead_.clear();
  }
  // Say what happens to the connection when the client would guess wrong:
  // HTTP/1.0 closes unless told otherwise, HTTP/1.1 stays open.
  // A reply that takes the connection over writes its own head whole.
  if (!reply_.take_over) {
    if (keep_alive_ && request_.http_version_minor == 0) reply_.headers.push_back({"Connection", "keep-alive"});
    if (!keep_alive_ && request_.http_version_minor > 0) reply_.headers.push_back({"Connection", "close"});
  }
  if (head_only_) {
    reply_.content.clear();
    reply_.transfer.armed = false;
    reply_.take_over = nullptr;
  }
  write_head();
}

void connection::answer_error(int status) {
  // Nothing more is read past a rejected head or from a refused peer: the
  // stream cannot be trusted. Answer and close.
  reply_ = reply::stock_reply(status);
  keep_alive_ = false;
  head_only_ = false;
  request_.http_version_minor = 1;
  reply_.headers.push_back({"Connection", "close"});
  write_head();
}

void connection::write_head() {
  std::vector<boost::asio::const_buffer> buffers = reply_.to_buffers(mode_ == 1, request_.http_version_minor > 0);
  if (!lead_.empty()) buffers.insert(buffers.begin(), boost::asio::buffer(lead_));
  if (reply_.transfer.armed) {
    write_head_before_file(buffers);
    return;
  }
  boost::asio::async_write(socket_, buffers, [self = shared_from_this()](const boost::system::error_code& ec, size_t) {
    self->handle_write(ec);
  });
}

void connection::write_head_before_file(const std::vector<boost::asio::const_buffer>& buffers) {
  head_.clear();
  for (const auto& buffer : buffers) head_.append(static_cast<const char*>(buffer.data()), buffer.size());
  // Non-blocking, so that neither this send nor sendfile holds the io
  // thread when the socket's buffer is full (only Asio's asynchronous calls
  // use this socket otherwise, which expect it so).
  boost::system::error_code ec;
  socket_.native_non_blocking(true, ec);
  // The head is marked as followed by more, so it leaves in one segment
  // with the file's first bytes.
  size_t sent = ec ? 0 : socket_.send(boost::asio::buffer(head_), MSG_MORE, ec);
  if (ec == boost::asio::error::would_block) {
    sent = 0;
  } else if (ec) {
    manager_.stop(shared_from_this());
    return;
  }
  if (sent == head_.size()) {
    lead_.clear();
    reply_.transfer.armed = false;
    send_file();
    return;
  }
  boost::asio::async_write(
      socket_, boost::asio::buffer(head_) + sent,
      [self = shared_from_this()](const boost::system::error_code& ec, size_t) { self->handle_write(ec); });
}

void connection::handle_write(const boost::system::error_code& ec) {
  lead_.clear();
  if (ec) {
    if (ec != boost::asio::error::operation_aborted) manager_.stop(shared_from_this());
    return;
  }
  if (reply_.transfer.armed) {
    reply_.transfer.armed = false;
    send_file();
    return;
  }
  if (reply_.take_over) {
    const auto take_over = std::move(reply_.take_over);
    reply_.take_over = nullptr;
    take_over(shared_from_this());
    return;
  }
  reply_done();
}

void connection::send_file() {
  file_transfer& transfer = reply_.transfer;
  const int fd = socket_.native_handle();
  uint64_t turn = 0;
  while (transfer.position <= transfer.end) {
    if (turn >= kFileTurnBytes) {
      wait_to_send_file();
      return;
    }
    const uint64_t left = std::min(transfer.end - transfer.position + 1, kFileTurnBytes - turn);
    off_t offset = static_cast<off_t>(transfer.position);
    const ssize_t sent = ::sendfile(fd, transfer.file->fd, &offset, static_cast<size_t>(left));
    if (sent > 0) {
      transfer.position += static_cast<uint64_t>(sent);
      turn += static_cast<uint64_t>(sent);
      continue;
    }
    if (sent < 0 && errno == EINTR) continue;
    if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      wait_to_send_file();
      return;
    }
    if (sent < 0 && errno != EIO) {
      // The peer went or the socket failed.
      manager_.stop(shared_from_this());
      return;
    }
    // The file ended early (cut short since its size was read) or cannot be
    // read: the transfer ends as if the file were finished.
    break;
  }
  transfer.file.reset();
  TOVANA_LOG_AS("[JL_INFO]", "http::server::connection::handle_write_file",
                "Write file done. No more pending file parts");
  reply_done();
}

void connection::wait_to_send_file() {
  socket_.async_wait(boost::asio::ip::tcp::socket::wait_write,
                     [self = shared_from_this()](const boost::system::error_code& ec) {
                       if (ec) {
                         if (ec != boost::asio::error::operation_aborted) self->manager_.stop(self);
                         return;
                       }
                       self->send_file();
                     });
}

void connection::reply_done() {
  if (!keep_alive_) {
    boost::system::error_code ignored;
    socket_.shutdown(boost::asio::ip::tcp::socket::shutdown_both, ignored);
    manager_.stop(shared_from_this());
    return;
  }
  request_.reset();
  reply_.reset();
  parser_.reset();
  head_bytes_ = 0;
  if (pending_.empty()) {
    read_more();
    return;
  }
  const std::string next = std::move(pending_);
  pending_.clear();
  process_input(next.data(), next.size());
}

}  // namespace server
}  // namespace http
