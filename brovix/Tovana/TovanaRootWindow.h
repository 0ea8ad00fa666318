#pragma once
// The program's main window: the shell's root window with the product's own
// toolbar of pictures (Main, Back, Forward, Reload, Stop), shown only off the
// product's pages; the debug key Alt+Shift+D (for the whole desktop where it
// can be had); the engines started when its frame is made; the wired
// adapter's arrival opening the main page in wired mode; the system going to
// sleep ending the casting session; and the close sequence that gives the
// debug key back, turns sound capture off and tells the receiver.
#include <memory>
#include <string>
#include <vector>

#include "app/Engines.h"
#include "brovix/Tovana/UsbDeviceWatcher.h"
#include "brovix/browser/root_window_gtk.h"
#include "platform/global_hot_key.h"
#include "platform/sleep_notice.h"

typedef struct _GdkEventKey GdkEventKey;

class TovanaRootWindow : public client::RootWindowGtk, public IUSBEventHandler {
 public:
  // Command of the "Main" button.
  static constexpr int kMainCommand = 204;

  // `sign_in_helpers` makes the session hub's sign-in helpers when this
  // window starts the engines (none without it).
  explicit TovanaRootWindow(app::EngineOptions::SignInHelpers sign_in_helpers = nullptr);

  // For the shell's window manager (the main window's factory), with the
  // given sign-in helpers.
  static CefRefPtr<client::RootWindow> Create(app::EngineOptions::SignInHelpers sign_in_helpers);

  // The frame title: Tovana.AppTitle (none when it names the product), the
  // program's version, and " (Debug)" in debug mode.
  static std::wstring UpdateTitle();

  // Flips Tovana.Mode between "ovdebug" and "0" (saved) and retitles the frame.
  void OnHotKey();

  // IUSBEventHandler: opens the main page in wired mode unless a receiver is
  // connected.
  void OnUSBDeviceArrival() override;

  // The system is about to sleep (true) or woke up (false).
  void OnSleep(bool going_to_sleep);

  // The URL the address field opens for a typed text: the text itself when
  // it looks like an address (and the page is not a video search), else a
  // web search for it.
  static std::string AddressInputUrl(const std::wstring& text, int page_mode, const std::wstring& country);

  // True when the URL is one of the product's own pages (no toolbar there).
  static bool IsProductPage(const std::string& url);

 protected:
  ~TovanaRootWindow() override;

  // client::RootWindowGtk
  void Init(client::RootWindow::Delegate* delegate, const client::RootWindowConfig& config,
            const CefBrowserSettings& settings) override;
  void CreateRootWindow(const CefBrowserSettings& settings, bool initially_hidden) override;
  void CreateBrowserWindow(const std::string& startup_url) override;
  bool OnCommand(int id) override;
  bool OnClose() override;
  void OnAddressInput(std::wstring text) override;
  void OnAddressClick() override;
  void OnAddressKillFocus() override;

  // client::BrowserWindow::Delegate
  void OnSetAddress(const std::string& url) override;
  void OnSetTitle(const std::string& title) override;
  void OnSetLoadingState(bool is_loading, bool can_go_back, bool can_go_forward) override;

  // Shows or hides the toolbar row with its buttons; the browser area takes
  // the room the row leaves.
  void ShowToolbar(bool show);

  GtkWidget* main_button_ = nullptr;
  std::string page_title_;  // the page's last title, kept, never shown
  UsbDeviceWatcher usb_watcher_;

 private:
  void AddToolbarButtons();
  // Starts the engines unless another window did (before the browser: see
  // CreateBrowserWindow); the session hub gets the frame once it exists.
  void StartEngines();
  void CheckForUpdates();
  void LoadMainPage(const std::string& query);
  // Alt+Shift+D for the whole desktop, else (another program or another
  // main window holds it, or the desktop has no such keys) while the frame
  // has the keyboard.
  void RegisterDebugKey();
  void UnregisterDebugKey();
  // The frame's own Alt+Shift+D: true when the event is one.
  bool OnFrameKey(const GdkEventKey* event);

  bool select_all_on_click_ = true;
  bool started_engines_ = false;  // this window started them (its frame feeds capture)
  bool close_sequence_done_ = false;
  platform::GlobalHotKey debug_key_;
  std::vector<unsigned long> debug_shortcut_;  // the frame's handlers while it has the key
  bool debug_shortcut_down_ = false;           // pressed, not yet released
  platform::SleepNotice sleep_notice_;
  const app::EngineOptions::SignInHelpers sign_in_helpers_;
};
