// The off-screen painters' frame timer on a clock the test moves, alone and
// driving a real page drawn off-screen with external begin frames.
#include "brovix/browser/osr_render_handler.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "cef/cef_app.h"
#include "damage_cover.h"
#include "gtk_test_util.h"
#include "inert_browser.h"
#include "manual_task_loop.h"
#include "shell_context.h"
#include "xvfb_display.h"

namespace {

// Notes when it is asked for a frame.
class BeginFrameBrowser : public InertBrowser {
 public:
  BeginFrameBrowser(testsupport::ManualTaskLoop& loop, std::vector<int64_t>& begin_frames)
      : InertBrowser(1), loop_(loop), begin_frames_(begin_frames) {}
  void SendExternalBeginFrame() override { begin_frames_.push_back(loop_.now_us); }

 private:
  testsupport::ManualTaskLoop& loop_;
  std::vector<int64_t>& begin_frames_;
};

class RecordingHandler : public client::OsrRenderHandler {
 public:
  RecordingHandler(const client::OsrRendererSettings& settings, testsupport::ManualTaskLoop& loop)
      : OsrRenderHandler(settings, loop.Clock(), loop.Post()), loop_(loop) {}
  void Render() override { renders.push_back(loop_.now_us); }
  CefRefPtr<CefBrowser> NewBrowser() { return new BeginFrameBrowser(loop_, begin_frames); }
  std::vector<int64_t> renders, begin_frames;

 private:
  testsupport::ManualTaskLoop& loop_;
};

TEST(OsrRenderHandler, ABurstOfSchedulesGivesOneRenderAnIntervalAfterTheFirst) {
  testsupport::ManualTaskLoop loop;
  client::OsrRendererSettings settings;
  settings.begin_frame_rate = 30;
  RecordingHandler handler(settings, loop);
  const int64_t start = loop.now_us;
  for (int i = 0; i < 5; ++i) {
    handler.ScheduleFrame();
    loop.RunUntil(loop.now_us + 2000);
  }
  loop.RunUntil(start + 200000);
  ASSERT_EQ(handler.renders.size(), 1u);
  // 33 333 us, truncated to whole milliseconds.
  EXPECT_EQ(handler.renders[0], start + 33000);
  EXPECT_TRUE(handler.begin_frames.empty());
  // Idle again: the next schedule gives the next render.
  handler.ScheduleFrame();
  loop.RunUntil(start + 400000);
  EXPECT_EQ(handler.renders.size(), 2u);
}

TEST(OsrRenderHandler, ExternalBeginFramesTickWhileTheHandlerLives) {
  testsupport::ManualTaskLoop loop;
  client::OsrRendererSettings settings;
  settings.begin_frame_rate = 60;
  settings.external_begin_frame_enabled = true;
  {
    RecordingHandler handler(settings, loop);
    // Attaching no browser starts nothing.
    handler.AttachBrowser(nullptr);
    loop.RunUntil(loop.now_us + 100000);
    EXPECT_TRUE(handler.begin_frames.empty());
    EXPECT_TRUE(loop.posted.empty());
    // A browser: a begin frame at once and then every 16 ms (1/60 s,
    // truncated), never a render of the timer's own.
    const int64_t start = loop.now_us;
    handler.AttachBrowser(handler.NewBrowser());
    loop.RunUntil(start + 100000);
    EXPECT_EQ(handler.begin_frames, (std::vector<int64_t>{start, start + 16000, start + 32000, start + 48000,
                                                          start + 64000, start + 80000, start + 96000}));
    EXPECT_TRUE(handler.renders.empty());
    // Detached, the ticks go on but ask for nothing.
    handler.AttachBrowser(nullptr);
    loop.RunUntil(start + 200000);
    EXPECT_EQ(handler.begin_frames.size(), 7u);
    EXPECT_FALSE(loop.posted.empty());
  }
  // The handler gone, its last tick does nothing and posts no other.
  loop.RunUntil(loop.now_us + 100000);
  EXPECT_TRUE(loop.posted.empty());
}

TEST(OsrRenderHandler, ATickPostedBeforeTheHandlerWentDoesNothing) {
  testsupport::ManualTaskLoop loop;
  client::OsrRendererSettings settings;
  settings.begin_frame_rate = 30;
  {
    RecordingHandler handler(settings, loop);
    handler.ScheduleFrame();
  }
  loop.RunUntil(loop.now_us + 100000);  // runs the orphaned tick: no crash, no render
  EXPECT_TRUE(loop.posted.empty());
}

// A page of known colours drawn off-screen; the frames it sends back.
const int kWidth = 160, kHeight = 120;
const char kPage[] =
    "<!doctype html><body style='margin:0;background:#fff'>"
    "<div style='position:absolute;left:0;top:0;width:40px;height:20px;background:#f00'></div>"
    "<div id='box' style='position:absolute;left:100px;top:60px;width:30px;height:30px;background:#00f'></div>"
    "</body>";

class PageClient : public CefClient, public CefRenderHandler, public CefLoadHandler {
 public:
  struct Frame {
    std::vector<uint8_t> pixels;
    int width = 0;
    std::vector<CefRect> dirty;
    // 0xRRGGBB at (x, y).
    uint32_t At(int x, int y) const {
      const uint8_t* p = &pixels[(static_cast<size_t>(y) * width + x) * 4];
      return static_cast<uint32_t>(p[2]) << 16 | p[1] << 8 | p[0];
    }
  };
  CefRefPtr<CefRenderHandler> GetRenderHandler() override { return this; }
  CefRefPtr<CefLoadHandler> GetLoadHandler() override { return this; }
  void GetViewRect(CefRefPtr<CefBrowser>, CefRect& rect) override { rect = {0, 0, kWidth, kHeight}; }
  void OnPaint(CefRefPtr<CefBrowser>, cef_paint_element_type_t type, const RectList& dirty, const void* buffer,
               int width, int height) override {
    if (type != PET_VIEW) return;
    const auto* bytes = static_cast<const uint8_t*>(buffer);
    frames.push_back({{bytes, bytes + static_cast<size_t>(width) * height * 4}, width, dirty});
  }
  void OnLoadEnd(CefRefPtr<CefBrowser>, CefRefPtr<CefFrame>, int) override { loaded = true; }
  std::vector<Frame> frames;
  bool loaded = false;
};

class TickingHandler : public client::OsrRenderHandler {
 public:
  TickingHandler(const client::OsrRendererSettings& settings, testsupport::ManualTaskLoop& loop)
      : OsrRenderHandler(settings, loop.Clock(), loop.Post()) {}
  void Render() override {}
};

using testsupport::Covers;

TEST(OsrRenderHandlerInWebKit, WithExternalBeginFramesEachTickIsOneFrameOfWhatChanged) {
  testsupport::XvfbDisplay display;
  ASSERT_TRUE(display.ok());
  std::unique_ptr<client::MainContextImpl> context =
      testsupport::StartShellContext("Tovana --off-screen-rendering-enabled --external-begin-frame-enabled");
  ASSERT_TRUE(context);
  client::OsrRendererSettings settings;
  context->PopulateOsrSettings(&settings);
  ASSERT_TRUE(settings.external_begin_frame_enabled);
  settings.begin_frame_rate = 50;  // a tick every 20 ms of the test's clock
  const int64_t kInterval = 20000;

  CefRefPtr<PageClient> client = new PageClient();
  CefWindowInfo info;
  info.SetAsWindowless(nullptr);
  info.external_begin_frame_enabled = true;
  CefRefPtr<CefBrowser> browser = CefBrowserHost::CreateBrowserSync(info, client.get(), "about:blank", {});
  ASSERT_TRUE(browser);
  browser->GetMainFrame()->LoadString(kPage, "http://tests/frames.html");
  ASSERT_TRUE(testsupport::RunMainContextUntil([&] { return client->loaded; }, 180)) << "the page did not load";
  // The page drew itself, but nobody asked for a frame.
  EXPECT_TRUE(client->frames.empty());

  testsupport::ManualTaskLoop loop;
  {
    TickingHandler handler(settings, loop);
    handler.AttachBrowser(nullptr);
    loop.RunUntil(loop.now_us + 5 * kInterval);
    EXPECT_TRUE(loop.posted.empty()) << "ticks without a browser";
    EXPECT_TRUE(client->frames.empty());

    // Attached, a tick now and one every interval; each brings one frame
    // and nothing else does, however long the page's loop runs between.
    handler.AttachBrowser(browser);
    size_t ticks = 1;
    bool one_frame_a_tick = client->frames.size() == 1;
    const auto tick = [&] {
      one_frame_a_tick = one_frame_a_tick && client->frames.size() == ticks;
      loop.RunUntil(loop.now_us + kInterval);
      ++ticks;
      one_frame_a_tick = one_frame_a_tick && client->frames.size() == ticks;
    };
    ASSERT_TRUE(testsupport::RunMainContextUntil([&] {
      tick();
      const PageClient::Frame& f = client->frames.back();
      return f.width == kWidth && f.At(10, 10) == 0xff0000 && f.At(110, 70) == 0x0000ff && f.At(80, 100) == 0xffffff;
    })) << ticks
        << " ticks, " << client->frames.size() << " frames";

    // A change: the frame that shows it carries its damage, not the view's.
    const size_t before = client->frames.size();
    browser->GetMainFrame()->ExecuteJavaScript("document.getElementById('box').style.background = '#0f0'", "", 0);
    ASSERT_TRUE(testsupport::RunMainContextUntil([&] {
      tick();
      return client->frames.back().At(110, 70) == 0x00ff00;
    })) << "the change never came";
    std::vector<CefRect> repainted;
    for (size_t i = before; i < client->frames.size(); ++i)
      repainted.insert(repainted.end(), client->frames[i].dirty.begin(), client->frames[i].dirty.end());
    EXPECT_TRUE(Covers(repainted, {100, 60, 30, 30}));
    EXPECT_FALSE(Covers(repainted, {0, 0, kWidth, kHeight})) << "the whole view was sent as changed";
    EXPECT_EQ(client->frames.back().At(10, 10), 0xff0000u);
    EXPECT_TRUE(one_frame_a_tick) << ticks << " ticks, " << client->frames.size() << " frames";

    // Detached, the ticks go on and ask for nothing.
    handler.AttachBrowser(nullptr);
    const size_t detached = client->frames.size();
    loop.RunUntil(loop.now_us + 5 * kInterval);
    EXPECT_EQ(client->frames.size(), detached);
    EXPECT_FALSE(loop.posted.empty());
  }
  // The handler gone, its last tick does nothing and posts no other.
  loop.RunUntil(loop.now_us + 5 * kInterval);
  EXPECT_TRUE(loop.posted.empty());

  browser->GetHost()->CloseBrowser(true);
  for (int i = 0; i < 1000 && g_main_context_iteration(nullptr, FALSE); ++i) {
  }
  browser = nullptr;
  context->Shutdown();
}

}  // namespace
