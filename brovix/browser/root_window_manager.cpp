/*
 * Tracks every root window, creates them (the main window, a window from a configuration, a popup)
 * and hands out request contexts. `root_windows_` is changed only on the main message loop's
 * thread: OnRootWindowCreated and CloseAllWindows post themselves there when called from another
 * thread. The foreground window's browser, the main window and the main browser are written under
 * `active_browser_lock_`. Posted closures capture `alive_` and do nothing once the destructor has
 * cleared it. When the last window is destroyed and `terminate_when_all_windows_closed_` is set, a
 * UI-thread task resets the temp window and quits the main loop.
 */
#include "brovix/browser/root_window_manager.h"

#include <ctime>
#include <utility>
#include <vector>

#include "brovix/browser/main_context.h"
#include "brovix/browser/main_message_loop.h"
#include "brovix/browser/temp_window_gtk.h"
#include "brovix/browser/test_runner.h"
#include "cef/cef_command_line.h"
#include "cef/cef_task.h"
#include "core/Preferences.h"

namespace client {
namespace {

// False when there is no global command line.
bool HasGlobalSwitch(const char* name) {
  CefRefPtr<CefCommandLine> command_line = CefCommandLine::GetGlobalCommandLine();
  return command_line && command_line->HasSwitch(name);
}

// Runs `task` on the main thread: at once when called there, else posted.
// False when it was posted.
bool OnMainThread(std::function<void()> task) {
  // With no loop the caller also gets true, and the caller then runs the work itself; `task` is
  // used only when posted.
  MainMessageLoop* loop = MainMessageLoop::Get();
  if (!loop || loop->RunsTasksOnCurrentThread()) return true;
  loop->PostClosure(std::move(task));
  return false;
}

// Default settings when no main context exists.
CefBrowserSettings PopulatedBrowserSettings() {
  CefBrowserSettings settings;
  if (MainContext* context = MainContext::Get()) context->PopulateBrowserSettings(&settings);
  return settings;
}

bool UseViews() {
  MainContext* context = MainContext::Get();
  return context && context->UseViews();
}

}  // namespace

// The switch is read once, when the handler is built.
ClientRequestContextHandler::ClientRequestContextHandler()
    : block_cookies_(HasGlobalSwitch("request-context-block-cookies")) {}

// The switches are read once, so changing them later has no effect on this manager.
RootWindowManager::RootWindowManager(bool terminate_when_all_windows_closed)
    : terminate_when_all_windows_closed_(terminate_when_all_windows_closed),
      request_context_per_browser_(HasGlobalSwitch("request-context-per-browser")),
      request_context_shared_cache_(HasGlobalSwitch("request-context-shared-cache")),
      image_cache_(new ImageCache()),
      alive_(std::make_shared<bool>(true)) {}

// `alive_` is cleared first, so closures already posted find it false and do nothing. The main
// window and main browser are moved out under the lock and released when the destructor ends,
// after the lock.
RootWindowManager::~RootWindowManager() {
  *alive_ = false;
  image_cache_ = nullptr;
  shared_request_context_ = nullptr;
  temp_window_.reset();
  SetForegroundBrowser(nullptr);
  foreground_window_ = nullptr;
  CefRefPtr<RootWindow> main_window;
  CefRefPtr<CefBrowser> main_browser;
  {
    // Released after the lock.
    std::lock_guard<std::mutex> lock(active_browser_lock_);
    main_window = std::exchange(main_window_, nullptr);
    main_browser = std::exchange(main_browser_, nullptr);
  }
  root_windows_.clear();
}

// The main window has controls and no extension. An empty `url` keeps the configuration's default.
// `main_root_window_` lets the application host supply the window.
CefRefPtr<RootWindow> RootWindowManager::CreateRootWindow(bool with_osr, const CefRect& bounds,
                                                          const std::string& url) {
  const CefBrowserSettings settings = PopulatedBrowserSettings();
  RootWindowConfig config;
  config.with_controls = true;
  config.with_osr = with_osr;
  config.with_extension = false;
  if (!url.empty()) config.url = url;
  config.bounds = bounds;
  config.browser_window = main_browser_window_;
  // The product's main window: the application host's, else the shell's
  // root window with the application host's browser window.
  CefRefPtr<RootWindow> root_window = main_root_window_ ? main_root_window_() : RootWindow::Create(false);
  {
    // The main window before its Init: the browser is made within it, and
    // OnBrowserCreated must know it for the main one.
    std::lock_guard<std::mutex> lock(active_browser_lock_);
    main_window_ = root_window;
  }
  root_window->Init(this, config, settings);
  OnRootWindowCreated(root_window);
  // The handle is recorded after Init, once the frame has been built.
  Preferences::GetInstance()->mainWindow = root_window->GetWindowHandle();
  return root_window;
}

CefRefPtr<RootWindow> RootWindowManager::CreateRootWindowFromConfig(const RootWindowConfig& config) {
  const CefBrowserSettings settings = PopulatedBrowserSettings();
  CefRefPtr<RootWindow> root_window = RootWindow::Create(UseViews());
  root_window->Init(this, config, settings);
  OnRootWindowCreated(root_window);
  return root_window;
}

CefRefPtr<RootWindow> RootWindowManager::CreateRootWindowAsPopup(bool with_controls, bool with_osr,
                                                                 const CefPopupFeatures& popup_features,
                                                                 CefWindowInfo& window_info,
                                                                 CefRefPtr<CefClient>& client,
                                                                 CefBrowserSettings& settings) {
  // The temp window is made on the first popup and kept until cleanup.
  if (!temp_window_) temp_window_.reset(new TempWindowGtk());
  // The caller's settings are replaced by the populated ones before InitAsPopup.
  settings = PopulatedBrowserSettings();
  CefRefPtr<RootWindow> root_window = RootWindow::Create(UseViews());
  root_window->InitAsPopup(this, with_controls, with_osr, popup_features, window_info, client, settings);
  OnRootWindowCreated(root_window);
  return root_window;
}

// Linear search. Windows without a browser are skipped, and nullptr means no window holds that id.
CefRefPtr<RootWindow> RootWindowManager::GetWindowForBrowser(int browser_id) const {
  for (const CefRefPtr<RootWindow>& window : root_windows_) {
    CefRefPtr<CefBrowser> browser = window->GetBrowser();
    if (browser && browser->GetIdentifier() == browser_id) return window;
  }
  return nullptr;
}

CefRefPtr<CefBrowser> RootWindowManager::GetActiveBrowser() const {
  std::lock_guard<std::mutex> lock(active_browser_lock_);
  return active_browser_;
}

void RootWindowManager::SetForegroundBrowser(CefRefPtr<CefBrowser> browser) {
  CefRefPtr<CefBrowser> previous;
  std::lock_guard<std::mutex> lock(active_browser_lock_);
  previous = active_browser_;  // released after the lock, with `previous`
  active_browser_ = browser;
}

void RootWindowManager::CloseAllWindows(bool force) {
  // The posted copy re-enters this method on the main thread and does nothing if the manager is
  // already gone.
  std::shared_ptr<bool> alive = alive_;
  if (!OnMainThread([this, alive, force] {
        if (*alive) CloseAllWindows(force);
      }))
    return;
  // Closing can take windows out of the set: walk a copy.
  const std::vector<CefRefPtr<RootWindow>> windows(root_windows_.begin(), root_windows_.end());
  for (const CefRefPtr<RootWindow>& window : windows) window->Close(force);
}

void RootWindowManager::OnRootWindowCreated(CefRefPtr<RootWindow> root_window) {
  std::shared_ptr<bool> alive = alive_;
  if (!OnMainThread([this, alive, root_window] {
        if (*alive) OnRootWindowCreated(root_window);
      }))
    return;
  // Windows with an extension are never made foreground here.
  root_windows_.insert(root_window);
  // The first ordinary window is the foreground window without being
  // activated.
  if (!root_window->WithExtension() && root_windows_.size() == 1) OnRootWindowActivated(root_window.get());
}

// Per-browser contexts are built fresh on each call. The shared one is made on the first call from
// the global context and then reused.
CefRefPtr<CefRequestContext> RootWindowManager::GetRequestContext(RootWindow*) {
  if (request_context_per_browser_) {
    CefRequestContextSettings settings;
    CefRefPtr<CefCommandLine> command_line = CefCommandLine::GetGlobalCommandLine();
    if (command_line && command_line->HasSwitch("cache-path")) {
      settings.cache_path = command_line->GetSwitchValue("cache-path");
      // Without a shared cache each browser gets a folder of its own, named
      // by the second it was made in.
      if (!request_context_shared_cache_)
        settings.cache_path += std::to_string(static_cast<long long>(std::time(nullptr)));
    }
    return CefRequestContext::CreateContext(settings, new ClientRequestContextHandler());
  }
  if (!shared_request_context_)
    shared_request_context_ =
        CefRequestContext::CreateContext(CefRequestContext::GetGlobalContext(), new ClientRequestContextHandler());
  return shared_request_context_;
}

void RootWindowManager::OnTest(RootWindow* root_window, int test_id) {
  test_runner::RunTest(root_window->GetBrowser(), test_id);
}

// A non-forced close, so each window can run its own close handling.
void RootWindowManager::OnExit(RootWindow*) { CloseAllWindows(false); }

void RootWindowManager::OnRootWindowDestroyed(RootWindow* root_window) {
  // `keep` holds the window alive through the erase, so the pointer stays valid for the
  // comparisons below.
  CefRefPtr<RootWindow> keep(root_window);
  root_windows_.erase(keep);
  if (root_window == foreground_window_.get()) {
    foreground_window_ = nullptr;
    SetForegroundBrowser(nullptr);
  }
  if (root_window == main_window_.get()) {
    CefRefPtr<CefBrowser> previous;  // released after the lock
    std::lock_guard<std::mutex> lock(active_browser_lock_);
    previous = std::exchange(main_browser_, nullptr);
  }
  if (terminate_when_all_windows_closed_ && root_windows_.empty()) {
    std::shared_ptr<bool> alive = alive_;
    // Posted rather than run directly, so cleanup happens on the UI thread after this destroy
    // handling has returned.
    CefPostTask(TID_UI, CefCreateClosureTask([this, alive] {
                  if (*alive) CleanupOnUIThread();
                }));
  }
}

void RootWindowManager::OnRootWindowActivated(RootWindow* root_window) {
  // Activating the current foreground window again does nothing.
  if (root_window->WithExtension() || root_window == foreground_window_.get()) return;
  foreground_window_ = root_window;
  SetForegroundBrowser(root_window->GetBrowser());
}

void RootWindowManager::OnBrowserCreated(RootWindow* root_window, CefRefPtr<CefBrowser> browser) {
  // A new browser becomes the foreground browser only if its window is already the foreground
  // window; the main window's browser is also recorded as the main browser.
  if (root_window == foreground_window_.get()) SetForegroundBrowser(browser);
  if (root_window == main_window_.get()) {
    CefRefPtr<CefBrowser> previous;  // released after the lock
    std::lock_guard<std::mutex> lock(active_browser_lock_);
    previous = main_browser_;
    main_browser_ = browser;
  }
}

// The temp window is dropped before the loop is asked to quit.
void RootWindowManager::CleanupOnUIThread() {
  temp_window_.reset();
  if (MainMessageLoop* loop = MainMessageLoop::Get()) loop->Quit();
}

}  // namespace client
