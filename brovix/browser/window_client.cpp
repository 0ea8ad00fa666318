/*
 * A browser client that serves the program's own pages from embedded resources and a folder beside
 * the executable, and passes browser lifetime, address, title and loading events to a window
 * delegate. The delegate can be dropped through DetachDelegate, after which events reach it no
 * more. The first finished load also shows the main program window.
 */
#include "brovix/browser/window_client.h"

#include <gtk/gtk.h>
#include <limits.h>
#include <unistd.h>

#include "brovix/browser/main_message_loop.h"
#include "brovix/browser/resource_util.h"
#include "core/Logger.h"
#include "core/Preferences.h"

namespace client {
namespace {

std::string ExecutableFolder() {
  char path[PATH_MAX];
  // readlink does not terminate the buffer, so the length it returns is used and one byte is left
  // spare; on failure the result is an empty string.
  const ssize_t n = readlink("/proc/self/exe", path, sizeof(path) - 1);
  if (n <= 0) return std::string();
  const std::string exe(path, static_cast<size_t>(n));
  // With no slash, rfind gives npos and the whole path is kept.
  return exe.substr(0, exe.rfind('/'));
}

// The product's pages: the embedded resources, then the program's "static"
// folder, under http://tests/; a page named without an extension is its
// ".html" file.
CefRefPtr<CefResourceManager> NewPageResourceManager() {
  CefRefPtr<CefResourceManager> manager = new CefResourceManager();
  manager->SetUrlFilter([](const std::string& url) {
    std::string plain = CefResourceManager::GetUrlWithoutQueryOrFragment(url);
    const size_t slash = plain.rfind('/');
    if (plain.compare(0, 13, "http://tests/") == 0 && slash + 1 < plain.size() && plain.find('.', slash) == std::string::npos)
      plain += ".html";
    return plain;
  });
  // The lower order runs first, so an embedded resource wins over a file of the same name in the
  // static folder.
  manager->AddProvider(new BinaryResourceProvider("http://tests/", ""), 100, "embedded");
  manager->AddDirectoryProvider("http://tests/", ExecutableFolder() + "/static", 101, "static");
  return manager;
}

}  // namespace

WindowClient::WindowClient(Delegate* delegate, const std::string& startup_url)
    : startup_url_(startup_url), resource_manager_(NewPageResourceManager()), delegate_(delegate) {}

void WindowClient::DetachDelegate() {
  MainMessageLoop* loop = MainMessageLoop::Get();
  // Off the main thread the clear is posted there, and the captured reference keeps the client
  // alive until it runs; with no loop it is cleared on the calling thread.
  if (loop && !loop->RunsTasksOnCurrentThread()) {
    CefRefPtr<WindowClient> self(this);
    loop->PostClosure([self] { self->DetachDelegate(); });
    return;
  }
  delegate_ = nullptr;
}

void WindowClient::OnAfterCreated(CefRefPtr<CefBrowser> browser) {
  if (delegate_) delegate_->OnBrowserCreated(browser);
}

bool WindowClient::DoClose(CefRefPtr<CefBrowser> browser) {
  if (delegate_) delegate_->OnBrowserClosing(browser);
  // False lets the close go on; the delegate is only told.
  return false;
}

void WindowClient::OnBeforeClose(CefRefPtr<CefBrowser> browser) {
  if (delegate_) delegate_->OnBrowserClosed(browser);
}

void WindowClient::OnAddressChange(CefRefPtr<CefBrowser>, CefRefPtr<CefFrame> frame, const std::string& url) {
  // Address changes of subframes are ignored.
  if (delegate_ && frame->IsMain()) delegate_->OnSetAddress(url);
}

void WindowClient::OnTitleChange(CefRefPtr<CefBrowser>, const std::string& title) {
  if (delegate_) delegate_->OnSetTitle(title);
}

void WindowClient::OnLoadingStateChange(CefRefPtr<CefBrowser>, bool is_loading, bool can_go_back, bool can_go_forward) {
  // Happens once per client, whether or not a delegate is attached, and before the delegate hears
  // of the state.
  if (!is_loading && initial_navigation_) {
    // The main window appears once its first page has stopped loading.
    initial_navigation_ = false;
    if (GtkWidget* main_window = Preferences::GetInstance()->mainWindow) gtk_widget_show(main_window);
  }
  if (delegate_) delegate_->OnSetLoadingState(is_loading, can_go_back, can_go_forward);
}

void WindowClient::OnLoadEnd(CefRefPtr<CefBrowser>, CefRefPtr<CefFrame> frame, int http_status_code) {
  LOG_INFO("loaded " << frame->GetURL() << " status " << http_status_code);
}

void WindowClient::OnLoadError(CefRefPtr<CefBrowser>, CefRefPtr<CefFrame>, int error_code, const std::string& error_text,
                               const std::string& failed_url) {
  LOG_WARN("load of " << failed_url << " failed: " << error_code << " " << error_text);
}

}  // namespace client
