/*
 * Helpers that reach the main window and its browser through the main context's root window
 * manager, plus a process-wide closing flag that stops GetMainBrowser, and with it every page
 * script, from returning a browser once set. The analytics calls run ga() scripts in the main page
 * only when the page-analytics preference is "1". Receiver events are sent instead as an HTTP GET
 * built from preferences and defaults. Uninstall removes the cache and settings folders through a
 * recursive delete that never follows symbolic links.
 */
#include "brovix/Tovana/AppUtil.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstdio>

#include "brovix/browser/main_context.h"
#include "brovix/browser/main_message_loop.h"
#include "brovix/browser/root_window_manager.h"
#include "core/HttpCurl.h"
#include "core/Logger.h"
#include "core/Preferences.h"
#include "core/Sysinfo.h"
#include "core/string_util.h"
#include "platform/known_folders.h"

// Last: the X11 headers define names (Success, None) that others use.
#include <gdk/gdkx.h>
#include <gtk/gtk.h>

namespace tovana {
namespace {

// Set once by SetMainWindowClosing and never cleared here; atomic so threads other than the main
// one may read it.
std::atomic<bool> main_window_closing{false};

// Defaults of the analytics settings of receiver events.
constexpr char kDefaultCollectUrl[] = "https://www.google-analytics.com/collect";
constexpr char kDefaultDongleTrackingId[] = "UA-207382063-8";
// A receiver event waits this long at most (seconds).
constexpr int kDongleEventTimeout = 30;

std::string Setting(const wchar_t* key) { return WideToUtf8(Preferences::GetInstance()->Get(key)); }

// An empty preference counts as unset and gives the fallback.
std::string SettingOr(const wchar_t* key, const char* fallback) {
  const std::string value = Setting(key);
  return value.empty() ? fallback : value;
}

bool PageAnalyticsOn() { return Setting(L"TOVANA_PREFER.GA_FOR_APP") == "1"; }

void RunInMainPage(const std::string& script) {
  CefRefPtr<CefBrowser> browser = GetMainBrowser();
  if (!browser) return;
  CefRefPtr<CefFrame> frame = browser->GetMainFrame();
  if (frame) frame->ExecuteJavaScript(script, frame->GetURL(), 0);
}

client::RootWindowManager* Manager() {
  client::MainContext* context = client::MainContext::Get();
  return context ? context->GetRootWindowManager() : nullptr;
}

CefRefPtr<client::RootWindow> ActiveRootWindow() {
  client::RootWindowManager* manager = Manager();
  return manager ? manager->GetActiveRootWindow() : nullptr;
}

std::string Escaped(const std::string& text) {
  std::string out;
  HttpCurl::UrlEscape(&out, text);
  return out;
}

// Empties the folder open at `fd` (which it closes); true when all went.
bool EmptyFolder(int fd) {
  // On success fdopendir owns fd and closedir closes it; on failure it is closed here, so the
  // caller never closes it.
  DIR* dir = fdopendir(fd);
  if (!dir) {
    close(fd);
    return false;
  }
  bool ok = true;
  while (dirent* entry = readdir(dir)) {
    const std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    if (unlinkat(dirfd(dir), name.c_str(), 0) == 0) continue;  // files and links, never their targets
    // Unlinking a folder fails with EISDIR on Linux or EPERM elsewhere; any other error marks
    // failure but the loop goes on, so as much as possible is still removed.
    if (errno != EISDIR && errno != EPERM) {
      ok = false;
      continue;
    }
    // O_NOFOLLOW makes this fail on a symbolic link, so the recursion never leaves the tree
    // through a link.
    const int child = openat(dirfd(dir), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    // The recursive call closes child; the subfolder is removed only after it was emptied
    // completely.
    if (child < 0 || !EmptyFolder(child) || unlinkat(dirfd(dir), name.c_str(), AT_REMOVEDIR) != 0) ok = false;
  }
  closedir(dir);
  return ok;
}

}  // namespace

void SetMainWindowClosing() { main_window_closing = true; }
bool IsMainWindowClosing() { return main_window_closing; }

CefRefPtr<CefBrowser> GetMainBrowser() {
  // Once closing starts, null is returned even while the manager still holds a browser.
  if (main_window_closing) return nullptr;
  try {
    // The manager's copy: the window's own may change on the main thread.
    client::RootWindowManager* manager = Manager();
    return manager ? manager->GetMainWindowBrowser() : nullptr;
  } catch (...) {
    return nullptr;
  }
}

GtkWidget* GetMainWindowHandle() {
  try {
    CefRefPtr<client::RootWindow> window = ActiveRootWindow();
    return window ? window->GetWindowHandle() : nullptr;
  } catch (...) {
    return nullptr;
  }
}

uintptr_t GetMainWindowId() {
  GtkWidget* widget = GetMainWindowHandle();
  GdkWindow* window = widget ? gtk_widget_get_window(widget) : nullptr;
  // Zero when there is no active window, it is not yet realized, or it is not an X11 window.
  return window && GDK_IS_X11_WINDOW(window) ? static_cast<uintptr_t>(gdk_x11_window_get_xid(window)) : 0;
}

void ShowMainWindow() {
  client::MainMessageLoop* loop = client::MainMessageLoop::Get();
  // Called off the main loop's thread, it reposts itself there; with no loop it runs on the
  // caller's thread.
  if (loop && !loop->RunsTasksOnCurrentThread()) {
    loop->PostClosure([] { ShowMainWindow(); });
    return;
  }
  if (CefRefPtr<client::RootWindow> window = ActiveRootWindow()) window->Show(client::RootWindow::ShowNormal);
}

void GACreate() {
  if (!PageAnalyticsOn()) return;
  RunInMainPage("ga('create', " + JsStringLiteral(Setting(L"Tovana.GATrackingID")) + ", 'auto');");
}

void GASendScreenView(const std::string& screen_name) {
  if (!PageAnalyticsOn()) return;
  RunInMainPage("ga('send', 'screenview', {'screenName': " + JsStringLiteral(screen_name) +
                ", 'appName': " + JsStringLiteral(Setting(L"Tovana.AppTitle")) +
                ", 'appVersion': " + JsStringLiteral(WideToUtf8(SysInfo::GetFileVersionW())) + "});");
}

void GASendEvent(const std::string& category, const std::string& action) {
  if (!PageAnalyticsOn()) return;
  RunInMainPage("ga('send', 'event', " + JsStringLiteral(category) + ", " + JsStringLiteral(action) + ");");
}

std::string DongleAppName(const std::string& receiver_name) {
  // The search "(.+[-_# ])[0-9A-Fa-f]{8}$": eight hexadecimal digits at the
  // end, a separator before them, and at least one character before that on
  // the same line (the pattern's "." stops at line ends).
  const size_t n = receiver_name.size();
  // The shortest match is one character, a separator and eight digits: ten characters.
  if (n < 10) return std::string();
  for (size_t i = n - 8; i < n; ++i)
    if (!std::isxdigit(static_cast<unsigned char>(receiver_name[i]))) return std::string();
  // For "Tovana Receiver-1A2B3C4D" (n = 24), position 15 is '-', start is 0 and the result is
  // "Tovana Receiver-", separator included.
  if (std::string("-_# ").find(receiver_name[n - 9]) == std::string::npos) return std::string();
  const size_t line_end = receiver_name.find_last_of("\r\n", n - 9);
  const size_t start = line_end == std::string::npos ? 0 : line_end + 1;
  // Fails when nothing stands between the line start and the separator, as in "x\n-12345678",
  // where start and n - 9 are both 2.
  if (start + 1 > n - 9) return std::string();
  return receiver_name.substr(start, n - 8 - start);
}

// Blocks up to kDongleEventTimeout seconds unless cancel stops it; the response is thrown away and
// no error is reported.
void GASendDongleEvent(const std::string& receiver_name, const std::string& client_id, const std::string& version,
                       const std::string& extra, HttpCancel* cancel) {
  if (Setting(L"TOVANA_PREFER.GA_FOR_DONGLE") != "1") return;
  const std::string app_name = DongleAppName(receiver_name);
  if (app_name.empty()) return;
  const std::string url =
      SettingOr(L"Tovana.GACollectUrl", kDefaultCollectUrl) +
      "?v=1&t=event&tid=" + Escaped(SettingOr(L"Tovana.GADongleTrackingID", kDefaultDongleTrackingId)) +
      "&ec=Dongle-Connected&ea=UploadRecord&el=windows&an=" + Escaped(app_name) + "&cid=" + Escaped(client_id) +
      "&av=" + Escaped(version) + "&cd1=" + Escaped(client_id) + "&cd2=" + Escaped(extra);
  std::string ignored;
  HttpCurl::HttpGet(&ignored, kDongleEventTimeout, false, url, HttpTls(), cancel);
}

bool DeleteFolder(const std::wstring& path) {
  const std::string folder = WideToUtf8(path);
  if (folder.empty()) return false;
  const int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return false;
  // A symbolic link at path fails the open, so false is returned and nothing is deleted.
  return EmptyFolder(fd) && rmdir(folder.c_str()) == 0;
}

void UninstallFolders(const std::string& cache_folder, const std::string& settings_folder) {
  const auto remove = [](const std::string& folder, const char* what) {
    struct stat info;
    // A missing folder is skipped silently; any other failure to delete completely is only logged.
    if (folder.empty() || lstat(folder.c_str(), &info) != 0) return;  // nothing there
    if (!DeleteFolder(Utf8ToWide(folder))) LOG_WARN("the " << what << " folder could not be deleted completely");
  };
  remove(cache_folder, "cache");
  remove(settings_folder, "settings");
}

void Uninstall() {
  const std::string cache = platform::UserCacheFolder();
  // With no user cache folder the cache path stays empty and is skipped.
  UninstallFolders(cache.empty() ? std::string() : cache + "/Tovana", WideToUtf8(Preferences::GetDataPath(L"")));
}

}  // namespace tovana
