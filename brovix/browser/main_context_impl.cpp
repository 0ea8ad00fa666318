/*
 * Derives the run's choices once, in the constructor, from command-line switches and stored
 * preferences. They are then handed out through the getters and through the Populate methods,
 * which fill the layer's settings structures. Initialize starts the layer and only then creates
 * the root window manager. Shutdown releases the manager before shutting the layer down, and calls
 * CefShutdown only if Initialize succeeded.
 */
#include "brovix/browser/main_context_impl.h"

#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <iostream>

#include "brovix/browser/page_origin.h"
#include "brovix/browser/root_window_manager.h"
#include "core/Preferences.h"
#include "core/SharedConstants.h"
#include "core/Sysinfo.h"
#include "core/string_util.h"
#include "platform/known_folders.h"

namespace client {
namespace {

// Maps a colour name, ignoring case, to an opaque ARGB value. Any other name gives 0, which the
// constructor then treats as unset.
unsigned ParseColor(std::string name) {
  std::transform(name.begin(), name.end(), name.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  if (name == "black") return 0xFF000000;
  if (name == "blue") return 0xFF0000FF;
  if (name == "green") return 0xFF00FF00;
  if (name == "red") return 0xFFFF0000;
  if (name == "white") return 0xFFFFFFFF;
  return 0;
}

}  // namespace

MainContextImpl::MainContextImpl(CefRefPtr<CefCommandLine> command_line, bool terminate_when_all_windows_closed)
    : command_line_(command_line), terminate_when_all_windows_closed_(terminate_when_all_windows_closed) {
  // An explicit url switch wins; a switch with an empty value falls through to the preferences.
  if (command_line_->HasSwitch("url")) main_url_ = command_line_->GetSwitchValue("url");
  if (main_url_.empty()) {
    Preferences* prefs = Preferences::GetInstance();
    // The wire preference is checked before the device one, so with both set the page gets
    // action=wire.
    if (prefs->Get(L"TOVANA_PREFER.USE_WIRE") == L"1")
      main_url_ = std::string(kMainPageUrl) + "?action=wire";
    else if (prefs->Get(L"TOVANA_PREFER.USE_DEVICE") == L"1")
      main_url_ = std::string(kMainPageUrl) + "?action=start";
    else
      main_url_ = kMainPageUrl;
  }
  use_windowless_rendering_ = command_line_->HasSwitch("off-screen-rendering-enabled");
  // The frame-rate switch counts only with windowless rendering; a non-numeric value parses as 0
  // and gets the default below.
  if (use_windowless_rendering_ && command_line_->HasSwitch("off-screen-frame-rate"))
    windowless_frame_rate_ = std::atoi(command_line_->GetSwitchValue("off-screen-frame-rate").c_str());
  const bool transparent = use_windowless_rendering_ && command_line_->HasSwitch("transparent-painting-enabled");
  shared_texture_enabled_ = use_windowless_rendering_ && command_line_->HasSwitch("shared-texture-enabled");
  external_begin_frame_enabled_ = use_windowless_rendering_ && command_line_->HasSwitch("external-begin-frame-enabled");
  // Defaults to 60 fps with shared textures, else 30; a zero or negative switch value also lands
  // here.
  if (windowless_frame_rate_ <= 0) windowless_frame_rate_ = shared_texture_enabled_ ? 60 : 30;
  use_views_ = command_line_->HasSwitch("use-views");
  // Views and windowless rendering cannot be combined: views is dropped and windowless rendering
  // kept.
  if (use_views_ && use_windowless_rendering_) {
    std::cerr << "Windowless rendering is not supported by the Views framework.\n";
    use_views_ = false;
  }
  // A frameless views window without an explicit url shows the draggable test page, replacing the
  // preference-chosen page.
  if (use_views_ && command_line_->HasSwitch("hide-frame") && !command_line_->HasSwitch("url"))
    main_url_ = "http://tests/draggable";
  if (command_line_->HasSwitch("background-color"))
    background_color_ = ParseColor(command_line_->GetSwitchValue("background-color"));
  // Without views, an unset or unknown colour becomes opaque white; with views, 0 stays.
  if (background_color_ == 0 && !use_views_) background_color_ = 0xFFFFFFFF;
  // With transparent painting the browser colour stays 0, so the Populate methods leave the
  // layer's own background colour alone.
  if (!transparent) browser_background_color_ = background_color_;
}

// The manager is released in this body, which runs while the base destructor has not yet cleared
// the global context.
MainContextImpl::~MainContextImpl() { root_window_manager_.reset(); }

// Any value other than exactly "enabled", including a missing switch, leaves touch events off.
bool MainContextImpl::TouchEventsEnabled() { return command_line_->GetSwitchValue("touch-events") == "enabled"; }

std::string MainContextImpl::GetAppWorkingDirectory() {
  char buffer[PATH_MAX];
  // Empty when the directory cannot be read, for example when it is longer than PATH_MAX;
  // otherwise the result ends in "/".
  if (!getcwd(buffer, sizeof(buffer))) return std::string();
  return std::string(buffer) + "/";
}

std::string MainContextImpl::GetConsoleLogPath() { return GetAppWorkingDirectory() + "console.log"; }

std::string MainContextImpl::GetDownloadPath(const std::string& file_name) {
  // The user's documents folder: $XDG_DOCUMENTS_DIR is not in the
  // environment of most sessions, so the home's Documents is taken.
  const char* home = std::getenv("HOME");
  // HOME unset or not absolute gives an empty string, so a relative download path is never
  // returned.
  if (!home || home[0] != '/') return std::string();
  const std::string folder = std::string(home) + "/Documents";
  // Also empty when the folder cannot be created.
  if (!platform::MakeFolder(folder)) return std::string();
  return folder + "/" + file_name;
}

void MainContextImpl::PopulateSettings(CefSettings* settings) {
  settings->multi_threaded_message_loop = command_line_->HasSwitch("multi-threaded-message-loop");
  // The external pump is considered only when the multi-threaded loop is off.
  if (!settings->multi_threaded_message_loop)
    settings->external_message_pump = command_line_->HasSwitch("external-message-pump");
  // The cache-path switch is overridden below whenever the user cache folder is known.
  settings->cache_path = command_line_->GetSwitchValue("cache-path");
  if (use_windowless_rendering_) settings->windowless_rendering_enabled = true;
  const std::string cache = platform::UserCacheFolder();
  if (!cache.empty()) settings->cache_path = cache + "/Tovana";
  // The user's client certificates, each a PEM file with its key (mode 0600),
  // kept with the settings rather than the cache, which may be wiped.
  const std::string config = platform::UserConfigFolder();
  if (!config.empty()) settings->client_certificates_path = config + "/Tovana/client-certificates";
  const std::string language = WideToUtf8(SysInfo::GetLanguageCode());
  const std::string country = WideToUtf8(SysInfo::GetCountryCode());
  // Language "en" with country "US" gives "en-US"; with no country it gives "en".
  settings->locale = country.empty() ? language : language + "-" + country;
  Preferences* prefs = Preferences::GetInstance();
  // Logging is disabled unless the mode preference is "ovdebug", which writes info-level logs to
  // debug.log in the data folder.
  if (prefs->Get(L"Tovana.Mode") != L"ovdebug") {
    settings->log_severity = LOGSEVERITY_DISABLE;
  } else {
    settings->log_file = WideToUtf8(Preferences::GetDataPath(L"debug.log"));
    settings->log_severity = LOGSEVERITY_INFO;
  }
  // Pages with certificate errors are refused unless the user's settings say
  // otherwise.
  settings->ignore_certificate_errors = prefs->Get(L"Tovana.IgnoreCertificateErrors") == L"1";
  // The cloud origin's pages may use the page bridge too, when one is set.
  const std::string cloud = CloudOrigin();
  if (!cloud.empty()) settings->page_origins.push_back(cloud);
  // The host-control dialogs are injected into whatever page the main frame
  // shows, and media found on any page is posted from its main frame; their
  // messages are the only ones other pages may send (the client lets the
  // media through only as it posted them).
  settings->open_page_messages.push_back("HostControl");
  settings->open_page_messages.push_back("mediastreaming");
  if (browser_background_color_ != 0) settings->background_color = browser_background_color_;
}

void MainContextImpl::PopulateBrowserSettings(CefBrowserSettings* settings) {
  // Always positive: the constructor leaves 30, 60 or a positive switch value.
  settings->windowless_frame_rate = windowless_frame_rate_;
  if (browser_background_color_ != 0) settings->background_color = browser_background_color_;
}

void MainContextImpl::PopulateOsrSettings(OsrRendererSettings* settings) {
  settings->show_update_rect = command_line_->HasSwitch("show-update-rect");
  if (browser_background_color_ != 0) settings->background_color = browser_background_color_;
  settings->shared_texture_enabled = shared_texture_enabled_;
  settings->external_begin_frame_enabled = external_begin_frame_enabled_;
  settings->begin_frame_rate = windowless_frame_rate_;
}

bool MainContextImpl::Initialize(const CefMainArgs& args, const CefSettings& settings, CefRefPtr<CefApp> application) {
  // On failure no manager is created and initialized_ stays false, so Shutdown skips CefShutdown.
  if (!CefInitialize(args, settings, application, nullptr)) return false;
  root_window_manager_.reset(new RootWindowManager(terminate_when_all_windows_closed_));
  initialized_ = true;
  return true;
}

void MainContextImpl::Shutdown() {
  // Windows go before the layer does, since the manager is released ahead of CefShutdown.
  root_window_manager_.reset();
  if (initialized_) CefShutdown();
  shutdown_ = true;
}

}  // namespace client
