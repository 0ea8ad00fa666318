// The off-screen painters' frame timer on a clock the test moves.
#include "brovix/browser/osr_render_handler.h"

#include <gtest/gtest.h>

#include <vector>

#include "inert_browser.h"
#include "manual_task_loop.h"

namespace {

class RecordingHandler : public client::OsrRenderHandler {
 public:
  RecordingHandler(const client::OsrRendererSettings& settings, testsupport::ManualTaskLoop& loop)
      : OsrRenderHandler(settings, loop.Clock(), loop.Post()), loop_(loop) {}
  void Render() override { renders.push_back(loop_.now_us); }
  void BeginFrame() override { begin_frames.push_back(loop_.now_us); }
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
    handler.AttachBrowser(new InertBrowser(1));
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

}  // namespace
