#pragma once
// The content of one Views top-level window, on GTK widgets: the browser
// view, and for windows with controls a menu bar, a toolbar (Back, Forward,
// Reload, Stop, the address field and the menu button) and the colour
// style. Its keys, focus and menu rules are ViewsWindowKeys and
// ViewsMenuBar's; this class puts them on screen. Main thread only.
#include <memory>
#include <string>

#include "brovix/browser/image_cache.h"
#include "brovix/browser/views_menu_bar.h"
#include "brovix/browser/views_window_rules.h"
#include "cef/cef_browser.h"
#include "cef/cef_image.h"
#include "cef/cef_request_context.h"

typedef struct _GtkWidget GtkWidget;

namespace client {

class ViewsWindow : public CefBaseRefCounted, public ViewsMenuBar::Delegate {
 public:
  // What the window asks of its owner (the Views root window).
  class Delegate {
   public:
    virtual bool HasControls() = 0;
    virtual bool HasExtension() = 0;
    virtual bool StartsHidden() = 0;
    virtual CefRect GetInitialBounds() = 0;
    virtual CefRefPtr<ImageCache> GetImageCache() = 0;
    virtual void NotifyWindowCreated(CefRefPtr<ViewsWindow> window) = 0;
    virtual void NotifyWindowDestroyed(CefRefPtr<ViewsWindow> window) = 0;
    virtual void NotifyWindowActivated(CefRefPtr<ViewsWindow> window) = 0;
    virtual void OnTestCommand(int command_id) = 0;
    virtual void OnExitCommand() = 0;

   protected:
    virtual ~Delegate() = default;
  };

  // A window whose browser is made for `client` in its browser view.
  static CefRefPtr<ViewsWindow> Create(Delegate* delegate, CefRefPtr<CefClient> client, const std::string& url,
                                       const CefBrowserSettings& settings,
                                       CefRefPtr<CefRequestContext> request_context);
  // A window for a browser made elsewhere (a popup's, in the hidden popup
  // parent), which moves into its browser view.
  static CefRefPtr<ViewsWindow> CreateForBrowser(Delegate* delegate, CefRefPtr<CefBrowser> browser);

  // Each does nothing once the window is gone.
  void Show();
  void Hide();
  void Minimize();
  void Maximize();
  void SetBounds(const CefRect& bounds);
  // The browser view's size, the window fitted around it, then placed at
  // `position` when there is one.
  void SetBrowserSize(const CefSize& size, bool has_position, const CefPoint& position);
  // Asks the browser to close; its going closes the window.
  void Close(bool force);
  void SetAddress(const std::string& url);
  void SetTitle(const std::string& title);
  void SetFavicon(CefRefPtr<CefImage> image);
  void SetFullscreen(bool fullscreen);
  void SetAlwaysOnTop(bool on_top);
  void SetLoadingState(bool is_loading, bool can_go_back, bool can_go_forward);
  void TakeFocus(bool next);
  // A page's context menu of this window's browser takes the colour style
  // (none without one).
  void OnBeforeContextMenu(CefRefPtr<CefMenuModel> model);
  // Drops the owner (it is going) and destroys the window.
  void DetachAndDestroy();

  // The top level, null before it is built and after it is gone.
  GtkWidget* GetWindow() const { return window_; }
  CefRefPtr<CefBrowser> GetBrowser() const { return browser_; }

  // ViewsMenuBar::Delegate
  void ExecuteMenuBarCommand(CefRefPtr<CefMenuModel> model, int command_id, int event_flags) override;

 private:
  struct Widgets;
  class MenuBarPanel;

  explicit ViewsWindow(Delegate* delegate);
  ~ViewsWindow() override;

  void OnWindowCreated();
  void BuildControls();
  void AddBrowseButtons(GtkWidget* toolbar);
  void AddAddressBar(GtkWidget* toolbar);
  void AddMenuButton(GtkWidget* toolbar);
  void SetMinimumSize();
  void TakeBrowser(CefRefPtr<CefBrowser> browser);
  void ExecuteCommand(int command_id);
  void SetMenuFocusable(bool focusable);
  void ShowMenuButtonMenu();
  bool OnKey(const ViewsKeyEvent& key);
  void OnFocusChanged(GtkWidget* widget);
  void OnBrowserViewGone();
  void OnWindowDestroyed();

  Delegate* delegate_;
  CefRefPtr<ViewsWindow> self_;  // while the window exists
  const bool frameless_switch_;
  bool with_controls_ = false;
  bool with_extension_ = false;
  CefRefPtr<CefBrowser> browser_;
  CefRefPtr<CefMenuModel> menu_button_model_;
  CefRefPtr<ViewsMenuBar> menu_bar_;  // null with "hide-top-menu"
  std::unique_ptr<ViewsWindowKeys> keys_;
  ViewsColors colors_;
  bool styled_ = false;
  GtkWidget* window_ = nullptr;
  std::unique_ptr<Widgets> widgets_;
};

}  // namespace client
