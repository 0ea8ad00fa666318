// The off-screen OpenGL painter on Mesa's software GL under a private Xvfb:
// frames are uploaded and drawn, then read back with glReadPixels. Only a
// frame's dirty rectangles reach the picture; a popup is a layer of its own,
// placed inside the view and drawn over it.
#include "brovix/browser/osr_renderer_gl.h"

#include <glib.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <initializer_list>
#include <string>
#include <vector>

#include "cef/cef_app.h"
#include "wait_for.h"
#include "xvfb_display.h"
// Last: X11's macros (None, Bool) clash with names in the headers above.
#include "glx_pbuffer.h"

namespace {

const int kWidth = 64, kHeight = 48;

// A current GLX context drawing into an off-screen buffer of the view's size.
class GlContext : public testsupport::GlxPbuffer {
 public:
  GlContext() : GlxPbuffer(kWidth, kHeight) {}
};

// BGRA pixels, rows top first, every pixel `colour` (0xAARRGGBB).
struct Picture {
  int width, height;
  std::vector<uint32_t> pixels;
  Picture(int w, int h, uint32_t colour) : width(w), height(h), pixels(static_cast<size_t>(w) * h, colour) {}
  void Fill(const CefRect& r, uint32_t colour) {
    for (int y = r.y; y < r.y + r.height; ++y)
      for (int x = r.x; x < r.x + r.width; ++x) pixels[static_cast<size_t>(y) * width + x] = colour;
  }
};

// The drawn picture at page point (x, y), as 0xAARRGGBB; GL's rows run
// bottom up.
uint32_t ReadBack(int x, int y, int view_height = kHeight) {
  uint32_t pixel = 0;
  glReadPixels(x, view_height - 1 - y, 1, 1, GL_BGRA, GL_UNSIGNED_INT_8_8_8_8_REV, &pixel);
  return pixel | 0xff000000u;
}

const uint32_t kRed = 0xffff0000, kGreen = 0xff00ff00, kBlue = 0xff0000ff, kWhite = 0xffffffff, kMagenta = 0xffff00ff;

// One server and one context for the suite: Mesa's driver, once loaded,
// stays for the process (its allocations are its own, not leaks of ours).
class OsrGlRendererTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    display_ = new testsupport::XvfbDisplay(kWidth * 4, kHeight * 4);
    if (display_->ok()) context_ = new GlContext();
  }
  static void TearDownTestSuite() {
    delete display_;
    display_ = nullptr;
  }
  void SetUp() override {
    ASSERT_TRUE(display_->ok());
    ASSERT_TRUE(context_ && context_->ok()) << "no GLX context (Mesa's software GL: libgl1-mesa-dri)";
    settings_.background_color = 0xffffffff;
  }
  static testsupport::XvfbDisplay* display_;
  static GlContext* context_;
  client::OsrRendererSettings settings_;
};

testsupport::XvfbDisplay* OsrGlRendererTest::display_ = nullptr;
GlContext* OsrGlRendererTest::context_ = nullptr;

TEST_F(OsrGlRendererTest, TheViewIsDrawnWithThePagesColours) {
  client::OsrGlRenderer renderer(settings_);
  Picture page(kWidth, kHeight, kWhite);
  page.Fill({0, 0, 20, 10}, kRed);
  page.Fill({40, 30, 10, 10}, kBlue);
  renderer.OnPaint(nullptr, PET_VIEW, {{0, 0, kWidth, kHeight}}, page.pixels.data(), kWidth, kHeight);
  renderer.Render();
  glFinish();
  const struct {
    int x, y;
    uint32_t colour;
  } points[] = {{0, 0, kRed},    {19, 9, kRed},    {20, 9, kWhite},  {40, 30, kBlue},
                {49, 39, kBlue}, {50, 40, kWhite}, {63, 47, kWhite}, {30, 5, kWhite}};
  for (const auto& p : points) EXPECT_EQ(ReadBack(p.x, p.y), p.colour) << p.x << "," << p.y;
}

TEST_F(OsrGlRendererTest, OnlyTheDirtyRectanglesOfAFrameOfTheSameSizeAreUploaded) {
  client::OsrGlRenderer renderer(settings_);
  Picture page(kWidth, kHeight, kWhite);
  renderer.OnPaint(nullptr, PET_VIEW, {{0, 0, kWidth, kHeight}}, page.pixels.data(), kWidth, kHeight);
  // The next frame's pixels outside its two dirty rectangles are magenta:
  // none of them may show.
  Picture next(kWidth, kHeight, kMagenta);
  next.Fill({4, 4, 8, 8}, kGreen);
  next.Fill({30, 20, 6, 6}, kBlue);
  renderer.OnPaint(nullptr, PET_VIEW, {{4, 4, 8, 8}, {30, 20, 6, 6}}, next.pixels.data(), kWidth, kHeight);
  renderer.Render();
  glFinish();
  EXPECT_EQ(ReadBack(4, 4), kGreen);
  EXPECT_EQ(ReadBack(11, 11), kGreen);
  EXPECT_EQ(ReadBack(30, 20), kBlue);
  EXPECT_EQ(ReadBack(35, 25), kBlue);
  for (const auto& p : {std::pair{12, 12}, {3, 3}, {36, 26}, {60, 40}, {20, 30}})
    EXPECT_EQ(ReadBack(p.first, p.second), kWhite) << p.first << "," << p.second;
  // A frame of another size is taken whole, whatever its rectangles say.
  Picture smaller(kWidth / 2, kHeight / 2, kRed);
  renderer.OnPaint(nullptr, PET_VIEW, {{0, 0, 1, 1}}, smaller.pixels.data(), kWidth / 2, kHeight / 2);
  renderer.Render();
  glFinish();
  EXPECT_EQ(ReadBack(kWidth / 2 - 1, 0, kHeight / 2), kRed);
  EXPECT_EQ(ReadBack(0, kHeight / 2 - 1, kHeight / 2), kRed);
}

struct Point {
  int x, y;
  uint32_t colour;
};

// Renders, then every point's colour as drawn, one line each that differs.
std::string Mismatches(client::OsrGlRenderer& renderer, std::initializer_list<Point> points) {
  renderer.Render();
  glFinish();
  std::string out;
  for (const Point& p : points) {
    const uint32_t drawn = ReadBack(p.x, p.y);
    if (drawn != p.colour) {
      char line[80];
      snprintf(line, sizeof line, "(%d, %d): %08x, not %08x\n", p.x, p.y, drawn, p.colour);
      out += line;
    }
  }
  return out;
}

TEST_F(OsrGlRendererTest, APopupIsALayerOfItsOwnOverTheView) {
  client::OsrGlRenderer renderer(settings_);
  const std::vector<CefRect> whole_view{{0, 0, kWidth, kHeight}}, whole_popup{{0, 0, 20, 10}};
  Picture page(kWidth, kHeight, kWhite);
  renderer.OnPaint(nullptr, PET_VIEW, whole_view, page.pixels.data(), kWidth, kHeight);
  // Asked for past the right edge and above the top: drawn at (44, 0).
  renderer.OnPopupShow(nullptr, true);
  renderer.OnPopupSize(nullptr, {50, -5, 20, 10});
  ASSERT_TRUE(renderer.popup_layer());
  EXPECT_EQ(renderer.popup_layer()->XOffset(), 6);
  EXPECT_EQ(renderer.popup_layer()->YOffset(), -5);
  ASSERT_EQ(renderer.composition().layers().size(), 2u);
  EXPECT_EQ(renderer.composition().layers().back().get(), renderer.popup_layer()) << "the popup is not on top";
  // Green above blue: the popup is drawn the right way up.
  Picture popup(20, 10, kGreen);
  popup.Fill({0, 5, 20, 5}, kBlue);
  renderer.OnPaint(nullptr, PET_POPUP, whole_popup, popup.pixels.data(), 20, 10);
  EXPECT_EQ(Mismatches(renderer, {{44, 0, kGreen},
                                  {63, 4, kGreen},
                                  {44, 5, kBlue},
                                  {63, 9, kBlue},
                                  {43, 0, kWhite},
                                  {44, 10, kWhite},
                                  {10, 10, kWhite}}),
            "");
  // A view frame under the open popup leaves the popup on top without a
  // popup frame.
  Picture red_page(kWidth, kHeight, kRed);
  renderer.OnPaint(nullptr, PET_VIEW, whole_view, red_page.pixels.data(), kWidth, kHeight);
  EXPECT_EQ(Mismatches(renderer, {{44, 0, kGreen}, {63, 9, kBlue}, {43, 0, kRed}, {44, 10, kRed}}), "");
  // Hidden: the view shows where the popup was without a view frame, and
  // popup frames are not drawn.
  renderer.OnPopupShow(nullptr, false);
  EXPECT_FALSE(renderer.popup_layer());
  EXPECT_EQ(renderer.composition().layers().size(), 1u);
  Picture magenta_popup(20, 10, kMagenta);
  renderer.OnPaint(nullptr, PET_POPUP, whole_popup, magenta_popup.pixels.data(), 20, 10);
  EXPECT_EQ(Mismatches(renderer, {{44, 0, kRed}, {63, 4, kRed}, {63, 9, kRed}}), "");
  // Shown again: nothing of the last popup shows before its first frame.
  renderer.OnPopupShow(nullptr, true);
  renderer.OnPopupSize(nullptr, {0, 0, 20, 10});
  EXPECT_EQ(Mismatches(renderer, {{0, 0, kRed}, {19, 9, kRed}}), "");
  renderer.OnPaint(nullptr, PET_POPUP, whole_popup, popup.pixels.data(), 20, 10);
  EXPECT_EQ(Mismatches(renderer, {{0, 0, kGreen}, {19, 9, kBlue}, {20, 0, kRed}}), "");
}

// A real page rendered off-screen feeds the painter: its colours are read back.
class PaintingClient : public CefClient, public CefRenderHandler {
 public:
  explicit PaintingClient(client::OsrGlRenderer& renderer) : renderer_(renderer) {}
  CefRefPtr<CefRenderHandler> GetRenderHandler() override { return this; }
  void GetViewRect(CefRefPtr<CefBrowser>, CefRect& rect) override { rect = {0, 0, kWidth, kHeight}; }
  void OnPaint(CefRefPtr<CefBrowser> browser, cef_paint_element_type_t type, const RectList& dirty, const void* buffer,
               int width, int height) override {
    renderer_.OnPaint(browser, type, dirty, buffer, width, height);
    renderer_.Render();
    glFinish();
    ++frames;
  }
  int frames = 0;

 private:
  client::OsrGlRenderer& renderer_;
};

TEST_F(OsrGlRendererTest, APageRenderedOffScreenIsReadBackWithItsColours) {
  CefSettings cef_settings;
  cef_settings.web_extensions_path = TOVANA_WEBEXT_DIR;
  cef_settings.windowless_rendering_enabled = true;
  ASSERT_TRUE(CefInitialize(CefMainArgs(), cef_settings, nullptr, nullptr));
  {
    client::OsrGlRenderer renderer(settings_);
    CefRefPtr<PaintingClient> painting = new PaintingClient(renderer);
    CefWindowInfo info;
    info.SetAsWindowless(nullptr);
    CefRefPtr<CefBrowser> browser =
        CefBrowserHost::CreateBrowserSync(info, painting.get(), "about:blank", CefBrowserSettings());
    ASSERT_TRUE(browser);
    browser->GetMainFrame()->LoadString(
        "<!doctype html><body style='margin:0;background:#fff'>"
        "<div style='position:absolute;left:0;top:0;width:20px;height:10px;background:#f00'></div>"
        "<div style='position:absolute;left:40px;top:30px;width:10px;height:10px;background:#00f'></div></body>",
        "http://tests/gl.html");
    const auto shows_page = [&] {
      g_main_context_iteration(nullptr, FALSE);
      return painting->frames > 0 && ReadBack(5, 5) == kRed && ReadBack(45, 35) == kBlue && ReadBack(30, 20) == kWhite;
    };
    EXPECT_TRUE(testsupport::WaitFor(shows_page, std::chrono::seconds(60)))
        << painting->frames << " frames; at (5, 5) " << std::hex << ReadBack(5, 5);
    browser->GetHost()->CloseBrowser(true);
    for (int i = 0; i < 1000 && g_main_context_iteration(nullptr, FALSE); ++i) {
    }
  }
  CefShutdown();
}

TEST_F(OsrGlRendererTest, SpinAndRenderBeforeAnyFrame) {
  client::OsrGlRenderer renderer(settings_);
  renderer.Initialize();
  renderer.Render();  // no view yet: nothing drawn, nothing fails
  renderer.SetSpin(0, 0);
  renderer.IncrementSpin(5, 0);
  EXPECT_EQ(renderer.spin_x(), -5);
  EXPECT_EQ(renderer.spin_y(), 0);
  renderer.Cleanup();
}

}  // namespace
