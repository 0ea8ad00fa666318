#pragma once
#include <boost/asio/buffer.hpp>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "HttpServer/file_transfer.h"
#include "HttpServer/header.h"

namespace http {
namespace server {

class connection;

struct reply {
  int status = 200;
  std::vector<header> headers;
  std::string content;
  // A media file that follows the head in parts (the content stays empty).
  file_transfer transfer;
  // A reply that keeps the connection for itself (an endless stream): called
  // on the io thread once the head has been written; the connection then
  // reads no further request. Not called for HEAD.
  std::function<void(std::shared_ptr<connection>)> take_over;

  // Buffers into the reply and the constant status tables: nothing is
  // copied, so the reply must stay unchanged until the write completes.
  std::vector<boost::asio::const_buffer> to_buffers(bool rtsp, bool http11) const;
  std::vector<boost::asio::const_buffer> status_buffers(bool rtsp, bool http11) const;
  std::vector<boost::asio::const_buffer> header_buffers() const;
  std::vector<boost::asio::const_buffer> content_buffers() const;

  void reset();

  // Canned HTML for the status, "Content-Length" and "Content-Type" text/html.
  static reply stock_reply(int status);
  static reply make_with_server_header(int status);
};

namespace mime_types {

// The built-in table first (exact case), then the system's type list.
std::string extension_to_type(const std::string& extension);
// The system's type for a key that is an extension with its dot (".mp4");
// "application/octet-stream" when there is none.
std::string registry_content_type(const std::string& key);

}  // namespace mime_types

}  // namespace server
}  // namespace http
