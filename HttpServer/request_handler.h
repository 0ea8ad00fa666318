#pragma once
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "HttpServer/IMediaStreamingListener.h"
#include "HttpServer/IOAuthListener.h"
#include "HttpServer/file_transfer.h"
#include "HttpServer/reply.h"
#include "HttpServer/request.h"
#include "core/ListenerList.h"

namespace http {
namespace server {

class connection;

// Answers the requests of one server: the media file under "/SendMediaFile"
// (in parts, with byte ranges) and the sign-in landing pages. Runs on the
// server's io thread; the file and the listener lists are set from others.
class request_handler {
 public:
  explicit request_handler(const std::string& doc_root);
  request_handler(const request_handler&) = delete;
  request_handler& operator=(const request_handler&) = delete;
  virtual ~request_handler();

  virtual void handle_request(std::shared_ptr<connection> conn, const request& req, reply& rep);
  virtual void add_listener(IMediaStreamingListener* listener);
  virtual void remove_listener(IMediaStreamingListener* listener);
  virtual void add_auth_listener(IOAuthListener* listener);
  virtual void remove_auth_listener(IOAuthListener* listener);
  virtual void set_media_file(const std::wstring& path);

  // The "state" the sign-in request carried; a redirect must bring it back
  // before its code is believed. Empty: no state was sent.
  void set_auth_state(const std::string& state);

  // True when no route of this class answered the request.
  bool route_request(const std::shared_ptr<connection>& conn, const request& req, reply& rep, std::string& path,
                     std::string& query);

  // Percent-decodes the target, then splits it at "?"; false when malformed.
  static bool url_decode(const std::string& in, std::string& path, std::string& query);

  void notify_auth_code(const std::string& code);
  void notify_auth_error(const std::string& error);
  void notify_auth_done(const std::string& what);

  const std::string& doc_root() const { return doc_root_; }

 protected:
  ListenerList<IMediaStreamingListener> media_listeners_;

 private:
  void serve_media_file(const request& req, reply& rep);
  bool serve_sign_in_page(const std::string& path, const std::string& query, reply& rep);

  const std::string doc_root_;
  ListenerList<IOAuthListener> auth_listeners_;
  std::mutex mutex_;  // guards the two texts below
  std::wstring media_file_;
  std::string auth_state_;
};

}  // namespace server
}  // namespace http
