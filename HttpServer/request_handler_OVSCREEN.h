#pragma once
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include <json/value.h>

#include "HttpServer/request_handler.h"

namespace http {
namespace server {

// The screen-share server's handler: media files as the base serves them,
// the receiver player's "/MediaCallback" notifications to the media
// listeners, and a table of routes other components add at run time.
class request_handler_OVSCREEN : public request_handler {
 public:
  using route_handler = std::function<void(std::shared_ptr<connection>, const request&, const std::string& path,
                                           const std::string& query, reply&)>;
  using method_handler = std::function<bool(const Json::Value& request, Json::Value& response)>;

  explicit request_handler_OVSCREEN(const std::string& doc_root);

  void handle_request(std::shared_ptr<connection> conn, const request& req, reply& rep) override;

  // Stored under path + ";" + method, replacing an entry of that key.
  void add_route(const std::string& path, const std::string& method, route_handler handler);
  // Paths of the routes of that method whose path matches the whole pattern.
  std::vector<std::string> find_routes(const std::string& method, const std::string& pattern) const;

  bool OnDurationChange(const Json::Value& request, Json::Value& response);
  bool OnTimeUpdate(const Json::Value& request, Json::Value& response);
  bool OnEnded(const Json::Value& request, Json::Value& response);
  bool OnError(const Json::Value& request, Json::Value& response);

 private:
  mutable std::mutex routes_mutex_;
  std::map<std::string, route_handler> routes_;
  std::map<std::string, method_handler> methods_;
};

// One member of an object value, converted; the default when it is missing
// or of a kind that does not convert (a text that is not a decimal number).
std::string JsonParamString(const Json::Value& value, const char* name, const std::string& default_value);
int JsonParamInt(const Json::Value& value, const char* name, int default_value);

}  // namespace server
}  // namespace http
