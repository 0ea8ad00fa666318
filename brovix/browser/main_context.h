#pragma once
// What the whole shell needs to know about this run: the start page, the
// rendering choices and colours, the paths, and the CEF settings.
#include <string>

#include "cef/cef_app.h"
#include "cef/cef_browser.h"

namespace client {

class RootWindowManager;

struct OsrRendererSettings {
  bool show_update_rect = false;
  unsigned background_color = 0;
  bool shared_texture_enabled = false;
  bool external_begin_frame_enabled = false;
  int begin_frame_rate = 0;
};

class MainContext {
 public:
  // The process's one main context, null when there is none.
  static MainContext* Get();

  virtual std::string GetConsoleLogPath() = 0;
  virtual std::string GetDownloadPath(const std::string& file_name) = 0;
  virtual std::string GetAppWorkingDirectory() = 0;
  virtual std::string GetMainURL() = 0;
  virtual unsigned GetBackgroundColor() = 0;
  virtual bool UseViews() = 0;
  virtual bool UseWindowlessRendering() = 0;
  virtual bool TouchEventsEnabled() = 0;
  virtual void PopulateSettings(CefSettings* settings) = 0;
  virtual void PopulateBrowserSettings(CefBrowserSettings* settings) = 0;
  virtual void PopulateOsrSettings(OsrRendererSettings* settings) = 0;
  // Null before initialisation and after shutdown.
  virtual RootWindowManager* GetRootWindowManager() = 0;

 protected:
  MainContext();
  virtual ~MainContext();
  MainContext(const MainContext&) = delete;
  MainContext& operator=(const MainContext&) = delete;
};

}  // namespace client
