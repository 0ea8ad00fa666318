/*
 * Implements the Views form of a root window. Init or InitAsPopup stores the configuration and
 * creates a ClientHandlerStd, whose browser events come back through the ClientHandler::Delegate
 * methods. The ViewsWindow reports its own creation, activation, destruction and menu commands
 * through the ViewsWindow::Delegate methods. Normal windows build the ViewsWindow on the main
 * thread after the icons load, while popups build it around their browser once that browser
 * exists. Public operations and calls toward the manager move to the main thread, holding a
 * reference so the object outlives the posted task, and the manager hears of destruction only when
 * life_ says so.
 */
#include "brovix/browser/root_window_views.h"

#include "brovix/browser/main_message_loop.h"
#include "brovix/browser/temp_window_gtk.h"

namespace client {
namespace {

// True when the caller is on the main thread; else `task` is posted there.
bool OnMainThreadOrPost(std::function<void()> task) {
  // Without a main loop there is nowhere to post, so the caller runs the work itself; otherwise
  // the task is posted, and false tells the caller to skip its own copy.
  MainMessageLoop* loop = MainMessageLoop::Get();
  if (!loop || loop->RunsTasksOnCurrentThread()) return true;
  loop->PostClosure(std::move(task));
  return false;
}

}  // namespace

// Runs the enclosing operation again on the main thread with the window
// kept alive, when called elsewhere.
#define VIEWS_ON_MAIN_THREAD(call)                        \
  {                                                       \
    CefRefPtr<RootWindowViews> self(this);                \
    if (!OnMainThreadOrPost([=] { self->call; })) return; \
  }

RootWindowViews::RootWindowViews() = default;

RootWindowViews::~RootWindowViews() {
  // Let go of early (the loop ended with the window open): nothing reports
  // back into this object any more.
  delegate_ = nullptr;
  if (client_handler_) client_handler_->DetachDelegate();
  if (views_window_) views_window_->DetachAndDestroy();
}

void RootWindowViews::Init(RootWindow::Delegate* delegate, const RootWindowConfig& config,
                           const CefBrowserSettings& settings) {
  delegate_ = delegate;
  always_on_top_ = config.always_on_top;
  with_controls_ = config.with_controls;
  with_extension_ = config.with_extension;
  initially_hidden_ = config.initially_hidden;
  // placement_ turns the hidden flag, the source bounds and the requested bounds into the bounds
  // the ViewsWindow starts with, through GetInitialBounds.
  initial_bounds_ = placement_.Init(initially_hidden_, config.source_bounds, config.bounds);
  close_callback_ = config.close_callback;
  start_url_ = config.url;
  // The handler receives the start URL and sends every browser event to this object; it lives
  // until OnBrowserClosed detaches and drops it.
  client_handler_ = new ClientHandlerStd(this, config.url);
  client_handler_->set_download_favicon_images(true);

  CefRefPtr<RootWindowViews> self(this);
  // settings is copied into the lambda because the task may run after the caller's reference is
  // gone; self keeps the window alive meanwhile, and delegate_ is read when the task runs.
  auto create = [self, settings] {
    self->image_cache_ = self->delegate_ ? self->delegate_->GetImageCache() : nullptr;
    if (!self->image_cache_) {
      self->CreateViewsWindow(settings);
      return;
    }
    // Both icons are loaded before the window is built, so the cache already holds them at
    // creation; the callback builds the window whatever the list holds.
    self->image_cache_->LoadImages(
        {ImageCache::ImageInfo::Create2x("menu_icon"), ImageCache::ImageInfo::Create2x("window_icon")},
        [self, settings](const ImageCache::ImageList&) { self->CreateViewsWindow(settings); });
  };
  if (OnMainThreadOrPost(create)) create();
}

void RootWindowViews::InitAsPopup(RootWindow::Delegate* delegate, bool with_controls, bool,
                                  const CefPopupFeatures& popup_features, CefWindowInfo& window_info,
                                  CefRefPtr<CefClient>& client, CefBrowserSettings&) {
  delegate_ = delegate;
  with_controls_ = with_controls;
  is_popup_ = true;
  // is_popup_ makes OnBrowserCreated build the Views window, instead of the path Init takes.
  ApplyPopupFeatures(popup_features, &initial_bounds_);
  client_handler_ = new ClientHandlerStd(this, std::string());
  client_handler_->set_download_favicon_images(true);
  image_cache_ = delegate_ ? delegate_->GetImageCache() : nullptr;
  // The browser is made in the hidden popup parent; its Views window is
  // built once it exists (OnBrowserCreated).
  window_info.parent = TempWindowGtk::GetWindowHandle();
  // The browser starts at zero size inside the hidden window; the Views window later uses
  // initial_bounds_ from the popup features.
  window_info.x = window_info.y = 0;
  window_info.width = window_info.height = 0;
  // Replacing the caller's client routes the new browser's events to this window's handler.
  client = client_handler_.get();
}

void RootWindowViews::CreateViewsWindow(const CefBrowserSettings& settings) {
  // No window is built after the browser has closed and the handler is gone, nor a second time
  // once NotifyWindowCreated has stored one.
  if (!client_handler_ || views_window_) return;
  CefRefPtr<CefRequestContext> context = delegate_ ? delegate_->GetRequestContext(this) : nullptr;
  ViewsWindow::Create(this, client_handler_.get(), start_url_, settings, context);
}

GtkWidget* RootWindowViews::GetWindowHandle() const {
  // Null until OnBrowserCreated and again after OnBrowserClosed.
  return browser_ ? browser_->GetHost()->GetWindowHandle() : nullptr;
}

void RootWindowViews::Show(ShowMode mode) {
  // A call from another thread reposts itself with its arguments copied and returns, so the lines
  // below run only on the main thread.
  VIEWS_ON_MAIN_THREAD(Show(mode));
  if (!views_window_) return;
  views_window_->Show();
  if (mode == ShowMinimized) views_window_->Minimize();
  if (mode == ShowMaximized) views_window_->Maximize();
}

void RootWindowViews::Hide() {
  VIEWS_ON_MAIN_THREAD(Hide());
  if (views_window_) views_window_->Hide();
}

void RootWindowViews::SetBounds(int x, int y, int width, int height) {
  VIEWS_ON_MAIN_THREAD(SetBounds(x, y, width, height));
  if (views_window_) views_window_->SetBounds(CefRect{x, y, width, height});
}

void RootWindowViews::Close(bool force) {
  VIEWS_ON_MAIN_THREAD(Close(force));
  if (views_window_) views_window_->Close(force);
}

void RootWindowViews::OnBrowserCreated(CefRefPtr<CefBrowser> browser) {
  browser_ = browser;
  // A popup's Views window is built around its browser.
  if (is_popup_ && !views_window_) ViewsWindow::CreateForBrowser(this, browser);
  // The window stores the browser before the manager hears of it, so GetBrowser already returns
  // it.
  if (delegate_) delegate_->OnBrowserCreated(this, browser);
}

void RootWindowViews::OnBrowserClosed(CefRefPtr<CefBrowser>) {
  // keep holds this object through the calls below, even if they release the other references to
  // it.
  CefRefPtr<RootWindowViews> keep(this);
  browser_ = nullptr;
  if (client_handler_) {
    client_handler_->DetachDelegate();
    client_handler_ = nullptr;
  }
  // ReportDestroyed runs only when life_ says so after the browser's destruction;
  // NotifyWindowDestroyed asks life_ in the same way after the window's destruction.
  if (life_.OnBrowserDestroyed()) ReportDestroyed();
}

void RootWindowViews::OnSetAddress(const std::string& url) {
  if (views_window_ && with_controls_) views_window_->SetAddress(url);
}

void RootWindowViews::OnSetTitle(const std::string& title) {
  if (views_window_) views_window_->SetTitle(title);
}

void RootWindowViews::OnSetFavicon(CefRefPtr<CefImage> image) {
  if (views_window_ && image) views_window_->SetFavicon(image);
}

void RootWindowViews::OnSetFullscreen(bool fullscreen) {
  if (views_window_) views_window_->SetFullscreen(fullscreen);
}

void RootWindowViews::OnAutoResize(const CefSize& new_size) {
  CefPoint position;
  // When Place returns true, the window also moves to position; otherwise only its browser size
  // changes.
  const bool has_position = placement_.Place(new_size, &position);
  if (!views_window_) return;
  views_window_->SetBrowserSize(new_size, has_position, position);
  // Showing after the resize makes a window that started hidden appear once its content size is
  // known.
  views_window_->Show();
}

void RootWindowViews::OnSetLoadingState(bool is_loading, bool can_go_back, bool can_go_forward) {
  if (with_controls_ && views_window_) views_window_->SetLoadingState(is_loading, can_go_back, can_go_forward);
  // A new page starts with the window's own icon again.
  if (is_loading && views_window_ && image_cache_)
    views_window_->SetFavicon(image_cache_->GetCachedImage("window_icon"));
}

void RootWindowViews::OnTakeFocus(bool next) {
  if (views_window_) views_window_->TakeFocus(next);
}

void RootWindowViews::OnBeforeContextMenu(CefRefPtr<CefMenuModel> model) {
  if (views_window_) views_window_->OnBeforeContextMenu(model);
}

void RootWindowViews::NotifyWindowCreated(CefRefPtr<ViewsWindow> window) {
  views_window_ = window;
  // always_on_top_ was read in Init, before any window existed, so it is applied here, the only
  // place views_window_ is set.
  views_window_->SetAlwaysOnTop(always_on_top_);
}

void RootWindowViews::NotifyWindowDestroyed(CefRefPtr<ViewsWindow>) {
  CefRefPtr<RootWindowViews> keep(this);
  // The pointer is cleared before the thread hop so nothing on any thread uses the gone window;
  // the reposted call passes null because the argument is unused.
  views_window_ = nullptr;
  VIEWS_ON_MAIN_THREAD(NotifyWindowDestroyed(nullptr));
  if (life_.OnWindowDestroyed()) ReportDestroyed();
}

void RootWindowViews::ReportDestroyed() {
  CefRefPtr<RootWindowViews> keep(this);
  // The manager hears first and then the config's close callback runs; popups set no callback.
  if (delegate_) delegate_->OnRootWindowDestroyed(this);
  if (close_callback_) close_callback_();
}

void RootWindowViews::NotifyWindowActivated(CefRefPtr<ViewsWindow>) {
  // Calls into the manager move to the main thread, where its window set may be touched.
  VIEWS_ON_MAIN_THREAD(NotifyWindowActivated(nullptr));
  if (delegate_) delegate_->OnRootWindowActivated(this);
}

void RootWindowViews::OnTestCommand(int command_id) {
  VIEWS_ON_MAIN_THREAD(OnTestCommand(command_id));
  if (delegate_) delegate_->OnTest(this, command_id);
}

void RootWindowViews::OnExitCommand() {
  VIEWS_ON_MAIN_THREAD(OnExitCommand());
  if (delegate_) delegate_->OnExit(this);
}

}  // namespace client
