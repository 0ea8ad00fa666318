// Browsers rendered off-screen under a private Xvfb: a page of known colours
// reaches the render handler's OnPaint as BGRA pixels with the right colours
// at known points, and a change of one element repaints a rectangle that
// covers it, not the whole view.
#include <glib.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <functional>
#include <vector>

#include "cef/cef_app.h"
#include "cef/cef_browser.h"
#include "damage_cover.h"
#include "xvfb_display.h"

namespace {

// View size, reported by GetViewRect and checked against every frame that shows_page accepts.
const int kWidth = 320, kHeight = 240;

const char kPage[] = R"(<!doctype html><html><body style="margin:0;background:#ffffff">
<div style="position:absolute;left:0;top:0;width:100px;height:50px;background:#ff0000"></div>
<div id="box" style="position:absolute;left:200px;top:100px;width:40px;height:40px;background:#0000ff"></div>
</body></html>)";

struct Frame {
  std::vector<uint8_t> pixels;
  int width = 0, height = 0;
  std::vector<CefRect> dirty;
  // Blue, green, red, alpha at (x, y).
  uint32_t At(int x, int y) const {
    // Rows are read as packed, width * 4 bytes each. For example, (10, 10) in a 320-wide frame
    // starts at byte (10 * 320 + 10) * 4 = 12840.
    const uint8_t* p = &pixels[(static_cast<size_t>(y) * width + x) * 4];
    // Bytes are packed in buffer order (blue, green, red, alpha) from the high byte down, so an
    // opaque red pixel (00 00 ff ff) reads as 0x0000ffff.
    return static_cast<uint32_t>(p[0]) << 24 | p[1] << 16 | p[2] << 8 | p[3];
  }
};

// Colours are written in At's packed order, not as RGBA. kBlue is ff 00 00 ff because blue comes
// first in the buffer.
const uint32_t kRed = 0x0000ffff, kBlue = 0xff0000ff, kGreen = 0x00ff00ff, kWhite = 0xffffffff;

class Client : public CefClient, public CefRenderHandler {
 public:
  CefRefPtr<CefResourceManager> manager = new CefResourceManager();
  std::vector<Frame> frames;

  CefRefPtr<CefRenderHandler> GetRenderHandler() override { return this; }
  void GetViewRect(CefRefPtr<CefBrowser>, CefRect& rect) override { rect = {0, 0, kWidth, kHeight}; }
  void OnPaint(CefRefPtr<CefBrowser>, cef_paint_element_type_t type, const RectList& dirty, const void* buffer,
               int width, int height) override {
    // Popup paints are ignored, so frames only ever holds full views of kWidth by kHeight.
    if (type != PET_VIEW) return;
    Frame frame;
    frame.width = width;
    frame.height = height;
    frame.dirty = dirty;
    // The frame is kept after OnPaint returns, so all width * height * 4 bytes are copied instead
    // of keeping the pointer.
    frame.pixels.assign(static_cast<const uint8_t*>(buffer), static_cast<const uint8_t*>(buffer) + width * height * 4);
    frames.push_back(std::move(frame));
  }
};

// Runs pending glib events without blocking and sleeps 2 ms when there were none. It returns
// done() once more so that a condition met exactly at the 60 s deadline still counts.
bool Pump(const std::function<bool()>& done) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!done() && std::chrono::steady_clock::now() < deadline)
    if (!g_main_context_iteration(nullptr, FALSE)) g_usleep(2000);
  return done();
}

using testsupport::Covers;

TEST(Offscreen, PageColoursAndDamageReachOnPaint) {
  testsupport::XvfbDisplay display;
  ASSERT_TRUE(display.ok());
  CefSettings settings;
  settings.web_extensions_path = TOVANA_WEBEXT_DIR;
  settings.windowless_rendering_enabled = true;
  ASSERT_TRUE(CefInitialize(CefMainArgs(), settings, nullptr, nullptr));
  {
    CefRefPtr<Client> client = new Client();
    CefWindowInfo info;
    info.SetAsWindowless(nullptr);
    CefBrowserSettings browser_settings;
    browser_settings.windowless_frame_rate = 60;
    CefRefPtr<CefBrowser> browser =
        CefBrowserHost::CreateBrowserSync(info, client.get(), "about:blank", browser_settings);
    ASSERT_TRUE(browser);
    EXPECT_TRUE(browser->GetHost()->IsWindowRenderingDisabled());
    EXPECT_EQ(browser->GetHost()->GetWindowlessFrameRate(), 60);
    browser->GetMainFrame()->LoadString(kPage, "http://tests/colours.html");

    auto shows_page = [&](const Frame& f) {
      return f.width == kWidth && f.height == kHeight && f.At(10, 10) == kRed && f.At(99, 49) == kRed &&
             f.At(220, 120) == kBlue && f.At(150, 20) == kWhite && f.At(300, 200) == kWhite;
    };
    // Only the newest frame is judged, since earlier frames may show about:blank or a page not yet
    // fully painted.
    ASSERT_TRUE(Pump([&] { return !client->frames.empty() && shows_page(client->frames.back()); }))
        << "frames: " << client->frames.size();

    // Frames from index before onward are the ones painted after the colour change.
    const size_t before = client->frames.size();
    browser->GetMainFrame()->ExecuteJavaScript("document.getElementById('box').style.background = '#00ff00'", "", 0);
    ASSERT_TRUE(Pump([&] { return client->frames.size() > before && client->frames.back().At(220, 120) == kGreen; }));
    std::vector<CefRect> repainted;
    // The repaint may be spread over several OnPaint calls, so their dirty rectangles are joined
    // before checking cover.
    for (size_t i = before; i < client->frames.size(); ++i)
      repainted.insert(repainted.end(), client->frames[i].dirty.begin(), client->frames[i].dirty.end());
    EXPECT_TRUE(Covers(repainted, {200, 100, 40, 40}));
    EXPECT_FALSE(Covers(repainted, {0, 0, kWidth, kHeight})) << "the whole view was repainted";
    // The rest of the picture stands.
    EXPECT_EQ(client->frames.back().At(10, 10), kRed);
    EXPECT_EQ(client->frames.back().At(300, 200), kWhite);

    browser->GetHost()->CloseBrowser(true);
    // What the close left queued (the window's own end) runs.
    for (int i = 0; i < 1000 && g_main_context_iteration(nullptr, FALSE); ++i) {
    }
  }
  // Runs only after the block has dropped the client and browser references.
  CefShutdown();
}

}  // namespace
