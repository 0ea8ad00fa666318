#pragma once
// A main window for the application host's tests without building one: a
// main context whose root window manager holds a given browser as the main
// window's, and a main-thread loop that parks what is posted to it.
#include <deque>
#include <memory>
#include <mutex>
#include <string>

#include "brovix/browser/main_context.h"
#include "brovix/browser/main_message_loop.h"
#include "brovix/browser/root_window_manager.h"
#include "cef/cef_task.h"

namespace tovanatest {

// The main thread's loop: what is posted waits (no window is ever built).
class ParkedLoop : public client::MainMessageLoop {
 public:
  int Run() override { return 0; }
  void Quit() override {}
  void PostTask(CefRefPtr<CefTask> task) override {
    std::lock_guard<std::mutex> lock(mutex_);
    parked_.push_back(task);
  }
  bool RunsTasksOnCurrentThread() const override { return false; }

 private:
  std::mutex mutex_;
  std::deque<CefRefPtr<CefTask>> parked_;
};

// A browser window that holds a given browser and draws nothing.
class BrowserHolder : public client::BrowserWindow {
 public:
  BrowserHolder(Delegate* delegate, CefRefPtr<CefBrowser> browser) : BrowserWindow(delegate) { browser_ = browser; }
  void CreateBrowser(GtkWidget*, const CefRect&, const CefBrowserSettings&, CefRefPtr<CefRequestContext>) override {}
  void GetPopupConfig(GtkWidget*, CefWindowInfo&, CefRefPtr<CefClient>&, CefBrowserSettings&) override {}
  void ShowPopup(GtkWidget*, int, int, size_t, size_t) override {}
  void Show() override {}
  void Hide() override {}
  void SetBounds(int, int, size_t, size_t) override {}
  void SetFocus(bool) override {}
  GtkWidget* GetWindowHandle() const override { return nullptr; }
};

// A main context whose manager's main window shows `browser`.
class Context : public client::MainContext {
 public:
  explicit Context(CefRefPtr<CefBrowser> browser) : manager_(new client::RootWindowManager(false)) {
    manager_->set_main_browser_window([browser](client::BrowserWindow::Delegate* delegate, const std::string&) {
      return static_cast<client::BrowserWindow*>(new BrowserHolder(delegate, browser));
    });
    CefRefPtr<client::RootWindow> window =
        manager_->CreateRootWindow(false, CefRect{0, 0, 100, 100}, "http://tests/main.html");
    // As the window reports its browser once the layer has made it.
    manager_->OnBrowserCreated(window.get(), window->GetBrowser());
  }
  std::string GetConsoleLogPath() override { return std::string(); }
  std::string GetDownloadPath(const std::string&) override { return std::string(); }
  std::string GetAppWorkingDirectory() override { return std::string(); }
  std::string GetMainURL() override { return "http://tests/main.html"; }
  unsigned GetBackgroundColor() override { return 0; }
  bool UseViews() override { return false; }
  bool UseWindowlessRendering() override { return false; }
  bool TouchEventsEnabled() override { return false; }
  void PopulateSettings(CefSettings*) override {}
  void PopulateBrowserSettings(CefBrowserSettings*) override {}
  void PopulateOsrSettings(client::OsrRendererSettings*) override {}
  client::RootWindowManager* GetRootWindowManager() override { return manager_.get(); }

 private:
  std::unique_ptr<client::RootWindowManager> manager_;
};

}  // namespace tovanatest
