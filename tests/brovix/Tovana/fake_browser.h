/*
 * Stands in for a browser whose main frame records what the program does to it, so tests can check
 * the scripts, loads and process messages afterwards. FakeFrame appends each call to its own list
 * under one mutex, and its getters return copies, so a test thread can read while other threads
 * append. FakeBrowser always hands out its single main frame.
 */
#pragma once
// A browser without a page for the application host's tests: its main frame
// shows the address the test gives and records what the program asks of it.
#include <mutex>
#include <string>
#include <vector>

#include "cef/cef_browser.h"
#include "inert_browser.h"

namespace tovanatest {

class FakeFrame : public CefFrame {
 public:
  FakeFrame(std::string url, bool main) : url_(std::move(url)), main_(main) {}
  bool IsValid() override { return true; }
  bool IsMain() override { return main_; }
  std::string GetURL() override { return url_; }
  // Returns no browser, so a caller reaching the browser through the frame gets null.
  CefRefPtr<CefBrowser> GetBrowser() override { return nullptr; }
  void LoadURL(const std::string& url) override {
    std::lock_guard<std::mutex> lock(mutex_);
    loads_.push_back(url);
  }
  void ExecuteJavaScript(const std::string& code, const std::string&, int) override {
    std::lock_guard<std::mutex> lock(mutex_);
    scripts_.push_back(code);
  }
  void SendProcessMessage(CefProcessId, CefRefPtr<CefProcessMessage> message) override {
    std::lock_guard<std::mutex> lock(mutex_);
    sent_.push_back(message);
  }
  // These calls do nothing and record nothing.
  void LoadRequest(CefRefPtr<CefRequest>) override {}
  void LoadString(const std::string&, const std::string&) override {}
  void GetSource(CefRefPtr<CefStringVisitor>) override {}
  void GetText(CefRefPtr<CefStringVisitor>) override {}

  // The copy is taken under the lock, so the caller gets a stable snapshot.
  std::vector<std::string> scripts() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return scripts_;
  }
  std::vector<CefRefPtr<CefProcessMessage>> sent() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return sent_;
  }
  std::vector<std::string> loads() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return loads_;
  }

 private:
  const std::string url_;
  const bool main_;
  // Mutable so the const getters can lock it.
  mutable std::mutex mutex_;
  std::vector<std::string> scripts_;
  std::vector<CefRefPtr<CefProcessMessage>> sent_;
  std::vector<std::string> loads_;
};

class FakeBrowser : public InertBrowser {
 public:
  explicit FakeBrowser(const std::string& url) : InertBrowser(7), frame_(new FakeFrame(url, true)) {}
  // Each call returns the same frame, so all of the program's calls land in one record.
  CefRefPtr<CefFrame> GetMainFrame() override { return frame_.get(); }

  FakeFrame* frame() const { return frame_.get(); }

 private:
  CefRefPtr<FakeFrame> frame_;
};

}  // namespace tovanatest
