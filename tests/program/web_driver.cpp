#include "web_driver.h"

#include <curl/curl.h>
#include <gtest/gtest.h>

#include <sstream>

#include "core/CurlHandle.h"
#include "wait_for.h"

namespace programtest {
namespace {

// libcurl write callback. It appends each received chunk to the std::string given as
// CURLOPT_WRITEDATA and reports every byte as handled, because returning a smaller count makes
// libcurl abort the transfer with an error.
size_t Collect(char* data, size_t size, size_t count, void* out) {
  static_cast<std::string*>(out)->append(data, size * count);
  return size * count;
}

// The element reference key of the W3C protocol.
const char kElementKey[] = "element-6066-11e4-a52e-4f735466cecf";

// Decodes standard base64 by shifting six bits per alphabet character into value and emitting a
// byte whenever eight or more bits are pending. Characters outside the alphabet, such as '='
// padding or line breaks, are skipped, so leftover bits after the last full byte are simply
// dropped. Four characters give 24 bits and so three bytes; two characters give 12 bits and one
// byte.
std::string Base64Decode(const std::string& text) {
  static const std::string kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  unsigned value = 0;
  int bits = 0;
  for (char c : text) {
    const size_t index = kAlphabet.find(c);
    if (index == std::string::npos) continue;
    // Only the lowest bits are ever read: at most 13 bits are pending, so older bits pushed out of
    // the top of the unsigned do no harm.
    value = (value << 6) | static_cast<unsigned>(index);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<char>((value >> bits) & 0xFF));
    }
  }
  return out;
}

}  // namespace

// Ends any open session so the driver closes the program when this object goes away. EndSession
// does nothing when no session is open.
WebDriver::~WebDriver() { EndSession(); }

// port_ is stored before polling because Call builds every URL from it. The server counts as up
// once /status answers with a JSON object and no error; WaitFor is given 120 seconds as the limit.
bool WebDriver::Connect(int port) {
  port_ = port;
  return testsupport::WaitFor(
      [&] {
        std::string error;
        Json::Value status = Call("GET", "/status", Json::Value(), &error);
        return error.empty() && status.isObject();
      },
      std::chrono::seconds(120));
}

// Browser options are filled in only when a binary is named; otherwise an empty options object
// goes under the capability key. With a binary and args {"-a"}, the options become {"binary":
// binary, "args": ["-a"]} under capabilities.alwaysMatch.
bool WebDriver::NewSession(const std::string& binary, const std::vector<std::string>& args, std::string* error) {
  Json::Value options(Json::objectValue);
  if (!binary.empty()) {
    options["binary"] = binary;
    options["args"] = Json::Value(Json::arrayValue);
    for (const std::string& arg : args) options["args"].append(arg);
  }
  Json::Value body;
  body["capabilities"]["alwaysMatch"]["webkitgtk:browserOptions"] = options;
  std::string failure;
  Json::Value value = Call("POST", "/session", body, &failure);
  // error is overwritten on every call, with an empty string on success.
  if (error) *error = failure;
  // A reply without a string sessionId counts as failure even when no error was reported. In that
  // case session_ keeps its old value.
  if (!failure.empty() || !value["sessionId"].isString()) return false;
  session_ = value["sessionId"].asString();
  return true;
}

// Errors from the delete request are ignored. session_ is cleared anyway, so a second call, such
// as the one from the destructor, sends nothing.
void WebDriver::EndSession() {
  if (session_.empty()) return;
  Call("DELETE", "/session/" + session_, Json::Value());
  session_.clear();
}

// Yields "" both when the request fails and when the answer lacks the element reference key, since
// asString on a missing jsoncpp member returns an empty string.
std::string WebDriver::Find(const std::string& css) {
  Json::Value body;
  body["using"] = "css selector";
  body["value"] = css;
  std::string error;
  Json::Value value = Call("POST", "/session/" + session_ + "/element", body, &error);
  return error.empty() ? value[kElementKey].asString() : std::string();
}

// Each attempt looks the element up again and clicks the fresh reference, so a page that redraws
// between attempts is handled. last keeps the error of the most recent request for the failure
// message.
bool WebDriver::Click(const std::string& css, std::chrono::milliseconds limit) {
  std::string last;
  const bool clicked = testsupport::WaitFor(
      [&] {
        Json::Value body;
        body["using"] = "css selector";
        body["value"] = css;
        const std::string element =
            Call("POST", "/session/" + session_ + "/element", body, &last)[kElementKey].asString();
        // A failed lookup leaves last set by Call, so the final failure message says why the
        // element was not found.
        if (element.empty()) return false;
        Call("POST", "/session/" + session_ + "/element/" + element + "/click", Json::Value(Json::objectValue), &last);
        return last.empty();
      },
      limit);
  if (!clicked) ADD_FAILURE() << "could not click " << css << ": " << last;
  return clicked;
}

// One press, held down for hold.
bool WebDriver::PersonClick(const std::string& css, std::chrono::milliseconds hold, std::chrono::milliseconds limit) {
  return Press(css, 1, hold, limit);
}

// Two presses with no pause between each down and up.
bool WebDriver::DoubleClick(const std::string& css, std::chrono::milliseconds limit) {
  return Press(css, 2, std::chrono::milliseconds(0), limit);
}

// Before acting, a script checks three things: the element exists, its box has non-zero size, and
// the topmost element at its centre is the element itself or lies inside it. A dialog over the
// element therefore makes the attempt fail and retry, instead of clicking the dialog.
bool WebDriver::Press(const std::string& css, int presses, std::chrono::milliseconds hold,
                      std::chrono::milliseconds limit) {
  std::string last;
  const bool clicked = testsupport::WaitFor(
      [&] {
        Json::Value args(Json::arrayValue);
        args.append(css);
        const Json::Value free = Execute(
            "var e = document.querySelector(arguments[0]);"
            "if (!e) return false;"
            "var r = e.getBoundingClientRect();"
            "if (!r.width || !r.height) return false;"
            "var top = document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2);"
            "return !!top && e.contains(top);",
            args);
        // Anything but a true boolean counts as covered, including the null that Execute returns
        // when the script call fails.
        if (!free.isBool() || !free.asBool()) {
          last = "not shown, or covered";
          return false;
        }
        const std::string element = Find(css);
        if (element.empty()) return false;
        Json::Value origin;
        origin[kElementKey] = element;
        // The steps are one pointerMove to offset 0,0 from the element, which W3C actions treat as
        // the element's centre, then a down, a pause and an up for each press. With presses 2 and
        // hold 0 this gives seven steps.
        Json::Value steps(Json::arrayValue);
        Json::Value step;
        step["type"] = "pointerMove";
        step["origin"] = origin;
        step["x"] = 0;
        step["y"] = 0;
        steps.append(step);
        for (int press = 0; press < presses; ++press) {
          step = Json::Value();
          step["type"] = "pointerDown";
          step["button"] = 0;
          steps.append(step);
          step = Json::Value();
          step["type"] = "pause";
          // The pause duration is in milliseconds, the unit of hold.count().
          step["duration"] = static_cast<Json::Int64>(hold.count());
          steps.append(step);
          step = Json::Value();
          step["type"] = "pointerUp";
          step["button"] = 0;
          steps.append(step);
        }
        Json::Value mouse;
        mouse["type"] = "pointer";
        mouse["id"] = "mouse";
        mouse["parameters"]["pointerType"] = "mouse";
        mouse["actions"] = steps;
        Json::Value body;
        body["actions"].append(mouse);
        Call("POST", "/session/" + session_ + "/actions", body, &last);
        // The button is let go whatever became of the sequence.
        Call("DELETE", "/session/" + session_ + "/actions", Json::Value());
        // Success depends only on the actions request; the outcome of the release is not checked.
        return last.empty();
      },
      limit);
  if (!clicked) ADD_FAILURE() << "could not click " << css << ": " << last;
  return clicked;
}

// Returns false when the element is not found, without a test failure. A failed send both records
// a non-fatal test failure and returns false.
bool WebDriver::Type(const std::string& css, const std::string& text) {
  const std::string element = Find(css);
  if (element.empty()) return false;
  Json::Value body;
  body["text"] = text;
  std::string error;
  Call("POST", "/session/" + session_ + "/element/" + element + "/value", body, &error);
  EXPECT_EQ(error, "") << "typing into " << css;
  return error.empty();
}

// Returns null when the script call fails, because no error output is passed to Call. args is sent
// as the script's arguments array.
Json::Value WebDriver::Execute(const std::string& script, const Json::Value& args) {
  Json::Value body;
  body["script"] = script;
  body["args"] = args;
  return Call("POST", "/session/" + session_ + "/execute/sync", body);
}

// Returns "" when the element is missing or the request fails, since asString on a null value
// gives an empty string.
std::string WebDriver::VisibleText(const std::string& css) {
  const std::string element = Find(css);
  if (element.empty()) return std::string();
  return Call("GET", "/session/" + session_ + "/element/" + element + "/text", Json::Value()).asString();
}

// The driver answers with base64 text. A failed request gives a null value, which decodes to an
// empty string.
std::string WebDriver::Screenshot() {
  return Base64Decode(Call("GET", "/session/" + session_ + "/screenshot", Json::Value()).asString());
}

// A fresh curl handle is made for every request, so no connection or option state carries over
// between calls.
Json::Value WebDriver::Call(const std::string& method, const std::string& path, const Json::Value& body,
                            std::string* error) {
  CurlHandle curl;
  std::string answer, failure;
  std::string url = "http://127.0.0.1:" + std::to_string(port_) + path;
  std::string payload;
  // A null body sends no JSON at all. Any other body is written compactly, without indentation.
  if (!body.isNull()) {
    Json::StreamWriterBuilder writer;
    writer["indentation"] = "";
    payload = Json::writeString(writer, body);
  }
  curl_slist* headers = curl_slist_append(nullptr, "Content-Type: application/json; charset=utf-8");
  curl_easy_setopt(curl.get(), CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl.get(), CURLOPT_CUSTOMREQUEST, method.c_str());
  // Limits the transfer to plain HTTP and bypasses any proxy set in the environment, since the URL
  // always points at 127.0.0.1.
  curl_easy_setopt(curl.get(), CURLOPT_PROTOCOLS_STR, "http");
  curl_easy_setopt(curl.get(), CURLOPT_NOPROXY, "*");
  curl_easy_setopt(curl.get(), CURLOPT_HTTPHEADER, headers);
  // Every method other than GET sets POSTFIELDS, so a DELETE with a null body sends an empty body
  // with the JSON content type.
  if (method != "GET") {
    curl_easy_setopt(curl.get(), CURLOPT_POSTFIELDS, payload.c_str());
    curl_easy_setopt(curl.get(), CURLOPT_POSTFIELDSIZE, static_cast<long>(payload.size()));
  }
  // Starting the program under the sanitizers can take long on a busy machine.
  curl_easy_setopt(curl.get(), CURLOPT_TIMEOUT, 300L);
  curl_easy_setopt(curl.get(), CURLOPT_WRITEFUNCTION, &Collect);
  curl_easy_setopt(curl.get(), CURLOPT_WRITEDATA, &answer);
  const CURLcode code = curl_easy_perform(curl.get());
  // The header list must stay alive through curl_easy_perform, so it is freed only afterwards.
  curl_slist_free_all(headers);
  Json::Value parsed;
  if (code != CURLE_OK) {
    failure = curl_easy_strerror(code);
  } else {
    Json::CharReaderBuilder reader;
    std::string parse_error;
    std::istringstream in(answer);
    // A WebDriver error arrives as a normal JSON answer whose value holds error and message
    // strings. These are joined into "error: message".
    if (!Json::parseFromStream(reader, in, &parsed, &parse_error))
      failure = "unreadable answer: " + answer;
    else if (parsed["value"].isObject() && parsed["value"]["error"].isString())
      failure = parsed["value"]["error"].asString() + ": " + parsed["value"]["message"].asString();
  }
  if (error) *error = failure;
  // On any failure the caller gets null, so a partial answer never comes back together with an
  // error.
  return failure.empty() ? parsed["value"] : Json::Value();
}

}  // namespace programtest
