#include "brovix/Tovana/TovanaRootWindow.h"

#include <gdk/gdkx.h>
#include <gtk/gtk.h>

#include <cmath>
#include <cwchar>

#include "app/Engines.h"
#include "brovix/Tovana/AppUtil.h"
#include "brovix/Tovana/TovanaBrowserWindow.h"
#include "brovix/Tovana/UpdateCheck.h"
#include "core/Logger.h"
#include "core/Preferences.h"
#include "core/SharedConstants.h"
#include "core/Sysinfo.h"
#include "core/string_util.h"
#include "receiver/RemoteControlApi.h"
#include "session/DisplayCoreApi.h"

namespace {

// Logical pixels; GTK scales them to the monitor.
constexpr int kButtonWidth = 40;
constexpr int kToolbarHeight = 26;
constexpr int kPictureSize = 18;

constexpr char kDebugMode[] = "ovdebug";

bool StartsWith(const std::string& text, const char* prefix) { return text.rfind(prefix, 0) == 0; }

std::string Setting(const wchar_t* key) { return WideToUtf8(Preferences::GetInstance()->Get(key)); }

// The toolbar's pictures, drawn in the button's text colour so they follow
// the desktop's theme.
enum class Picture { kMain, kBack, kForward, kReload, kStop };

void DrawArrow(cairo_t* cr, double direction) {
  // A shaft and a head pointing left (-1) or right (+1).
  const double c = kPictureSize / 2.0;
  cairo_move_to(cr, c - 6 * direction, c);
  cairo_line_to(cr, c + 6 * direction, c);
  cairo_move_to(cr, c - 1 * direction, c - 5);
  cairo_line_to(cr, c - 6 * direction, c);
  cairo_line_to(cr, c - 1 * direction, c + 5);
  cairo_stroke(cr);
}

gboolean DrawPicture(GtkWidget* area, cairo_t* cr, gpointer data) {
  const auto picture = static_cast<Picture>(GPOINTER_TO_INT(data));
  GdkRGBA colour;
  gtk_style_context_get_color(gtk_widget_get_style_context(area), gtk_widget_get_state_flags(area), &colour);
  gdk_cairo_set_source_rgba(cr, &colour);
  cairo_set_line_width(cr, 2);
  cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
  cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
  const double c = kPictureSize / 2.0;
  switch (picture) {
    case Picture::kMain:  // a house
      cairo_move_to(cr, 2, c);
      cairo_line_to(cr, c, 2);
      cairo_line_to(cr, kPictureSize - 2, c);
      cairo_move_to(cr, 4.5, c - 1);
      cairo_line_to(cr, 4.5, kPictureSize - 2.5);
      cairo_line_to(cr, kPictureSize - 4.5, kPictureSize - 2.5);
      cairo_line_to(cr, kPictureSize - 4.5, c - 1);
      cairo_stroke(cr);
      cairo_rectangle(cr, c - 2, kPictureSize - 7.5, 4, 5);
      cairo_fill(cr);
      break;
    case Picture::kBack:
      DrawArrow(cr, -1);
      break;
    case Picture::kForward:
      DrawArrow(cr, 1);
      break;
    case Picture::kReload:  // an open circle with a head at its end
      cairo_arc(cr, c, c, 6, -M_PI / 3, 1.6 * M_PI);
      cairo_stroke(cr);
      cairo_move_to(cr, c + 6.5, c - 9);
      cairo_line_to(cr, c + 3.4, c - 5.3);
      cairo_line_to(cr, c + 8, c - 3.5);
      cairo_stroke(cr);
      break;
    case Picture::kStop:  // a cross
      cairo_move_to(cr, c - 5, c - 5);
      cairo_line_to(cr, c + 5, c + 5);
      cairo_move_to(cr, c + 5, c - 5);
      cairo_line_to(cr, c - 5, c + 5);
      cairo_stroke(cr);
      break;
  }
  return TRUE;
}

bool IsHostCharacter(wchar_t c) {
  return (c >= L'0' && c <= L'9') || (c >= L'a' && c <= L'z') || c == L'.' || c == L'-';
}
bool IsLabelCharacter(wchar_t c) { return (c >= L'0' && c <= L'9') || (c >= L'a' && c <= L'z'); }

// An optional "http://" or "https://", then lower-case host characters with a
// dot after at least one of them and two letters or digits after the dot;
// anything may follow on the line.
bool LooksLikeAddress(const std::wstring& text) {
  if (text.find(L'\n') != std::wstring::npos) return false;
  auto from = [&](size_t start) {
    size_t end = start;
    while (end < text.size() && IsHostCharacter(text[end])) ++end;
    for (size_t dot = start + 1; dot + 2 < end; ++dot)
      if (text[dot] == L'.' && IsLabelCharacter(text[dot + 1]) && IsLabelCharacter(text[dot + 2])) return true;
    return false;
  };
  for (const wchar_t* scheme : {L"http://", L"https://"})
    if (text.rfind(scheme, 0) == 0 && from(std::wcslen(scheme))) return true;
  return from(0);
}

}  // namespace

TovanaRootWindow::TovanaRootWindow(app::EngineOptions::SignInHelpers sign_in_helpers)
    : sign_in_helpers_(std::move(sign_in_helpers)) {}

TovanaRootWindow::~TovanaRootWindow() { sleep_notice_.Stop(); }

CefRefPtr<client::RootWindow> TovanaRootWindow::Create(app::EngineOptions::SignInHelpers sign_in_helpers) {
  return new TovanaRootWindow(std::move(sign_in_helpers));
}

void TovanaRootWindow::Init(client::RootWindow::Delegate* delegate, const client::RootWindowConfig& config,
                            const CefBrowserSettings& settings) {
  // The main window's browser is always a windowed one, and its frame is
  // shown once the first page has loaded.
  client::RootWindowConfig own = config;
  own.with_osr = false;
  own.initially_hidden = false;
  client::RootWindowGtk::Init(delegate, own, settings);
}

void TovanaRootWindow::CreateBrowserWindow(const std::string& startup_url) {
  // The engines come before the browser: its pages' delegates, made with it,
  // register with the engines that exist then, and would otherwise never hear
  // a receiver found or a connection lost.
  if (with_controls_) StartEngines();
  browser_window_.reset(new TovanaBrowserWindow(this, startup_url));
}

void TovanaRootWindow::CreateRootWindow(const CefBrowserSettings& settings, bool initially_hidden) {
  // The shell builds the frame, its text toolbar and the browser.
  client::RootWindowGtk::CreateRootWindow(settings, initially_hidden);
  if (!window_) return;
  gtk_window_set_title(GTK_WINDOW(window_), WideToUtf8(UpdateTitle()).c_str());
  // A frame of fixed size; the toolbar, when shown, takes its row from the
  // browser area.
  gtk_window_set_resizable(GTK_WINDOW(window_), FALSE);
  if (start_rect_.width > 0 && start_rect_.height > 0) {
    gtk_widget_set_size_request(gtk_widget_get_parent(browser_area_), start_rect_.width, start_rect_.height);
    gtk_window_set_default_size(GTK_WINDOW(window_), start_rect_.width, start_rect_.height);
  }
  if (!with_controls_) return;
  AddToolbarButtons();
  CheckForUpdates();
  // The session hub captures for this frame, the first main window's.
  if (started_engines_) {
    gtk_widget_realize(window_);
    DisplayCoreApi::Init(static_cast<uintptr_t>(GDK_WINDOW_XID(gtk_widget_get_window(window_))));
  }
  Preferences::GetInstance()->mainWindow = window_;
  RegisterDebugKey();
  // The wired adapter; without udev it is found by the main page's own checks.
  if (!usb_watcher_.Register(this)) LOG_WARN("Register ALL USB device event failed");
  // Sleep ends the casting session.
  std::string error;
  if (!sleep_notice_.Start([this](bool going_to_sleep) { OnSleep(going_to_sleep); }, &error))
    LOG_WARN("the casting session will not end when the system sleeps: " << error);
}

void TovanaRootWindow::AddToolbarButtons() {
  // The shell's text buttons and address field give way to the product's
  // picture buttons; its back, forward, reload and stop fields then name
  // these, so the loading state reaches them.
  GList* children = gtk_container_get_children(GTK_CONTAINER(toolbar_));
  for (GList* l = children; l; l = l->next) gtk_widget_hide(GTK_WIDGET(l->data));
  g_list_free(children);
  const struct {
    const wchar_t* label;
    const char* name;
    int id;
    Picture picture;
    GtkWidget** field;
  } buttons[] = {
      {kToolbarLabels[0], "main", kMainCommand, Picture::kMain, &main_button_},
      {kToolbarLabels[1], "back", client::IDC_NAV_BACK, Picture::kBack, &back_button_},
      {kToolbarLabels[2], "forward", client::IDC_NAV_FORWARD, Picture::kForward, &forward_button_},
      {kToolbarLabels[3], "reload", client::IDC_NAV_RELOAD, Picture::kReload, &reload_button_},
      {kToolbarLabels[4], "stop", client::IDC_NAV_STOP, Picture::kStop, &stop_button_},
  };
  int position = 0;
  for (const auto& b : buttons) {
    GtkWidget* button = gtk_button_new();
    gtk_widget_set_name(button, b.name);
    gtk_widget_set_tooltip_text(button, WideToUtf8(b.label).c_str());
    gtk_button_set_relief(GTK_BUTTON(button), GTK_RELIEF_NONE);
    g_object_set_data(G_OBJECT(button), "command-id", GINT_TO_POINTER(b.id));
    gtk_widget_set_size_request(button, kButtonWidth, kToolbarHeight);
    GtkWidget* picture = gtk_drawing_area_new();
    gtk_widget_set_size_request(picture, kPictureSize, kPictureSize);
    g_signal_connect(picture, "draw", G_CALLBACK(DrawPicture), GINT_TO_POINTER(static_cast<int>(b.picture)));
    gtk_container_add(GTK_CONTAINER(button), picture);
    g_signal_connect(button, "clicked", G_CALLBACK(+[](GtkWidget* w, TovanaRootWindow* self) {
                       CefRefPtr<TovanaRootWindow> keep(self);
                       self->OnCommand(GPOINTER_TO_INT(g_object_get_data(G_OBJECT(w), "command-id")));
                     }),
                     this);
    gtk_box_pack_start(GTK_BOX(toolbar_), button, FALSE, FALSE, 0);
    gtk_box_reorder_child(GTK_BOX(toolbar_), button, position++);
    gtk_widget_show(picture);
    *b.field = button;
  }
  // Hidden until a page other than the product's own is shown.
  ShowToolbar(false);
}

void TovanaRootWindow::ShowToolbar(bool show) {
  if (!toolbar_) return;
  for (GtkWidget* button : {main_button_, back_button_, forward_button_, reload_button_, stop_button_})
    if (button) gtk_widget_set_visible(button, show);
  gtk_widget_set_visible(toolbar_, show);
}

void TovanaRootWindow::StartEngines() {
  // The first main window starts the engines; they stop after the main loop
  // has ended (the entry does that), never when a window closes.
  app::EngineOptions options;
  options.signInHelpers = sign_in_helpers_;
  if (!app::StartEngines(options)) return;
  started_engines_ = true;
  RemoteControlApi::Start(Preferences::GetInstance()->Get(L"Tovana.UID"), true);
}

void TovanaRootWindow::CheckForUpdates() {
  if (!FuncSwitch::IsEnabled(L"FUNC.UPDATE")) return;
  tovana::StartUpdateCheck(window_);
}

std::wstring TovanaRootWindow::UpdateTitle() {
  std::wstring title = Preferences::GetInstance()->Get(L"Tovana.AppTitle");
  if (title.find(L"Tovana") != std::wstring::npos) title.clear();
  title += L" " + SysInfo::GetFileVersionW();
  if (Setting(L"Tovana.Mode") == kDebugMode) title += L" (Debug)";
  return title;
}

void TovanaRootWindow::OnHotKey() {
  const bool debug = Setting(L"Tovana.Mode") == kDebugMode;
  Preferences::GetInstance()->SetUtf8(true, L"Tovana.Mode", debug ? "0" : kDebugMode);
  client::RootWindowGtk::OnSetTitle(WideToUtf8(UpdateTitle()));
}

void TovanaRootWindow::RegisterDebugKey() {
  using platform::GlobalHotKey;
  const GlobalHotKey::Outcome outcome =
      debug_key_.Register(GlobalHotKey::kAlt | GlobalHotKey::kShift, 'D', [this] { OnHotKey(); });
  switch (outcome) {
    case GlobalHotKey::Outcome::kRegistered:
      return;
    case GlobalHotKey::Outcome::kTaken:
      LOG_WARN("Alt+Shift+D is held by another program: it works only while the main window has the keyboard");
      break;
    case GlobalHotKey::Outcome::kHeldHere:
      // A second main window (New Window): the first keeps the key, and a
      // press reaches this frame only once that grab has gone.
      LOG_INFO(
          "Alt+Shift+D is held by another main window of this program: it works wherever the keyboard is "
          "while that window is open, and after that only while this window has the keyboard");
      break;
    case GlobalHotKey::Outcome::kNoSuchKey:
      LOG_WARN("the keyboard has no D key for Alt+Shift+D: it works only while the main window has the keyboard");
      break;
    case GlobalHotKey::Outcome::kUnsupported:
      LOG_INFO("no keys for the whole desktop here: Alt+Shift+D works while the main window has the keyboard");
      break;
  }
  // Ahead of the page: the frame sees its keys before the focused widget.
  auto on_key =
      +[](GtkWidget*, GdkEventKey* event, TovanaRootWindow* self) -> gboolean { return self->OnFrameKey(event); };
  // A release lost to another window would leave the key down for good.
  auto on_focus_out = +[](GtkWidget*, GdkEvent*, TovanaRootWindow* self) -> gboolean {
    self->debug_shortcut_down_ = false;
    return FALSE;
  };
  debug_shortcut_ = {g_signal_connect(window_, "key-press-event", G_CALLBACK(on_key), this),
                     g_signal_connect(window_, "key-release-event", G_CALLBACK(on_key), this),
                     g_signal_connect(window_, "focus-out-event", G_CALLBACK(on_focus_out), this)};
}

void TovanaRootWindow::UnregisterDebugKey() {
  debug_key_.Unregister();
  if (window_)
    for (unsigned long handler : debug_shortcut_) g_signal_handler_disconnect(window_, handler);
  debug_shortcut_.clear();
}

bool TovanaRootWindow::OnFrameKey(const GdkEventKey* event) {
  if (gdk_keyval_to_lower(event->keyval) != GDK_KEY_d) return false;
  if (event->type == GDK_KEY_RELEASE) {
    debug_shortcut_down_ = false;
    return false;
  }
  if ((event->state & gtk_accelerator_get_default_mod_mask()) != (GDK_MOD1_MASK | GDK_SHIFT_MASK)) return false;
  // The keyboard's auto-repeat presses the held key again without a release.
  const bool repeat = debug_shortcut_down_;
  debug_shortcut_down_ = true;
  if (!repeat) OnHotKey();
  return true;
}

bool TovanaRootWindow::OnCommand(int id) {
  CefRefPtr<CefBrowser> browser = GetBrowser();
  if (browser && id == kMainCommand) {
    browser->GetMainFrame()->LoadURL(kMainPageUrl);
    return true;
  }
  return client::RootWindowGtk::OnCommand(id);
}

bool TovanaRootWindow::OnClose() {
  // From now on engine events reach no page.
  tovana::SetMainWindowClosing();
  // The browser closes first; its going closes the frame again.
  if (client::RootWindowGtk::OnClose()) return true;
  if (close_sequence_done_) return false;
  close_sequence_done_ = true;
  LOG_INFO("main window closing: debug key off, sound capture off, the receiver told");
  UnregisterDebugKey();
  // The session goes on without this window; its sound does not.
  if (SysInfo::GetWindowsVersion() > kWindowsXP) DisplayCoreApi::SetAudioEnabled(false);
  // Sent only while a receiver is connected and this sender is host.
  RemoteControlApi::SendControlCode(100);
  return false;
}

void TovanaRootWindow::OnSleep(bool going_to_sleep) {
  if (!going_to_sleep) return;
  LOG_INFO("the system goes to sleep: the casting session ends");
  DisplayCoreApi::Disconnect();
}

void TovanaRootWindow::OnUSBDeviceArrival() {
  if (RemoteControlApi::IsConnected()) return;
  LoadMainPage("?action=wire");
}

void TovanaRootWindow::LoadMainPage(const std::string& query) {
  if (CefRefPtr<CefBrowser> browser = GetBrowser()) browser->GetMainFrame()->LoadURL(kMainPageUrl + query);
}

bool TovanaRootWindow::IsProductPage(const std::string& url) {
  // A window with nothing loaded yet has nowhere to go either.
  return url.empty() || url == "about:blank" || StartsWith(url, "http://tests/") || StartsWith(url, "tovana://");
}

void TovanaRootWindow::OnSetAddress(const std::string& url) {
  ShowToolbar(!IsProductPage(url));
  client::RootWindowGtk::OnSetAddress(g_pageMode == 1 && StartsWith(url, "http://tests/") ? url : std::string());
}

void TovanaRootWindow::OnSetTitle(const std::string& title) { page_title_ = title; }

void TovanaRootWindow::OnSetLoadingState(bool is_loading, bool can_go_back, bool can_go_forward) {
  client::RootWindowGtk::OnSetLoadingState(is_loading, can_go_back, can_go_forward);
  if (!with_controls_ || !edit_) return;
  const int mode = g_pageMode;
  gtk_widget_set_sensitive(edit_, mode == 1 || mode == 2);
  if (mode == 6 || mode == 10 || mode == 14) {
    // The receiver's setup pages lead nowhere else.
    for (GtkWidget* control : {back_button_, forward_button_, reload_button_, stop_button_, edit_})
      gtk_widget_set_sensitive(control, FALSE);
    return;
  }
  gtk_widget_set_sensitive(back_button_, can_go_back);
  gtk_widget_set_sensitive(forward_button_, can_go_forward);
  gtk_widget_set_sensitive(reload_button_, !is_loading);
  gtk_widget_set_sensitive(stop_button_, is_loading);
  gtk_widget_set_sensitive(edit_, TRUE);
}

std::string TovanaRootWindow::AddressInputUrl(const std::wstring& text, int page_mode, const std::wstring& country) {
  if (page_mode != 2 && LooksLikeAddress(text)) return WideToUtf8(text);
  const bool video = page_mode == 2;
  std::string search;
  if (country != L"CN")
    search = video ? "https://www.google.com/search?tbm=vid&q=" : "https://www.google.com/m?q=";
  else
    search = video ? "https://v.baidu.com/v?word=" : "https://www.baidu.com/s?wd=";
  return search + WideToUtf8(text);
}

void TovanaRootWindow::OnAddressInput(std::wstring text) {
  if (CefRefPtr<CefBrowser> browser = GetBrowser())
    browser->GetMainFrame()->LoadURL(AddressInputUrl(text, g_pageMode, SysInfo::GetCountryCode()));
}

void TovanaRootWindow::OnAddressClick() {
  if (select_all_on_click_ && edit_) gtk_editable_select_region(GTK_EDITABLE(edit_), 0, -1);
  select_all_on_click_ = false;
}

void TovanaRootWindow::OnAddressKillFocus() { select_all_on_click_ = true; }
