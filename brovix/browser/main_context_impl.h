/*
 * Declares the shell's concrete context. The url, the colours and the rendering and frame-rate
 * choices are fixed in the constructor and only read afterwards; Initialize and Shutdown bracket
 * the layer's lifetime.
 */
#pragma once
#include <memory>

#include "brovix/browser/main_context.h"
#include "cef/cef_command_line.h"

namespace client {

class MainContextImpl : public MainContext {
 public:
  MainContextImpl(CefRefPtr<CefCommandLine> command_line, bool terminate_when_all_windows_closed);
  ~MainContextImpl() override;

  std::string GetConsoleLogPath() override;
  std::string GetDownloadPath(const std::string& file_name) override;
  std::string GetAppWorkingDirectory() override;
  std::string GetMainURL() override { return main_url_; }
  unsigned GetBackgroundColor() override { return background_color_; }
  bool UseViews() override { return use_views_; }
  bool UseWindowlessRendering() override { return use_windowless_rendering_; }
  bool TouchEventsEnabled() override;
  void PopulateSettings(CefSettings* settings) override;
  void PopulateBrowserSettings(CefBrowserSettings* settings) override;
  void PopulateOsrSettings(OsrRendererSettings* settings) override;
  RootWindowManager* GetRootWindowManager() override { return root_window_manager_.get(); }

  bool Initialize(const CefMainArgs& args, const CefSettings& settings, CefRefPtr<CefApp> application);
  void Shutdown();

  bool terminate_when_all_windows_closed() const { return terminate_when_all_windows_closed_; }
  int windowless_frame_rate() const { return windowless_frame_rate_; }
  unsigned browser_background_color() const { return browser_background_color_; }

 private:
  CefRefPtr<CefCommandLine> command_line_;
  const bool terminate_when_all_windows_closed_;
  bool initialized_ = false;
  bool shutdown_ = false;
  std::string main_url_;
  unsigned background_color_ = 0;
  // The colour handed to the layer. It stays 0 with transparent painting, and the Populate methods
  // skip it then.
  unsigned browser_background_color_ = 0;
  bool use_windowless_rendering_ = false;
  // Positive after construction: 30, 60, or a positive switch value.
  int windowless_frame_rate_ = 0;
  bool use_views_ = false;
  bool shared_texture_enabled_ = false;
  bool external_begin_frame_enabled_ = false;
  // Owned here; created by a successful Initialize, released by Shutdown or the destructor, and
  // null otherwise.
  std::unique_ptr<RootWindowManager> root_window_manager_;
};

}  // namespace client
