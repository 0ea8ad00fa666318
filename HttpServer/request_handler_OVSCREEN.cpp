/*
 * Extends the base handler. Base routing runs first and answers bad targets, the media file and
 * sign-in pages. A request it leaves unanswered may carry a JSON body whose "method" names a
 * player notification; on a "/MediaCallback" path this is dispatched to the media listeners. Other
 * requests are looked up in a route table keyed "path;METHOD", first exactly, then with each key
 * used as a regular expression. Routes may be added from other threads under routes_mutex_, while
 * the method table is fixed in the constructor.
 */
#include "HttpServer/request_handler_OVSCREEN.h"

#include <json/reader.h>
#include <boost/regex.hpp>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "core/BoundedJson.h"
#include "core/Logger.h"
#include "core/StatusLines.h"

namespace http {
namespace server {

namespace {

// Whole-key regular expression match; a key that does not compile matches nothing.
bool MatchesWhole(const std::string& pattern, const std::string& text) {
  try {
    // The pattern is compiled again on every call, and regex_match must cover the whole text, not
    // just a part of it.
    return boost::regex_match(text, boost::regex(pattern));
  } catch (const std::exception&) {
    return false;
  }
}

// Saturates to the int range instead of overflowing: 3e9 gives 2147483647, -1e10 gives INT_MIN,
// and NaN gives 0.
int ClampToInt(double value) {
  if (std::isnan(value)) return 0;
  if (value >= 2147483647.0) return 2147483647;
  if (value <= -2147483648.0) return -2147483647 - 1;
  return static_cast<int>(value);
}

}  // namespace

// Numbers come back as text; reals use %.17g so that they round-trip, with 0.1 giving
// "0.10000000000000001". Null, array and object members give the default.
std::string JsonParamString(const Json::Value& value, const char* name, const std::string& default_value) {
  if (!value.isObject() || !value.isMember(name)) return default_value;
  const Json::Value& member = value[name];
  switch (member.type()) {
    case Json::stringValue:
      return member.asString();
    case Json::intValue:
      return std::to_string(member.asLargestInt());
    case Json::uintValue:
      return std::to_string(member.asLargestUInt());
    case Json::realValue: {
      char text[64];
      std::snprintf(text, sizeof text, "%.17g", member.asDouble());
      return text;
    }
    case Json::booleanValue:
      return member.asBool() ? "true" : "false";
    default:
      return default_value;
  }
}

// Integers pass through double before clamping, so values beyond 2^53 lose precision, though
// anything out of range still saturates. Reals are truncated toward zero, so 12.9 gives 12 and
// -12.9 gives -12.
int JsonParamInt(const Json::Value& value, const char* name, int default_value) {
  if (!value.isObject() || !value.isMember(name)) return default_value;
  const Json::Value& member = value[name];
  switch (member.type()) {
    case Json::intValue:
      return ClampToInt(static_cast<double>(member.asLargestInt()));
    case Json::uintValue:
      return ClampToInt(static_cast<double>(member.asLargestUInt()));
    case Json::realValue:
      return ClampToInt(std::trunc(member.asDouble()));
    case Json::booleanValue:
      return member.asBool() ? 1 : 0;
    case Json::stringValue: {
      const std::string text = member.asString();
      if (text.empty()) return default_value;
      // errno is reset because strtoll sets it only on failure. The whole text must be consumed,
      // so "42 " and "4x" give the default, while strtoll's skipping of leading blanks lets " 42"
      // parse.
      errno = 0;
      char* end = nullptr;
      const long long parsed = std::strtoll(text.c_str(), &end, 10);
      if (end == text.c_str() || *end != '\0' || errno == ERANGE) return default_value;
      return ClampToInt(static_cast<double>(parsed));
    }
    default:
      return default_value;
  }
}

// The handlers bind this; the class cannot be copied, so the bound pointer always refers to the
// object that owns the table.
request_handler_OVSCREEN::request_handler_OVSCREEN(const std::string& doc_root) : request_handler(doc_root) {
  using namespace std::placeholders;
  methods_["tovanaplayer.onloadstart"] = [](const Json::Value&, Json::Value&) { return true; };
  methods_["tovanaplayer.ondurationchange"] = std::bind(&request_handler_OVSCREEN::OnDurationChange, this, _1, _2);
  methods_["tovanaplayer.ontimeupdate"] = std::bind(&request_handler_OVSCREEN::OnTimeUpdate, this, _1, _2);
  methods_["tovanaplayer.onended"] = std::bind(&request_handler_OVSCREEN::OnEnded, this, _1, _2);
  methods_["tovanaplayer.onerror"] = std::bind(&request_handler_OVSCREEN::OnError, this, _1, _2);
}

void request_handler_OVSCREEN::handle_request(std::shared_ptr<connection> conn, const request& req, reply& rep) {
  std::string path, query;
  // False means the base already answered, or left a 400, 404 or media reply in rep.
  if (!route_request(conn, req, rep, path, query)) return;
  LOG_TRACE(req.body);

  std::string method_name;
  Json::Value parsed;
  // The body is read only when a positive length was declared, and a method is taken only when
  // "method" is a string.
  if (req.content_length > 0) {
    if (boundedjson::ReadValue(req.body, &parsed) == boundedjson::Fault::kNone && parsed.isObject() &&
        parsed["method"].isString()) {
      method_name = JsonParamString(parsed, "method", std::string());
    }
  }
  // An unknown method, like a known one, returns with rep untouched; the handler's result and
  // response are discarded.
  if (path.find("/MediaCallback") != std::string::npos && !method_name.empty()) {
    const auto found = methods_.find(method_name);
    if (found != methods_.end()) {
      Json::Value response;
      found->second(parsed, response);
    }
    return;
  }

  // Built the same way as in add_route, for example "/info;GET", from the decoded path.
  const std::string key = path + ";" + req.method;
  route_handler handler;
  {
    std::lock_guard<std::mutex> lock(routes_mutex_);
    const auto exact = routes_.find(key);
    if (exact != routes_.end()) {
      handler = exact->second;
    } else {
      // The map is walked in key order, so when several patterns match, the lexically smallest key
      // wins.
      for (const auto& route : routes_) {
        if (MatchesWhole(route.first, key)) {
          handler = route.second;
          break;
        }
      }
    }
  }
  // The handler was copied under the lock and runs after it is released, so it may call add_route
  // without deadlock.
  if (handler) handler(conn, req, path, query, rep);
}

void request_handler_OVSCREEN::add_route(const std::string& path, const std::string& method, route_handler handler) {
  std::lock_guard<std::mutex> lock(routes_mutex_);
  routes_[path + ";" + method] = std::move(handler);
}

std::vector<std::string> request_handler_OVSCREEN::find_routes(const std::string& method,
                                                               const std::string& pattern) const {
  std::vector<std::string> paths;
  std::lock_guard<std::mutex> lock(routes_mutex_);
  for (const auto& route : routes_) {
    // Split at the last ';', so a path that itself contains ';' still yields the right method.
    const size_t last = route.first.rfind(';');
    if (last == std::string::npos || route.first.substr(last + 1) != method) continue;
    const std::string path = route.first.substr(0, last);
    if (MatchesWhole(pattern, path)) paths.push_back(path);
  }
  return paths;
}

bool request_handler_OVSCREEN::OnDurationChange(const Json::Value& request, Json::Value&) {
  if (request.isObject() && request["params"].isObject()) {
    // A missing or non-numeric duration is reported as 0 rather than skipped.
    const int duration = JsonParamInt(request["params"], "duration", 0);
    media_listeners_.ForEach([&](IMediaStreamingListener* l) { l->OnTotalTime(duration); });
  }
  return true;
}

bool request_handler_OVSCREEN::OnTimeUpdate(const Json::Value& request, Json::Value&) {
  if (request.isObject() && request["params"].isObject()) {
    const int time = JsonParamInt(request["params"], "time", 0);
    media_listeners_.ForEach([&](IMediaStreamingListener* l) { l->OnCurrentTime(time); });
  }
  return true;
}

bool request_handler_OVSCREEN::OnEnded(const Json::Value&, Json::Value&) {
  media_listeners_.ForEach([](IMediaStreamingListener* l) { l->OnPlayEnd(0); });
  return true;
}

bool request_handler_OVSCREEN::OnError(const Json::Value& request, Json::Value&) {
  if (!request.isObject() || !request["params"].isObject()) return true;
  const int error = JsonParamInt(request["params"], "error", 0);
  int code = 0;
  // Only 1 to 4 are forwarded, with 2 and 3 sharing one code; any other value, including a missing
  // one read as 0, reports nothing.
  switch (error) {
    case 1:
      code = 6;
      break;
    case 2:
    case 3:
      code = 7;
      break;
    case 4:
      code = 5;
      break;
    default:
      return true;
  }
  // The text is taken from the player's own number, not from the mapped code.
  const std::string text = MediaErrorText(error);
  media_listeners_.ForEach([&](IMediaStreamingListener* l) { l->OnPlayError(code, text); });
  return true;
}

}  // namespace server
}  // namespace http
