#pragma once
// The shell's root window on GTK: a top-level frame with, when asked for, a
// toolbar of four navigation buttons and an address field, and below it the
// browser area holding one browser window. It is also the base of the
// product's main window, which replaces window building, layout, commands,
// closing and the event hooks (the virtual operations after the RootWindow
// ones) and reads the fields directly.
#include <glib.h>

#include <memory>
#include <string>
#include <vector>

#include "brovix/browser/browser_window.h"
#include "brovix/browser/root_window.h"

typedef struct _GdkEventButton GdkEventButton;
typedef struct _GdkEventFocus GdkEventFocus;
typedef struct _GdkEventWindowState GdkEventWindowState;
typedef struct _GdkEventAny GdkEventAny;
typedef struct _GdkScreen GdkScreen;
typedef struct _GParamSpec GParamSpec;
typedef struct _cairo_region cairo_region_t;

namespace client {

// Command ids of the toolbar and the program's menu and shortcuts.
enum RootWindowCommand {
  IDM_ABOUT = 104,
  IDM_EXIT = 105,
  IDC_NAV_BACK = 200,
  IDC_NAV_FORWARD = 201,
  IDC_NAV_RELOAD = 202,
  IDC_NAV_STOP = 203,
  ID_FIND = 32501,
  ID_TESTS_FIRST = 32700,
  ID_TESTS_LAST = 32717,
};

class RootWindowGtk : public RootWindow, public BrowserWindow::Delegate {
 public:
  RootWindowGtk();

  // The script that makes the main page lay itself out again after a
  // display or scale change.
  static const char kResetWindowScript[];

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
  void SetDeviceScaleFactor(float device_scale_factor) override;
  float GetDeviceScaleFactor() const override;
  CefRefPtr<CefBrowser> GetBrowser() const override;
  GtkWidget* GetWindowHandle() const override { return window_; }
  bool WithWindowlessRendering() const override { return with_osr_; }
  bool WithExtension() const override { return with_extension_; }

 protected:
  ~RootWindowGtk() override;

  // Builds the frame and creates (or, for a popup, places) the browser.
  virtual void CreateRootWindow(const CefBrowserSettings& settings, bool initially_hidden);
  virtual void CreateBrowserWindow(const std::string& startup_url);
  // Layout after a size or state change; a minimised frame hides its browser.
  virtual void OnSize(bool minimized);
  // True when the command was taken.
  virtual bool OnCommand(int id);
  // True keeps the frame open (its browser is asked to close first).
  virtual bool OnClose();
  // Enter in the address field with its text (at most 255 characters).
  virtual void OnAddressInput(std::wstring text);
  virtual void OnAddressClick() {}
  virtual void OnAddressKillFocus() {}

  // The toolbar build, run by CreateRootWindow into `box` (subclasses that
  // build their own frame call it too).
  void OnCreate(GtkWidget* box);
  void OnFind();
  void OnFindNext();
  void OnFindClosed();
  void OnAbout();
  void OnDisplayChanged();
  void OnScaleChanged();
  void SendResetScript();
  void OnDestroyed();
  void NotifyDestroyedIfDone();
  // The toolbar's height in logical pixels, 0 without one.
  int ToolbarHeight() const;

  // BrowserWindow::Delegate
  void OnBrowserCreated(CefRefPtr<CefBrowser> browser) override;
  void OnBrowserWindowDestroyed() override;
  void OnSetAddress(const std::string& url) override;
  void OnSetTitle(const std::string& title) override;
  void OnSetFullscreen(bool fullscreen) override;
  void OnAutoResize(const CefSize& new_size) override;
  void OnSetLoadingState(bool is_loading, bool can_go_back, bool can_go_forward) override;
  void OnSetDraggableRegions(const std::vector<CefDraggableRegion>& regions) override;

  bool with_controls_ = false;
  bool always_on_top_ = false;
  bool with_osr_ = false;
  // The windowed browser window of the configuration, if it names one.
  std::function<BrowserWindow*(BrowserWindow::Delegate*, const std::string&)> browser_window_factory_;
  bool with_extension_ = false;
  bool is_popup_ = false;
  CefRect start_rect_;
  std::unique_ptr<BrowserWindow> browser_window_;
  CefBrowserSettings browser_settings_;
  bool initialized_ = false;

  GtkWidget* window_ = nullptr;        // the frame
  GtkWidget* browser_area_ = nullptr;  // holds the browser's widget
  cairo_region_t* draggable_region_ = nullptr;
  GtkWidget* toolbar_ = nullptr;
  GtkWidget* back_button_ = nullptr;
  GtkWidget* forward_button_ = nullptr;
  GtkWidget* reload_button_ = nullptr;
  GtkWidget* stop_button_ = nullptr;
  GtkWidget* extra_button_ = nullptr;  // the product's own (never made here)
  GtkWidget* edit_ = nullptr;          // the address field

  GtkWidget* find_dialog_ = nullptr;
  GtkWidget* find_entry_ = nullptr;
  GtkWidget* find_match_case_ = nullptr;
  GtkWidget* find_down_ = nullptr;
  std::string find_what_last_;
  bool find_next_ = false;
  bool find_match_case_last_ = false;

  bool window_destroyed_ = false;
  bool browser_destroyed_ = false;

 private:
  static gboolean OnDeleteEvent(GtkWidget* widget, GdkEventAny* event, RootWindowGtk* self);
  static void OnDestroySignal(GtkWidget* widget, RootWindowGtk* self);
  static gboolean OnWindowState(GtkWidget* widget, GdkEventWindowState* event, RootWindowGtk* self);
  static gboolean OnFocusIn(GtkWidget* widget, GdkEventFocus* event, RootWindowGtk* self);
  static void OnScaleFactorNotify(GtkWidget* widget, GParamSpec* pspec, RootWindowGtk* self);
  static void OnMonitorsChanged(GdkScreen* screen, RootWindowGtk* self);
  static void OnButtonClicked(GtkWidget* button, RootWindowGtk* self);
  static void OnAddressActivate(GtkWidget* entry, RootWindowGtk* self);
  static gboolean OnAddressButtonPress(GtkWidget* entry, GdkEventButton* event, RootWindowGtk* self);
  static gboolean OnAddressFocusOut(GtkWidget* entry, GdkEventFocus* event, RootWindowGtk* self);
  static gboolean OnBrowserButtonPress(GtkWidget* view, GdkEventButton* event, RootWindowGtk* self);
  static void OnFindResponse(GtkWidget* dialog, int response, RootWindowGtk* self);
  static void OnFindDestroy(GtkWidget* dialog, RootWindowGtk* self);

  void SetDraggableHandler(bool on);

  GdkScreen* screen_ = nullptr;  // whose monitors-changed we hear
  unsigned long monitors_changed_id_ = 0;
  GtkWidget* drag_view_ = nullptr;  // the browser widget the drag handler is on
  unsigned long drag_handler_id_ = 0;
  bool draggable_handler_wanted_ = false;  // the page has draggable areas
  bool destroy_notified_ = false;
};

}  // namespace client
