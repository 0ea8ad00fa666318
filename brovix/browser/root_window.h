#pragma once
// A root window: one top-level window of the program with one browser in it,
// the record that describes a window to be made, and the interface through
// which a window reports to its owner (the root window manager).
#include <functional>
#include <string>

#include "brovix/browser/browser_window.h"
#include "brovix/browser/geometry_util.h"
#include "cef/cef_browser.h"
#include "cef/cef_popup.h"
#include "cef/cef_ref.h"
#include "cef/cef_request_context.h"

typedef struct _GtkWidget GtkWidget;

namespace client {

class ImageCache;

struct RootWindowConfig {
  // The url is the main context's start page (empty without a main context).
  RootWindowConfig();

  bool always_on_top = false;
  bool with_controls = true;
  bool with_osr = false;
  bool with_extension = false;
  bool initially_hidden = false;
  // The browser area in screen pixels; empty: where and as large as the
  // desktop places a new window.
  CefRect bounds;
  CefRect source_bounds;
  std::function<void()> close_callback;
  std::string url;
  // Makes the windowed browser window (the application host's, with its own
  // client); empty: the shell's.
  std::function<BrowserWindow*(BrowserWindow::Delegate* delegate, const std::string& startup_url)> browser_window;
};

// The place and size a page asked for its popup, where it set them.
void ApplyPopupFeatures(const CefPopupFeatures& popup_features, CefRect* rect);

class RootWindow : public CefBaseRefCounted {
 public:
  // Implemented by the manager; called on the main thread.
  class Delegate {
   public:
    virtual CefRefPtr<CefRequestContext> GetRequestContext(RootWindow* root_window) = 0;
    virtual CefRefPtr<ImageCache> GetImageCache() = 0;
    virtual void OnTest(RootWindow* root_window, int test_id) = 0;
    virtual void OnExit(RootWindow* root_window) = 0;
    // Told once, after both the window and its browser are gone.
    virtual void OnRootWindowDestroyed(RootWindow* root_window) = 0;
    virtual void OnRootWindowActivated(RootWindow* root_window) = 0;
    virtual void OnBrowserCreated(RootWindow* root_window, CefRefPtr<CefBrowser> browser) = 0;

   protected:
    virtual ~Delegate() = default;
  };

  enum ShowMode { ShowNormal, ShowMinimized, ShowMaximized, ShowNoActivate };

  // A new shell window: the Views variant with `use_views`, else the GTK one.
  static CefRefPtr<RootWindow> Create(bool use_views);
  // The window of the browser with that id, from the main context's manager.
  static CefRefPtr<RootWindow> GetForBrowser(int browser_id);

  virtual void Init(Delegate* delegate, const RootWindowConfig& config, const CefBrowserSettings& settings) = 0;
  // For a browser the page opened: fills what the browser layer needs to
  // create it; the frame is built once the browser exists.
  virtual void InitAsPopup(Delegate* delegate, bool with_controls, bool with_osr,
                           const CefPopupFeatures& popup_features, CefWindowInfo& window_info,
                           CefRefPtr<CefClient>& client, CefBrowserSettings& settings) = 0;
  virtual void Show(ShowMode mode) = 0;
  virtual void Hide() = 0;
  virtual void SetBounds(int x, int y, int width, int height) = 0;
  virtual void Close(bool force) = 0;
  virtual void SetDeviceScaleFactor(float device_scale_factor) = 0;
  virtual float GetDeviceScaleFactor() const = 0;
  virtual CefRefPtr<CefBrowser> GetBrowser() const = 0;
  virtual GtkWidget* GetWindowHandle() const = 0;
  virtual bool WithWindowlessRendering() const = 0;
  virtual bool WithExtension() const = 0;

 protected:
  RootWindow() = default;
  ~RootWindow() override = default;

  Delegate* delegate_ = nullptr;
};

}  // namespace client
