#pragma once
// What the suite's real-page tests share: the browser layer started for one
// test (the shell's main context, its message loop and the layer itself,
// ended in reverse) and a window delegate that notes only the loading state.
#include <glib.h>
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "brovix/browser/client_handler.h"
#include "brovix/browser/main_context_impl.h"
#include "brovix/browser/main_message_loop.h"
#include "cef/cef_app.h"

namespace pagetest {

class NoWindow : public client::ClientHandler::Delegate {
 public:
  void OnBrowserCreated(CefRefPtr<CefBrowser>) override { ++created; }
  void OnBrowserClosing(CefRefPtr<CefBrowser>) override {}
  void OnBrowserClosed(CefRefPtr<CefBrowser>) override {}
  void OnSetAddress(const std::string&) override {}
  void OnSetTitle(const std::string&) override {}
  void OnSetFullscreen(bool) override {}
  void OnAutoResize(const CefSize&) override {}
  void OnSetLoadingState(bool is_loading, bool can_go_back, bool) override {
    loading = is_loading;
    back = can_go_back;
  }
  void OnSetDraggableRegions(const std::vector<CefDraggableRegion>&) override {}
  bool loading = true, back = false;
  int created = 0;
};

// The layer with the page bridge this build made; Start once a display runs.
class BrowserLayer {
 public:
  // `page_origins`: origins besides the program's own whose pages get the
  // page bridge (the cloud origin); `open_messages`: the messages other
  // pages' main frames may send.
  bool Start(const std::vector<std::string>& page_origins = {}, const std::vector<std::string>& open_messages = {}) {
    MakeContext();
    CefSettings settings;
    settings.page_origins = page_origins;
    settings.open_page_messages = open_messages;
    return Initialize(settings);
  }
  // With the settings the program's main context gives the layer (which
  // messages other pages may send, ...), its pages' storage in memory.
  bool StartAsProgram() {
    MakeContext();
    CefSettings settings;
    context_->PopulateSettings(&settings);
    settings.cache_path.clear();
    return Initialize(settings);
  }
  // Browsers are let go before; `after_shutdown` lets the handlers go once
  // the layer has ended, while the main context still stands.
  void Stop(const std::function<void()>& after_shutdown = nullptr) {
    if (started_) CefShutdown();
    started_ = false;
    if (after_shutdown) after_shutdown();
    loop_.reset();
    context_.reset();
  }
  ~BrowserLayer() { Stop(); }

 private:
  void MakeContext() {
    CefRefPtr<CefCommandLine> command_line = CefCommandLine::CreateCommandLine();
    command_line->InitFromString("Tovana");
    context_ = std::make_unique<client::MainContextImpl>(command_line, true);
    loop_ = std::make_unique<client::MainMessageLoopStd>();
  }
  bool Initialize(CefSettings settings) {
    settings.web_extensions_path = TOVANA_WEBEXT_DIR;
    started_ = CefInitialize(CefMainArgs(), settings, nullptr, nullptr);
    return started_;
  }

  std::unique_ptr<client::MainContextImpl> context_;
  std::unique_ptr<client::MainMessageLoopStd> loop_;
  bool started_ = false;
};

// Runs the main loop until `done` or the time is up; `between` runs after
// every turn of the loop.
inline bool RunUntil(const std::function<bool()>& done, std::chrono::seconds limit = std::chrono::seconds(60),
                     const std::function<void()>& between = nullptr) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    if (!g_main_context_iteration(nullptr, FALSE)) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    if (between) between();
  }
  return true;
}

// What a page's JSON.stringify makes of a text without control characters.
inline std::string Stringified(const std::string& text) {
  std::string out = "\"";
  for (const char c : text) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

}  // namespace pagetest
