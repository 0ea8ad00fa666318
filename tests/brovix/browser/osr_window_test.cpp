// The off-screen window with a real page under a private Xvfb: the page's
// frames are painted by OpenGL (Mesa's software GL) into the window and read
// back from it with glReadPixels; a change of one element repaints only its
// area; the wheel and the page's cursor go through the window; the keys go
// through the window's input method, whose compositions reach the page;
// touches reach it, at the page's scale, only with touch events enabled; a
// drag with Shift turns the picture and never reaches the page; the
// window's focus is the page's.
#include "brovix/browser/osr_window_gtk.h"

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "brovix/browser/main_context_impl.h"
#include "brovix/browser/main_message_loop.h"
#include "cef/cef_app.h"
#include "gtk_test_util.h"
#include "shell_context.h"
#include "web_view_script.h"
#include "xvfb_display.h"
// Last: X11's macros (None, Bool) clash with names in the headers above.
#include <GL/gl.h>
#include <GL/glx.h>
#include <gdk/gdkx.h>

namespace {

using namespace client;

const int kWidth = 320, kHeight = 200;

// White, a red block in the top left corner and a blue one that a script
// turns green; the page's title reports the wheel and the script's state.
const char kPaintPage[] =
    "<!doctype html><title>ready</title>"
    "<body style='margin:0;background:#fff;height:100%;overflow:hidden'>"
    "<div style='position:absolute;left:0;top:0;width:40px;height:20px;background:#f00'></div>"
    "<div id='b' style='position:absolute;left:200px;top:100px;width:30px;height:30px;background:#00f'></div>"
    "<div style='position:absolute;left:100px;top:150px;width:50px;height:30px;cursor:pointer;background:#ff0'></div>"
    "<script>"
    "document.addEventListener('wheel', function(e) {"
    "  document.title = 'wheel ' + Math.round(e.deltaX) + ',' + Math.round(e.deltaY) + ' at ' +"
    "    Math.floor(e.clientX) + ',' + Math.floor(e.clientY); e.preventDefault(); }, {passive: false});"
    "document.addEventListener('mousemove', function(e) {"
    "  document.title = 'move ' + Math.floor(e.clientX) + ',' + Math.floor(e.clientY); });"
    "</script></body>";

// Two selects on green: a short list with room below it (its second item
// cannot be chosen), and a long one near the bottom whose list goes above
// it and is still too tall to fit.
const char kSelectPage[] =
    "<!doctype html><title>ready</title>"
    "<body style='margin:0;background:#0f0;height:100%;overflow:hidden'>"
    "<select id='s' style='position:absolute;left:20px;top:30px;width:120px;height:24px'>"
    "<option value='one'>One</option><option value='two' disabled>Two</option><option value='three'>Three</option>"
    "</select>"
    "<select id='long' style='position:absolute;left:180px;top:150px;width:100px;height:24px'></select>"
    "<script>"
    "for (var i = 0; i < 12; ++i) document.getElementById('long').add(new Option('Item ' + i, 'o' + i));"
    "document.getElementById('long').value = 'o1';"
    "document.addEventListener('mousemove', function(e) {"
    "  document.title = 'move ' + Math.floor(e.clientX) + ',' + Math.floor(e.clientY); });"
    "</script></body>";

// A small form for the accessibility tree.
const char kFormPage[] =
    "<!doctype html><title>Sign in</title><body>"
    "<h1>Welcome</h1>"
    "<p>Enter your <b>name</b>.</p>"
    "<label for='n'>Your name</label><input id='n' value='Ada'>"
    "<div style='display:none'><button>Hidden</button></div>"
    "<ul><li>First</li><li>Second</li></ul>"
    "<img src='data:,' alt='Logo'><a href='#top'>Back to top</a>"
    "<div role='button' aria-label='Close'>x</div><button autofocus>Send</button>"
    "</body>";

// A page of fewer elements than the form.
const char kSmallPage[] = "<!doctype html><title>Small</title><body><button>Only</button></body>";

// A field for the input method, the caret after "ab"; the page notes its
// composition events with their data, and the characters of the keys it
// sees pressed.
const char kImePage[] =
    "<!doctype html><title>ime</title><body style='margin:0'>"
    "<input id='f' value='ab' style='position:absolute;left:20px;top:30px;width:200px;font:16px monospace'>"
    "<script>var seen = [], keys = ''; var f = document.getElementById('f');"
    "f.addEventListener('keydown', function(e) { if (e.key.length == 1) keys += e.key; });"
    "['compositionstart', 'compositionupdate', 'compositionend'].forEach(function(type) {"
    "  f.addEventListener(type, function(e) { seen.push(type + ':' + e.data); }); });"
    "f.focus(); f.setSelectionRange(2, 2);</script></body>";

// Notes each touch point that changes, with its id, at the page's
// coordinates, and each key pressed; the page takes the touches for itself
// (no gestures are made of them).
const char kTouchPage[] =
    "<!doctype html><title>touch</title><body style='margin:0;height:100%'>"
    "<script>var seen = [];"
    "['touchstart', 'touchmove', 'touchend', 'touchcancel'].forEach(function(type) {"
    "  document.addEventListener(type, function(e) {"
    "    for (var i = 0; i < e.changedTouches.length; ++i) { var t = e.changedTouches[i];"
    "      seen.push(type + ' ' + t.identifier + ' ' + Math.floor(t.clientX) + ',' + Math.floor(t.clientY)); }"
    "    e.preventDefault(); }, {passive: false}); });"
    "document.addEventListener('keydown', function(e) { seen.push('key ' + e.key); });"
    "</script></body>";

// Green; the page notes the pointer's presses, releases and moves with
// their points, and apart from them its window's focus and blur.
const char kEventsPage[] =
    "<!doctype html><title>events</title><body style='margin:0;background:#0f0;height:100%;overflow:hidden'>"
    "<script>var pointer = [], focus = [];"
    "['mousedown', 'mouseup', 'mousemove'].forEach(function(type) {"
    "  document.addEventListener(type, function(e) {"
    "    pointer.push(type + ' ' + Math.floor(e.clientX) + ',' + Math.floor(e.clientY)); }); });"
    "window.addEventListener('focus', function() { focus.push('focus'); });"
    "window.addEventListener('blur', function() { focus.push('blur'); });"
    "</script></body>";

// Reads the window's pixels with glReadPixels, by a GLX context of the
// test's own on the window's drawable, whose back buffer keeps the
// painter's last picture (the painter's context is never current outside
// its calls).
class WindowReader {
 public:
  explicit WindowReader(GtkWidget* area) : window_(gtk_widget_get_window(area)) {
    if (!window_ || !gdk_window_has_native(window_)) return;
    display_ = GDK_WINDOW_XDISPLAY(window_);
    XVisualInfo wanted{};
    wanted.visualid = XVisualIDFromVisual(gdk_x11_visual_get_xvisual(gdk_window_get_visual(window_)));
    int count = 0;
    XVisualInfo* info = XGetVisualInfo(display_, VisualIDMask, &wanted, &count);
    if (!info) return;
    context_ = glXCreateContext(display_, info, nullptr, True);
    XFree(info);
  }
  ~WindowReader() {
    if (context_) glXDestroyContext(display_, context_);
  }
  WindowReader(const WindowReader&) = delete;
  WindowReader& operator=(const WindowReader&) = delete;

  // The pixel at (x, y) of the view as 0xRRGGBB.
  uint32_t Pixel(int x, int y) const {
    uint32_t pixel = 0xdeadbeef;
    if (!context_ || !glXMakeCurrent(display_, GDK_WINDOW_XID(window_), context_)) return pixel;
    glReadBuffer(GL_BACK);
    const int height = gdk_window_get_height(window_) * gdk_window_get_scale_factor(window_);
    glReadPixels(x, height - 1 - y, 1, 1, GL_BGRA, GL_UNSIGNED_INT_8_8_8_8_REV, &pixel);
    glXMakeCurrent(display_, None, nullptr);
    return pixel & 0xffffff;
  }

 private:
  GdkWindow* window_;
  Display* display_ = nullptr;
  GLXContext context_ = nullptr;
};

class Owner : public OsrWindowGtk::Delegate, public ClientHandler::Delegate {
 public:
  void OnOsrNativeWindowCreated(GtkWidget* widget) override { area = widget; }
  void OnBrowserCreated(CefRefPtr<CefBrowser> b) override { browser = b; }
  void OnBrowserClosing(CefRefPtr<CefBrowser>) override {}
  void OnBrowserClosed(CefRefPtr<CefBrowser>) override { closed = true; }
  void OnSetAddress(const std::string&) override {}
  void OnSetTitle(const std::string& t) override { title = t; }
  void OnSetFullscreen(bool) override {}
  void OnAutoResize(const CefSize&) override {}
  void OnSetLoadingState(bool, bool, bool) override {}
  void OnSetDraggableRegions(const std::vector<CefDraggableRegion>&) override {}
  GtkWidget* area = nullptr;
  CefRefPtr<CefBrowser> browser;
  std::string title;
  bool closed = false;
};

// The off-screen handler, keeping what the layer tells the window.
class RecordingHandler : public ClientHandlerOsr {
 public:
  RecordingHandler(Owner* owner, OsrDelegate* window, const std::string& url) : ClientHandlerOsr(owner, window, url) {
    resource_manager()->AddContentProvider("http://tests/paint.html", kPaintPage, "text/html", -10, "");
    resource_manager()->AddContentProvider("http://tests/form.html", kFormPage, "text/html", -10, "");
    resource_manager()->AddContentProvider("http://tests/small.html", kSmallPage, "text/html", -10, "");
    resource_manager()->AddContentProvider("http://tests/select.html", kSelectPage, "text/html", -10, "");
    resource_manager()->AddContentProvider("http://tests/ime.html", kImePage, "text/html", -10, "");
    resource_manager()->AddContentProvider("http://tests/touch.html", kTouchPage, "text/html", -10, "");
    resource_manager()->AddContentProvider("http://tests/events.html", kEventsPage, "text/html", -10, "");
  }
  void OnPaint(CefRefPtr<CefBrowser> browser, cef_paint_element_type_t type, const RectList& dirty_rects,
               const void* buffer, int width, int height) override {
    if (type == PET_POPUP)
      popup_paints.push_back({0, 0, width, height});
    else
      paints.push_back(dirty_rects);
    ClientHandlerOsr::OnPaint(browser, type, dirty_rects, buffer, width, height);
  }
  void OnPopupShow(CefRefPtr<CefBrowser> browser, bool show) override {
    popup_shown = show;
    if (show) popup_rect = CefRect();
    ClientHandlerOsr::OnPopupShow(browser, show);
  }
  void OnPopupSize(CefRefPtr<CefBrowser> browser, const CefRect& rect) override {
    popup_rect = rect;
    ClientHandlerOsr::OnPopupSize(browser, rect);
  }
  void OnCursorChange(CefRefPtr<CefBrowser> browser, CefCursorHandle cursor, cef_cursor_type_t type,
                      const CefCursorInfo& info) override {
    cursors.push_back(type);
    ClientHandlerOsr::OnCursorChange(browser, cursor, type, info);
  }
  std::vector<RectList> paints;       // of the view
  std::vector<CefRect> popup_paints;  // the popup frames' sizes
  bool popup_shown = false;
  CefRect popup_rect;  // as the page asked, view coordinates
  std::vector<cef_cursor_type_t> cursors;
};

class OsrWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(display_.ok());
    context_ = testsupport::StartShellContext(CommandLine());
    ASSERT_TRUE(context_);
  }
  virtual std::string CommandLine() const { return "Tovana --off-screen-rendering-enabled"; }
  void TearDown() override {
    if (owner_.browser) {
      owner_.browser->GetHost()->CloseBrowser(true);
      RunUntil([&] { return owner_.closed; });
      owner_.browser = nullptr;
    }
    reader_.reset();
    if (window_) window_->Destroy();
    window_ = nullptr;
    handler_ = nullptr;
    if (frame_) gtk_widget_destroy(frame_);
    if (context_) context_->Shutdown();
    context_.reset();
  }

  // The page in a frame of its own, once the window is on the screen.
  void Open(const std::string& url = "http://tests/paint.html") {
    frame_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(frame_), kWidth, kHeight);
    OsrRendererSettings settings;
    context_->PopulateOsrSettings(&settings);
    window_ = new OsrWindowGtk(&owner_, settings);
    handler_ = new RecordingHandler(&owner_, window_.get(), url);
    CefBrowserSettings browser_settings;
    context_->PopulateBrowserSettings(&browser_settings);
    window_->CreateBrowser(frame_, {0, 0, kWidth, kHeight}, handler_.get(), browser_settings, nullptr, url);
    gtk_widget_show_all(frame_);
    ASSERT_TRUE(owner_.area);
    ASSERT_TRUE(RunUntil([&] { return owner_.browser && gtk_widget_get_mapped(owner_.area); }));
    reader_ = std::make_unique<WindowReader>(owner_.area);
  }

  // The frame becomes the active window and the area takes the keyboard
  // focus; true once it has it.
  bool FocusArea() {
    GdkEvent* focus = gdk_event_new(GDK_FOCUS_CHANGE);
    focus->focus_change.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(frame_)));
    focus->focus_change.in = TRUE;
    gtk_widget_send_focus_change(frame_, focus);
    gdk_event_free(focus);
    window_->SetFocus();
    return RunUntil([&] { return gtk_widget_has_focus(owner_.area); });
  }
  std::string Eval(const std::string& script) {
    return testsupport::EvaluateInView(WEBKIT_WEB_VIEW(owner_.browser->GetHost()->GetViewHandle()), script);
  }

  uint32_t Pixel(int x, int y) const { return reader_ ? reader_->Pixel(x, y) : 0xdeadbeef; }
  // Runs until a new frame has been painted and `done` holds.
  bool RunUntilPainted(const std::function<bool()>& done) {
    size_t seen = 0;
    return RunUntil([&] {
      if (handler_->paints.size() == seen) return false;
      seen = handler_->paints.size();
      return done();
    });
  }

  static bool RunUntil(const std::function<bool()>& done, int seconds = 60) {
    return testsupport::RunMainContextUntil(done, seconds);
  }

  testsupport::XvfbDisplay display_{kWidth * 2, kHeight * 2};
  MainMessageLoopStd loop_;
  std::unique_ptr<MainContextImpl> context_;
  Owner owner_;
  GtkWidget* frame_ = nullptr;
  CefRefPtr<OsrWindowGtk> window_;
  CefRefPtr<RecordingHandler> handler_;
  std::unique_ptr<WindowReader> reader_;
};

const uint32_t kRed = 0xff0000, kBlue = 0x0000ff, kGreen = 0x00ff00, kWhite = 0xffffff;

TEST_F(OsrWindowTest, ThePageIsPaintedByOpenGlAndAChangeRepaintsOnlyItsArea) {
  Open();
  const struct {
    int x, y;
    uint32_t colour;
  } points[] = {{0, 0, kRed},      {39, 19, kRed},     {40, 19, kWhite}, {200, 100, kBlue},
                {229, 129, kBlue}, {230, 130, kWhite}, {300, 50, kWhite}};
  const auto shows_page = [&] {
    for (const auto& p : points)
      if (Pixel(p.x, p.y) != p.colour) return false;
    return true;
  };
  EXPECT_TRUE(RunUntilPainted(shows_page)) << handler_->paints.size() << " frames; at (0, 0) " << std::hex
                                           << Pixel(0, 0) << ", at (200, 100) " << Pixel(200, 100);
  ASSERT_TRUE(window_->render_handler()) << "no OpenGL painter";
  EXPECT_EQ(window_->render_handler()->renderer().view_width(), kWidth);

  // One element changes: the frames that follow carry only its area.
  handler_->paints.clear();
  owner_.browser->GetMainFrame()->ExecuteJavaScript("document.getElementById('b').style.background = '#0f0';", "", 0);
  EXPECT_TRUE(RunUntilPainted([&] { return Pixel(215, 115) == kGreen; })) << std::hex << Pixel(215, 115);
  ASSERT_FALSE(handler_->paints.empty());
  for (const auto& frame : handler_->paints)
    for (const CefRect& r : frame) {
      EXPECT_LT(r.width * r.height, kWidth * kHeight / 4)
          << "damage " << r.x << "," << r.y << " " << r.width << "x" << r.height << " is far larger than the change";
      EXPECT_FALSE(r.x < 40 && r.y < 20) << "damage " << r.x << "," << r.y << " reaches the red block";
    }
  for (const auto& p : {points[0], points[1], points[2], points[6]})
    EXPECT_EQ(Pixel(p.x, p.y), p.colour) << p.x << "," << p.y;
  // And the picture is what the X server shows.
  GdkPixbuf* shot = gdk_pixbuf_get_from_window(gtk_widget_get_window(owner_.area), 215, 115, 1, 1);
  ASSERT_TRUE(shot);
  const guchar* rgb = gdk_pixbuf_get_pixels(shot);
  EXPECT_EQ((rgb[0] << 16) | (rgb[1] << 8) | rgb[2], static_cast<int>(kGreen));
  g_object_unref(shot);
}

}  // namespace

namespace {

// The pointer moves to the view's point (x, y) through the X server; true
// once the page has seen it there. The page may miss the moves that bring
// the pointer in: they are made again until it has seen one.
bool MovePointer(GtkWidget* area, Owner& owner, int x, int y) {
  int origin_x = 0, origin_y = 0;
  gdk_window_get_origin(gtk_widget_get_window(area), &origin_x, &origin_y);
  const std::string seen = "move " + std::to_string(x) + "," + std::to_string(y);
  for (int round = 0; round < 12; ++round) {
    for (int step : {1, 0})
      if (!testsupport::Xdotool({"mousemove", std::to_string(origin_x + x + step), std::to_string(origin_y + y)}))
        return false;
    if (testsupport::RunMainContextUntil([&] { return owner.title == seen; }, 5)) return true;
  }
  return false;
}

TEST_F(OsrWindowTest, TheWheelReachesThePageWithItsDeltasWhereThePointerIs) {
  Open();
  ASSERT_TRUE(RunUntil([&] { return !handler_->paints.empty(); }));
  ASSERT_TRUE(MovePointer(owner_.area, owner_, 60, 80)) << owner_.title;
  // Buttons 5 and 4 are one step of the wheel down and up; 7 is one step right.
  const struct {
    const char* button;
    const char* sign;  // of the page's delta x, delta y
  } steps[] = {{"5", "0,+"}, {"4", "0,-"}, {"7", "+,0"}};
  for (const auto& step : steps) {
    owner_.title.clear();
    ASSERT_TRUE(testsupport::Xdotool({"click", step.button}));
    ASSERT_TRUE(RunUntil([&] { return owner_.title.rfind("wheel ", 0) == 0; })) << "button " << step.button;
    int dx = 0, dy = 0, x = 0, y = 0;
    ASSERT_EQ(sscanf(owner_.title.c_str(), "wheel %d,%d at %d,%d", &dx, &dy, &x, &y), 4) << owner_.title;
    const auto sign = [](int v) { return v > 0 ? '+' : v < 0 ? '-' : '0'; };
    const std::string signs{sign(dx), ',', sign(dy)};
    EXPECT_EQ(signs, step.sign) << "button " << step.button << ": " << owner_.title;
    EXPECT_EQ(x, 60) << owner_.title;
    EXPECT_EQ(y, 80) << owner_.title;
  }
}

TEST_F(OsrWindowTest, ThePagesCursorIsTheWindowsCursor) {
  Open();
  ASSERT_TRUE(RunUntil([&] { return !handler_->paints.empty(); }));
  // The yellow block asks for the hand; the white around it for the arrow.
  const struct {
    int x, y;
    cef_cursor_type_t type;
  } moves[] = {{120, 160, CT_HAND}, {300, 20, CT_POINTER}, {110, 170, CT_HAND}};
  for (const auto& m : moves) {
    handler_->cursors.clear();
    ASSERT_TRUE(MovePointer(owner_.area, owner_, m.x, m.y)) << owner_.title;
    ASSERT_TRUE(RunUntil([&] { return !handler_->cursors.empty() && handler_->cursors.back() == m.type; }))
        << "at " << m.x << "," << m.y << ": " << (handler_->cursors.empty() ? -1 : handler_->cursors.back());
    GdkCursor* shown = gdk_window_get_cursor(gtk_widget_get_window(owner_.area));
    EXPECT_EQ(shown, gdk_window_get_cursor(gtk_widget_get_window(owner_.browser->GetHost()->GetViewHandle())))
        << "the window does not show the page's cursor at " << m.x << "," << m.y;
  }
}

// Clicks the view's point (x, y) through the X server, the pointer being
// over the view already.
bool ClickAt(GtkWidget* area, int x, int y) {
  int origin_x = 0, origin_y = 0;
  gdk_window_get_origin(gtk_widget_get_window(area), &origin_x, &origin_y);
  return testsupport::Xdotool({"mousemove", std::to_string(origin_x + x), std::to_string(origin_y + y), "click", "1"});
}

TEST_F(OsrWindowTest, AShiftDragTurnsThePictureAndNoneOfItReachesThePage) {
  Open("http://tests/events.html");
  ASSERT_TRUE(RunUntil([&] { return Pixel(10, 10) == kGreen && Pixel(300, 190) == kGreen; }, 180))
      << std::hex << Pixel(10, 10);
  ASSERT_TRUE(window_->render_handler());
  const OsrGlRenderer& renderer = window_->render_handler()->renderer();
  int x = 0, y = 0;
  gdk_window_get_origin(gtk_widget_get_window(owner_.area), &x, &y);
  // The pointer comes in; once the page has seen it, it starts afresh.
  ASSERT_TRUE(testsupport::Xdotool({"mousemove", std::to_string(x + 100), std::to_string(y + 100)}));
  ASSERT_TRUE(RunUntil([&] { return Eval("pointer.indexOf('mousemove 100,100') >= 0") == "true"; }))
      << "the page saw no pointer: " << Eval("pointer.join(' ')");
  Eval("pointer = []");

  // Shift held, the drag goes 60 pixels right: the picture turns by 60
  // degrees about its horizontal axis, to half its height; the top rows
  // show what lies behind the page.
  ASSERT_TRUE(testsupport::Xdotool({"keydown", "shift", "mousedown", "1"}));
  for (int step = 1; step <= 3; ++step)
    ASSERT_TRUE(testsupport::Xdotool({"mousemove", std::to_string(x + 100 + 20 * step), std::to_string(y + 100)}));
  EXPECT_TRUE(RunUntil([&] { return renderer.spin_x() == -60 && renderer.spin_y() == 0; }))
      << renderer.spin_x() << "," << renderer.spin_y();
  EXPECT_TRUE(RunUntil([&] { return Pixel(160, 10) != kGreen && Pixel(160, 100) == kGreen; }))
      << std::hex << Pixel(160, 10) << " " << Pixel(160, 100);
  // The release ends the turn: the picture stands as before.
  ASSERT_TRUE(testsupport::Xdotool({"mouseup", "1", "keyup", "shift"}));
  EXPECT_TRUE(RunUntil([&] { return renderer.spin_x() == 0 && renderer.spin_y() == 0; }))
      << renderer.spin_x() << "," << renderer.spin_y();
  EXPECT_TRUE(RunUntil([&] { return Pixel(160, 10) == kGreen; })) << std::hex << Pixel(160, 10);

  // A click without Shift elsewhere reaches the page; by then the page has
  // had all of the drag it would ever get, which was nothing: moves where
  // the pointer rests before and after (how often WebKit tells of those is
  // its affair), and the click.
  ASSERT_TRUE(testsupport::Xdotool({"mousemove", std::to_string(x + 200), std::to_string(y + 150), "click", "1"}));
  ASSERT_TRUE(RunUntil([&] { return Eval("pointer.indexOf('mouseup 200,150') >= 0") == "true"; }))
      << "the click did not reach the page: " << Eval("pointer.join(' ')");
  EXPECT_EQ(Eval("pointer.filter(function(p) {"
                 "  return p != 'mousemove 100,100' && p != 'mousemove 200,150'; }).join(' / ')"),
            "mousedown 200,150 / mouseup 200,150");
}

TEST_F(OsrWindowTest, ThePageHearsTheWindowsFocusAndBlur) {
  Open("http://tests/events.html");
  ASSERT_TRUE(RunUntil([&] { return Pixel(10, 10) == kGreen; }, 180)) << std::hex << Pixel(10, 10);
  ASSERT_TRUE(FocusArea());
  ASSERT_TRUE(RunUntil([&] { return Eval("document.hasFocus()") == "true"; })) << "the page never had the focus";
  Eval("focus = []");
  const auto frame_focus = [&](bool in) {
    GdkEvent* event = gdk_event_new(GDK_FOCUS_CHANGE);
    event->focus_change.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(frame_)));
    event->focus_change.in = in;
    gtk_widget_send_focus_change(frame_, event);
    gdk_event_free(event);
  };
  const struct {
    const char* step;
    std::function<void()> run;
    const char* seen;  // by the page, so far
  } steps[] = {
      {"the frame loses the focus", [&] { frame_focus(false); }, "blur"},
      {"the frame has it again", [&] { frame_focus(true); }, "blur focus"},
      {"the window is hidden", [&] { window_->Hide(); }, "blur focus blur"},
      {"the window is shown", [&] { window_->Show(); }, "blur focus blur focus"},
  };
  for (const auto& s : steps) {
    s.run();
    EXPECT_TRUE(RunUntil([&] { return Eval("focus.join(' ')") == s.seen; }))
        << "after " << s.step << " the page saw " << Eval("focus.join(' ')");
  }
}

class OsrSelectTest : public OsrWindowTest {
 protected:
  void SetUp() override {
    OsrWindowTest::SetUp();
    if (HasFatalFailure()) return;
    Open("http://tests/select.html");
    // The first page waits on the web process's start, which can take more
    // than a minute under ThreadSanitizer on a loaded machine.
    ASSERT_TRUE(RunUntil([&] { return Pixel(300, 10) == kGreen; }, 180)) << std::hex << Pixel(300, 10);
  }
  // Clicks the select at the view's point (x, y); true once its list is
  // shown, sized and painted.
  bool OpenList(int x, int y) {
    handler_->popup_paints.clear();
    return MovePointer(owner_.area, owner_, x, y) && testsupport::Xdotool({"click", "1"}) && RunUntil([&] {
             return handler_->popup_shown && !handler_->popup_rect.IsEmpty() && !handler_->popup_paints.empty();
           });
  }
  std::string ValueOf(const std::string& id) {
    WebKitWebView* view = WEBKIT_WEB_VIEW(owner_.browser->GetHost()->GetViewHandle());
    return testsupport::EvaluateInView(view, "document.getElementById('" + id + "').value");
  }
};

TEST_F(OsrSelectTest, ASelectsListIsThePopupLayerAndChoosesAnItem) {
  const int kOutside = -1, kNoClick = -2;
  const struct {
    const char* way;
    std::vector<std::string> keys;
    int click_row;
    const char* value;
  } cases[] = {
      {"a click on the third item", {}, 2, "three"},
      {"Down past the item that cannot be chosen, Return", {"Down", "Return"}, kNoClick, "three"},
      {"Down, Escape", {"Down", "Escape"}, kNoClick, "one"},
      {"a click outside the list", {}, kOutside, "one"},
  };
  for (const auto& c : cases) {
    owner_.browser->GetMainFrame()->ExecuteJavaScript("document.getElementById('s').value = 'one';", "", 0);
    ASSERT_TRUE(OpenList(80, 42)) << c.way;
    const CefRect popup = handler_->popup_rect;
    EXPECT_EQ(popup.x, 20) << c.way;
    EXPECT_EQ(popup.y, 30 + 24) << "the list is not just below the select";
    EXPECT_GE(popup.width, 120) << c.way;
    const CefRect painted = handler_->popup_paints.back();
    EXPECT_EQ(painted.width, popup.width) << c.way;
    EXPECT_EQ(painted.height, popup.height) << c.way;
    // The window shows the list over the page, and the page beside it.
    const int x = popup.x + popup.width - 3, y = popup.y + popup.height / 2;
    EXPECT_TRUE(RunUntil([&] { return Pixel(x, y) != kGreen; })) << "no list on the page before " << c.way;
    EXPECT_EQ(Pixel(popup.x + popup.width + 5, y), kGreen) << c.way;

    for (const std::string& key : c.keys) ASSERT_TRUE(testsupport::Xdotool({"key", key}));
    if (c.click_row >= 0) {
      const int row_y = popup.y + popup.height * (2 * c.click_row + 1) / 6;
      ASSERT_TRUE(ClickAt(owner_.area, popup.x + popup.width / 2, row_y));
    }
    if (c.click_row == kOutside) {
      ASSERT_TRUE(ClickAt(owner_.area, 300, 190));
    }
    EXPECT_TRUE(RunUntil([&] { return !handler_->popup_shown; })) << "the list stays open after " << c.way;
    EXPECT_EQ(ValueOf("s"), c.value) << c.way;
    EXPECT_TRUE(RunUntil([&] { return Pixel(x, y) == kGreen; })) << "the list stays on the page after " << c.way;
  }
}

TEST_F(OsrSelectTest, AListMovedIntoTheViewTakesClicksWhereItIsDrawn) {
  ASSERT_TRUE(OpenList(230, 162));
  // Too tall for the room below the select and above it: it goes above
  // and the window moves it down into the view.
  const CefRect asked = handler_->popup_rect;
  EXPECT_EQ(asked.y + asked.height, 150) << "the list is not just above the select";
  ASSERT_LT(asked.y, 0);
  ASSERT_TRUE(window_->render_handler());
  const client::PopupLayer* layer = window_->render_handler()->renderer().popup_layer();
  ASSERT_TRUE(layer);
  const CefRect placed{asked.x - layer->XOffset(), asked.y - layer->YOffset(), asked.width, asked.height};
  EXPECT_EQ(placed.y, 0);
  EXPECT_EQ(placed.height, asked.height);
  EXPECT_TRUE(RunUntil([&] { return Pixel(placed.x + placed.width - 3, placed.height - 3) != kGreen; }));
  // The first row as drawn is the first item, whatever the page asked.
  ASSERT_TRUE(ClickAt(owner_.area, placed.x + placed.width / 2, placed.y + 6));
  EXPECT_TRUE(RunUntil([&] { return !handler_->popup_shown; }));
  EXPECT_EQ(ValueOf("long"), "o0");
}

}  // namespace

namespace {

// The tree as "role name" lines, depth first, children indented.
void Describe(const client::AxTreeModel& tree, const client::AxTreeNode* node, int depth, std::string& out) {
  if (!node) return;
  out += std::string(depth * 2, ' ') + node->role + (node->name.empty() ? "" : " " + node->name) +
         (node->value.empty() ? "" : " = " + node->value) + "\n";
  for (int child : node->child_ids) Describe(tree, tree.Node(child), depth + 1, out);
}

TEST_F(OsrWindowTest, ThePagesAccessibilityTreeHasItsRolesAndNames) {
  Open("http://tests/form.html");
  ASSERT_TRUE(RunUntil([&] { return window_->accessibility_tree() && window_->accessibility_tree()->root(); }));
  const client::AxTreeModel& tree = *window_->accessibility_tree();
  std::string described;
  Describe(tree, tree.root(), 0, described);
  EXPECT_EQ(described,
            "rootWebArea Sign in\n"
            "  heading Welcome\n"
            "  paragraph\n"
            "  label Your name\n"
            "  textbox Your name = Ada\n"
            "  list\n"
            "    listitem First\n"
            "    listitem Second\n"
            "  img Logo\n"
            "  link Back to top\n"
            "  button Close\n"
            "  button Send\n");
  ASSERT_TRUE(tree.focused());
  EXPECT_EQ(tree.focused()->name, "Send") << "the focused element";
  const client::AxTreeNode* heading = tree.Node(tree.root()->child_ids.at(0));
  EXPECT_GT(heading->location.width, 0);
  EXPECT_GT(heading->location.height, 0);
}

// The next page's tree replaces the last one whole, also when it is smaller.
TEST_F(OsrWindowTest, AShorterPagesTreeLeavesNothingOfTheLastOne) {
  Open("http://tests/form.html");
  ASSERT_TRUE(RunUntil([&] { return window_->accessibility_tree() && window_->accessibility_tree()->root(); }));
  owner_.browser->GetMainFrame()->LoadURL("http://tests/small.html");
  const client::AxTreeModel& tree = *window_->accessibility_tree();
  ASSERT_TRUE(RunUntil([&] { return tree.root() && tree.root()->name == "Small"; }));
  std::string described;
  Describe(tree, tree.root(), 0, described);
  EXPECT_EQ(described, "rootWebArea Small\n  button Only\n");
  EXPECT_EQ(tree.size(), 2u) << "nodes of the last page are left in the tree";
}

}  // namespace

namespace {

// The window's input method is GTK's own (the one every GTK program has,
// no daemon): Ctrl+Shift+U, hex digits and space compose a character, and
// Escape gives the composition up.
class OsrWindowImeTest : public OsrWindowTest {
 protected:
  void SetUp() override {
    OsrWindowTest::SetUp();
    g_object_set(gtk_settings_get_default(), "gtk-im-module", "gtk-im-context-simple", nullptr);
    Open("http://tests/ime.html");
    ASSERT_TRUE(RunUntil([&] { return Eval("document.activeElement.id") == "f"; }));
    ASSERT_TRUE(FocusArea());
  }

  // Presses and releases the key with the modifiers held.
  void Type(guint keyval, guint code_keyval, int state = 0) {
    testsupport::SendKey(owner_.area, keyval, code_keyval, static_cast<GdkModifierType>(state), true);
  }
  void TypeHex(const std::string& digits) {
    Type(GDK_KEY_U, GDK_KEY_u, GDK_CONTROL_MASK | GDK_SHIFT_MASK);
    // The digits follow once Ctrl and Shift are let go.
    Type(GDK_KEY_Control_L, GDK_KEY_Control_L, GDK_CONTROL_MASK | GDK_SHIFT_MASK);
    Type(GDK_KEY_Shift_L, GDK_KEY_Shift_L, GDK_SHIFT_MASK);
    for (char d : digits) Type(gdk_unicode_to_keyval(static_cast<unsigned char>(d)), gdk_unicode_to_keyval(d));
  }
  bool PageHas(const std::string& value, const std::string& seen) {
    return RunUntil([&] { return Eval("f.value") == value && Eval("seen.join(' ')") == seen; });
  }
};

TEST_F(OsrWindowImeTest, AComposedCharacterReachesThePageAsAComposition) {
  // A plain key is typed as ever: no composition.
  Type(GDK_KEY_x, GDK_KEY_x);
  ASSERT_TRUE(PageHas("abx", "")) << Eval("f.value") << " / " << Eval("seen.join(' ')");
  EXPECT_EQ(Eval("keys"), "x") << "the page saw no key pressed";

  TypeHex("e9");
  EXPECT_TRUE(PageHas("abxue9", "compositionstart: compositionupdate:u compositionupdate:ue compositionupdate:ue9"))
      << Eval("f.value") << " / " << Eval("seen.join(' ')");
  const client::OsrImeHandlerGtk* ime = window_->ime_handler();
  ASSERT_TRUE(ime);
  EXPECT_TRUE(ime->is_composing());
  // The browser reported the composition after "abx"; the candidate list
  // sits at the caret, after the composition, inside the field.
  ASSERT_TRUE(RunUntil([&] {
    return ime->composition_range() == CefRange{3, 6};
  })) << ime->composition_range().from
      << "," << ime->composition_range().to;
  ASSERT_TRUE(RunUntil([&] { return ime->candidate_bounds().x > 20 + 5 * 8; })) << ime->candidate_bounds().x;
  const CefRect candidate = ime->candidate_bounds();
  EXPECT_LT(candidate.x, 220);
  EXPECT_GE(candidate.y, 28);
  EXPECT_LE(candidate.y + candidate.height, 30 + 30);

  Type(GDK_KEY_space, GDK_KEY_space);
  EXPECT_TRUE(PageHas("abx\u00e9",
                      "compositionstart: compositionupdate:u compositionupdate:ue compositionupdate:ue9 "
                      "compositionend:\u00e9"))
      << Eval("f.value") << " / " << Eval("seen.join(' ')");
  EXPECT_FALSE(ime->is_composing());
  // The keys that composed went to the input method only.
  EXPECT_EQ(Eval("keys"), "x");
}

TEST_F(OsrWindowImeTest, EscapeGivesTheCompositionUp) {
  TypeHex("4");
  ASSERT_TRUE(PageHas("abu4", "compositionstart: compositionupdate:u compositionupdate:u4"))
      << Eval("f.value") << " / " << Eval("seen.join(' ')");
  Type(GDK_KEY_Escape, GDK_KEY_Escape);
  EXPECT_TRUE(PageHas("ab", "compositionstart: compositionupdate:u compositionupdate:u4 compositionend:"))
      << Eval("f.value") << " / " << Eval("seen.join(' ')");
  EXPECT_FALSE(window_->ime_handler()->is_composing());
}

TEST_F(OsrWindowImeTest, WhenThePageEndsTheCompositionTheInputMethodDropsIt) {
  TypeHex("4");
  ASSERT_TRUE(PageHas("abu4", "compositionstart: compositionupdate:u compositionupdate:u4"))
      << Eval("f.value") << " / " << Eval("seen.join(' ')");
  // The field loses the focus (the composition stays as text) and takes
  // it back: keys type again, not into the composition the input method had.
  Eval("f.blur()");
  ASSERT_TRUE(RunUntil([&] { return !window_->ime_handler()->is_composing(); }));
  EXPECT_TRUE(RunUntil([&] { return Eval("f.value") == "abu4"; })) << Eval("f.value");
  Eval("f.focus(); f.setSelectionRange(0, 0)");
  Type(GDK_KEY_x, GDK_KEY_x);
  EXPECT_TRUE(RunUntil([&] { return Eval("f.value") == "xabu4"; }))
      << Eval("f.value") << " / " << Eval("seen.join(' ')");
  EXPECT_EQ(Eval("keys"), "x");
}

}  // namespace

namespace {

// Touches as a touch screen would give them to the window on a screen of
// scale 2 (Xvfb has no touch device): points in device pixels, made logical
// by the scale as GDK makes them.
struct TouchCase {
  const char* name;
  const char* command_line;
  std::vector<std::string> seen;  // by the page; ids as letters in order of their first touch
};

void PrintTo(const TouchCase& c, std::ostream* os) { *os << c.name; }

class OsrTouchTest : public OsrWindowTest, public ::testing::WithParamInterface<TouchCase> {
 protected:
  void SetUp() override {
    setenv("GDK_SCALE", "2", 1);
    OsrWindowTest::SetUp();
  }
  void TearDown() override {
    OsrWindowTest::TearDown();
    unsetenv("GDK_SCALE");
  }
  std::string CommandLine() const override { return GetParam().command_line; }

  // A touch event of `type` for the sequence `finger` at the device point
  // (x, y) of the area, through GTK's own delivery.
  void Touch(GdkEventType type, int finger, int x, int y) {
    GdkWindow* window = gtk_widget_get_window(owner_.area);
    const double scale = gdk_window_get_scale_factor(window);
    int origin_x = 0, origin_y = 0;
    gdk_window_get_origin(window, &origin_x, &origin_y);
    GdkEvent* event = gdk_event_new(type);
    event->any.window = GDK_WINDOW(g_object_ref(window));
    event->touch.sequence = reinterpret_cast<GdkEventSequence*>(static_cast<uintptr_t>(finger));
    event->touch.emulating_pointer = finger == 1;
    event->touch.time = GDK_CURRENT_TIME;
    event->touch.x = x / scale, event->touch.y = y / scale;
    event->touch.x_root = origin_x + event->touch.x, event->touch.y_root = origin_y + event->touch.y;
    GdkDevice* device = gdk_seat_get_pointer(gdk_display_get_default_seat(gdk_display_get_default()));
    gdk_event_set_device(event, device);
    gdk_event_set_source_device(event, device);
    gtk_main_do_event(event);
    gdk_event_free(event);
  }

  // What the page noted, its touch ids replaced by letters.
  std::vector<std::string> Seen() {
    const std::string all = Eval("seen.join('\\n')");
    std::vector<std::string> seen, ids;
    std::istringstream lines(all);
    for (std::string line; std::getline(lines, line);) {
      const size_t id_start = line.find(' ') + 1, id_end = line.find(' ', id_start);
      if (line.rfind("touch", 0) == 0 && id_end != std::string::npos) {
        const std::string id = line.substr(id_start, id_end - id_start);
        size_t n = std::find(ids.begin(), ids.end(), id) - ids.begin();
        if (n == ids.size()) ids.push_back(id);
        line.replace(id_start, id_end - id_start, std::string(1, static_cast<char>('a' + n)));
      }
      seen.push_back(line);
    }
    return seen;
  }
};

TEST_P(OsrTouchTest, TouchesReachThePageInLogicalPixelsWithTheirIdsOnlyWhenTouchIsOn) {
  Open("http://tests/touch.html");
  ASSERT_TRUE(RunUntil([&] { return !handler_->paints.empty(); }));
  ASSERT_EQ(gtk_widget_get_scale_factor(owner_.area), 2) << "GTK did not take GDK_SCALE";
  ASSERT_TRUE(FocusArea());
  // The page may miss input that comes before it is ready: a key is
  // pressed again until the page has seen one.
  bool ready = false;
  for (int round = 0; round < 30 && !ready; ++round) {
    testsupport::SendKey(owner_.area, GDK_KEY_x, GDK_KEY_x, static_cast<GdkModifierType>(0), true);
    ready = testsupport::RunMainContextUntil([&] { return !Seen().empty(); }, 2);
  }
  ASSERT_TRUE(ready) << "no key reached the page";
  Eval("seen = []");
  // Two fingers; the first moves and lifts, then the second.
  Touch(GDK_TOUCH_BEGIN, 1, 101, 51);
  Touch(GDK_TOUCH_BEGIN, 2, 301, 201);
  Touch(GDK_TOUCH_UPDATE, 1, 141, 91);
  Touch(GDK_TOUCH_END, 1, 141, 91);
  Touch(GDK_TOUCH_END, 2, 301, 201);
  // A key after them: once the page has it, it has had all it will of the
  // touches.
  testsupport::SendKey(owner_.area, GDK_KEY_x, GDK_KEY_x, static_cast<GdkModifierType>(0), true);
  std::vector<std::string> seen;
  ASSERT_TRUE(RunUntil([&] {
    seen = Seen();
    return !seen.empty() && seen.back() == "key x";
  })) << "the key did not reach the page; it saw "
      << ::testing::PrintToString(seen);
  EXPECT_EQ(seen, GetParam().seen);
}

INSTANTIATE_TEST_SUITE_P(Switch, OsrTouchTest,
                         ::testing::Values(TouchCase{"On",
                                                     "Tovana --off-screen-rendering-enabled --touch-events=enabled",
                                                     {"touchstart a 50,25", "touchstart b 150,100", "touchmove a 70,45",
                                                      "touchend a 70,45", "touchend b 150,100", "key x"}},
                                           TouchCase{"Off", "Tovana --off-screen-rendering-enabled", {"key x"}},
                                           TouchCase{"OtherValue",
                                                     "Tovana --off-screen-rendering-enabled --touch-events=disabled",
                                                     {"key x"}}),
                         [](const ::testing::TestParamInfo<TouchCase>& info) { return std::string(info.param.name); });

}  // namespace
