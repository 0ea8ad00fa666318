#pragma once
// A client of WebKit's WebDriver (WebKitWebDriver) driving the real program:
// the driver starts the program with the switch that lets it be driven, and
// the test finds and clicks the page's own elements as a user would.
#include <json/json.h>

#include <chrono>
#include <string>
#include <vector>

namespace programtest {

class WebDriver {
 public:
  WebDriver() = default;
  ~WebDriver();
  WebDriver(const WebDriver&) = delete;
  WebDriver& operator=(const WebDriver&) = delete;

  // Waits until the driver listening on `port` of 127.0.0.1 answers; false
  // when it does not within the limit.
  bool Connect(int port);
  // A session: the driver starts `binary` with `args` and takes over its
  // main window; with no binary, it takes over the browser it was attached
  // to (--target). False (with the driver's answer in `error`) when it could not.
  bool NewSession(const std::string& binary, const std::vector<std::string>& args, std::string* error = nullptr);
  // Ends the session; the driver closes the program.
  void EndSession();

  // The first element matching a CSS selector, "" when none.
  std::string Find(const std::string& css);
  // Clicks the element through the driver (a real pointer click at its
  // centre). Waits while a dialog covers it or it is not shown yet; false
  // when it did not become clickable within the limit.
  bool Click(const std::string& css, std::chrono::milliseconds limit = std::chrono::seconds(60));
  // Clicks as a person does: presses the element's centre, holds the button
  // for `hold` (about 100 ms for a person; the driver's own click lets go
  // within milliseconds), then lets go. Waits, as Click, until the element
  // is shown with nothing over its centre; false when it never was.
  bool PersonClick(const std::string& css, std::chrono::milliseconds hold = std::chrono::milliseconds(100),
                   std::chrono::milliseconds limit = std::chrono::seconds(60));
  // Double-clicks the element's centre through the driver's pointer (two
  // presses in a row), waiting as PersonClick does.
  bool DoubleClick(const std::string& css, std::chrono::milliseconds limit = std::chrono::seconds(60));
  // Types `text` into the element as keys (the driver focuses it first).
  bool Type(const std::string& css, const std::string& text);
  // Runs a script in the page and returns its value.
  Json::Value Execute(const std::string& script, const Json::Value& args = Json::Value(Json::arrayValue));
  // The page's visible text.
  std::string VisibleText(const std::string& css);
  // The window as PNG bytes.
  std::string Screenshot();

  const std::string& session() const { return session_; }
  // One request; the answer's "value", or null with `error` set.
  Json::Value Call(const std::string& method, const std::string& path, const Json::Value& body,
                   std::string* error = nullptr);

 private:
  // Presses the element's centre `presses` times, each held for `hold`.
  bool Press(const std::string& css, int presses, std::chrono::milliseconds hold, std::chrono::milliseconds limit);

  int port_ = 0;
  std::string session_;
};

}  // namespace programtest
