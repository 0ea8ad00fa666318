/*
 * Implements three roles at once: RootWindow toward the manager, ClientHandler::Delegate for the
 * browser's events, and ViewsWindow::Delegate for the Views frame. While the frame is built, it
 * reads its settings back through the HasControls, HasExtension, StartsHidden, GetInitialBounds
 * and GetImageCache methods. It has no windowless rendering and no device scale, so those members
 * are fixed stubs. The object is reference counted and has a private destructor.
 */
#pragma once
// The shell's root window in its Views form: the same role towards the root
// window manager as the GTK root window, with its top level, toolbar, menus
// and browser held by one ViewsWindow. Made for the shell's secondary
// windows when the program runs with "use-views"; never the main window.
#include <functional>
#include <string>
#include <vector>

#include "brovix/browser/client_handler_std.h"
#include "brovix/browser/root_window.h"
#include "brovix/browser/views_window.h"
#include "brovix/browser/views_window_rules.h"

namespace client {

class RootWindowViews : public RootWindow, public ClientHandler::Delegate, public ViewsWindow::Delegate {
 public:
  RootWindowViews();

  // RootWindow
  void Init(RootWindow::Delegate* delegate, const RootWindowConfig& config,
            const CefBrowserSettings& settings) override;
  void InitAsPopup(RootWindow::Delegate* delegate, bool with_controls, bool with_osr,
                   const CefPopupFeatures& popup_features, CefWindowInfo& window_info, CefRefPtr<CefClient>& client,
                   CefBrowserSettings& settings) override;
  void Show(ShowMode mode) override;
  void Hide() override;
  void SetBounds(int x, int y, int width, int height) override;
  void Close(bool force) override;
  void SetDeviceScaleFactor(float) override {}
  float GetDeviceScaleFactor() const override { return 0.0f; }
  CefRefPtr<CefBrowser> GetBrowser() const override { return browser_; }
  GtkWidget* GetWindowHandle() const override;
  bool WithWindowlessRendering() const override { return false; }
  bool WithExtension() const override { return with_extension_; }

  // The Views window, null before it exists and after it is gone.
  CefRefPtr<ViewsWindow> views_window() const { return views_window_; }

  // ClientHandler::Delegate
  void OnBrowserCreated(CefRefPtr<CefBrowser> browser) override;
  // Closing needs no work here; only OnBrowserClosed acts.
  void OnBrowserClosing(CefRefPtr<CefBrowser>) override {}
  void OnBrowserClosed(CefRefPtr<CefBrowser> browser) override;
  void OnSetAddress(const std::string& url) override;
  void OnSetTitle(const std::string& title) override;
  void OnSetFavicon(CefRefPtr<CefImage> image) override;
  void OnSetFullscreen(bool fullscreen) override;
  void OnAutoResize(const CefSize& new_size) override;
  void OnSetLoadingState(bool is_loading, bool can_go_back, bool can_go_forward) override;
  void OnSetDraggableRegions(const std::vector<CefDraggableRegion>&) override {}
  void OnTakeFocus(bool next) override;
  void OnBeforeContextMenu(CefRefPtr<CefMenuModel> model) override;

  // ViewsWindow::Delegate
  bool HasControls() override { return with_controls_; }
  // The ViewsWindow reads these while it builds itself, so Init or InitAsPopup must set them
  // before the window is created.
  bool HasExtension() override { return with_extension_; }
  bool StartsHidden() override { return initially_hidden_; }
  CefRect GetInitialBounds() override { return initial_bounds_; }
  CefRefPtr<ImageCache> GetImageCache() override { return image_cache_; }
  void NotifyWindowCreated(CefRefPtr<ViewsWindow> window) override;
  void NotifyWindowDestroyed(CefRefPtr<ViewsWindow> window) override;
  void NotifyWindowActivated(CefRefPtr<ViewsWindow> window) override;
  void OnTestCommand(int command_id) override;
  void OnExitCommand() override;

 private:
  // Private, so the object ends only when its last CefRefPtr goes; methods that may lose other
  // references therefore hold one of their own.
  ~RootWindowViews() override;
  void CreateViewsWindow(const CefBrowserSettings& settings);
  void ReportDestroyed();

  bool with_controls_ = false;
  bool always_on_top_ = false;
  bool with_extension_ = false;
  bool initially_hidden_ = false;
  bool is_popup_ = false;
  // Turns auto-resize sizes into window positions and gives Init its first bounds.
  ViewsResizePlacement placement_;
  // Set from placement_ in Init, or from the popup features in InitAsPopup.
  CefRect initial_bounds_;
  // Runs once the window reports destroyed; popups leave it unset.
  std::function<void()> close_callback_;
  // Empty for popups, whose browser exists before the Views window.
  std::string start_url_;
  // Null after the browser has closed, which also stops CreateViewsWindow.
  CefRefPtr<ClientHandlerStd> client_handler_;
  CefRefPtr<CefBrowser> browser_;
  CefRefPtr<ViewsWindow> views_window_;
  // Taken from the delegate; when it is null, no icons are loaded and no favicon is reset.
  CefRefPtr<ImageCache> image_cache_;
  // Gathers the browser's and the window's destruction and says when to report.
  ViewsRootWindowLife life_;
};

}  // namespace client
