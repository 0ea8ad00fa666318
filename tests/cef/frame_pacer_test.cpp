// The off-screen frame pacer on a clock the test moves: bursts give one
// frame, frames keep at least one interval apart at the rate asked for, and
// a request after a quiet spell is painted at once.
#include "cef/frame_pacer.h"

#include <gtest/gtest.h>

#include <vector>

#include "manual_task_loop.h"

namespace {

struct FakeLoop : testsupport::ManualTaskLoop {
  std::vector<int64_t> frames;  // when each frame was painted
};

TEST(FramePacer, ABurstGivesOneFrameAtTheNextTick) {
  FakeLoop loop;
  cef_internal::FramePacer pacer(30, loop.Clock(), loop.Post(), [&] { loop.frames.push_back(loop.now_us); });
  const int64_t start = loop.now_us;
  // Nothing painted yet: the first request is painted at once.
  pacer.Request();
  loop.RunUntil(start);
  ASSERT_EQ(loop.frames.size(), 1u);
  // Five requests within 10 ms: one frame, one interval (33 333 us, rounded
  // up to whole milliseconds) after the first frame.
  for (int i = 0; i < 5; ++i) {
    loop.RunUntil(loop.now_us + 2000);
    pacer.Request();
  }
  loop.RunUntil(start + 100000);
  ASSERT_EQ(loop.frames.size(), 2u);
  EXPECT_GE(loop.frames[1] - loop.frames[0], 33333);
  EXPECT_LE(loop.frames[1] - loop.frames[0], 34000);
  // After a quiet spell longer than the interval, at once again.
  pacer.Request();
  loop.RunUntil(loop.now_us);
  ASSERT_EQ(loop.frames.size(), 3u);
  EXPECT_EQ(loop.frames[2], start + 100000);
}

TEST(FramePacer, AConstantlyChangingPageIsPaintedAtTheRateAskedFor) {
  const struct { int asked, expected_in_a_second; } cases[] = {{30, 30}, {60, 60}, {1, 1}, {0, 1}, {240, 60}};
  for (const auto& c : cases) {
    FakeLoop loop;
    cef_internal::FramePacer pacer(30, loop.Clock(), loop.Post(), [&] { loop.frames.push_back(loop.now_us); });
    pacer.SetRate(c.asked);
    const int64_t start = loop.now_us;
    // The page changes every millisecond for a second.
    for (int64_t t = start; t < start + 1000000; t += 1000) {
      loop.RunUntil(t);
      pacer.Request();
    }
    loop.RunUntil(start + 1000000 - 1);
    EXPECT_EQ(static_cast<int>(loop.frames.size()), c.expected_in_a_second) << c.asked;
    // Delays are whole milliseconds: a gap may be up to one short.
    for (size_t i = 1; i < loop.frames.size(); ++i)
      EXPECT_GT(loop.frames[i] - loop.frames[i - 1], 1000000 / pacer.rate() - 1000) << c.asked;
  }
}

TEST(FramePacer, ATickPostedBeforeThePacerWentDoesNothing) {
  FakeLoop loop;
  int frames = 0;
  {
    cef_internal::FramePacer pacer(30, loop.Clock(), loop.Post(), [&] { ++frames; });
    pacer.Request();
  }
  loop.RunUntil(loop.now_us + 100000);
  EXPECT_EQ(frames, 0);
}

}  // namespace
