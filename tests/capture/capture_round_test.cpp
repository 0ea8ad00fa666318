// Pacing, the failure count and the buffer limit of a capture round.
#include "capture/CaptureRound.h"

#include <gtest/gtest.h>

namespace {

using namespace capture_round;

TEST(CaptureRound, FrameIntervalFromTheRate) {
  struct Case {
    int fps;
    int64_t interval;
  } cases[] = {{30, 33333}, {60, 16666}, {1, 1000000}, {0, 0}, {-5, 0}};
  for (const Case& c : cases) EXPECT_EQ(FrameIntervalMicros(c.fps), c.interval) << "fps " << c.fps;
}

TEST(CaptureRound, EarlyRoundsSleepTheIntervalOut) {
  struct Case {
    int64_t elapsed, sleep;
  } cases[] = {
      {0, 33333},      // a round that cost nothing sleeps the whole interval, not 1 ms
      {333, 33000},    // ditto, just under the interval's whole milliseconds
      {10000, 23333},  //
      {32500, 1000},   // less than 1 ms left: still yields 1 ms
      {40000, 1000},   // late
      {-5000, 33333},  // a clock that stepped back never sleeps longer than the interval
  };
  for (const Case& c : cases) EXPECT_EQ(PacingSleepMicros(33333, c.elapsed), c.sleep) << "elapsed " << c.elapsed;
}

TEST(CaptureRound, FramesMustFitTheBuffer) {
  struct Case {
    int width, height, bytes;
    bool fits;
  } cases[] = {{5120, 2880, 3, true},  {7680, 4320, 3, false}, {4096, 4096, 4, true},
               {4096, 4097, 4, false}, {0, 10, 3, false},      {641, 1, 3, true}};
  for (const Case& c : cases) {
    EXPECT_EQ(FrameFits(c.width, c.height, c.bytes), c.fits) << c.width << "x" << c.height << "x" << c.bytes;
  }
}

TEST(CaptureRound, FailureReportedAfterMoreThanNinetyNetMarkedRounds) {
  FailureCount count;
  for (int i = 0; i < 90; ++i) ASSERT_FALSE(count.Round(true)) << "round " << i;
  EXPECT_TRUE(count.Round(true));  // the 91st
  EXPECT_EQ(count.count(), 0);
  // Clean rounds take marks off, never below zero.
  for (int i = 0; i < 10; ++i) count.Round(true);
  for (int i = 0; i < 15; ++i) count.Round(false);
  EXPECT_EQ(count.count(), 0);
  for (int i = 0; i < 50; ++i) count.Round(true);
  count.Reset();
  EXPECT_EQ(count.count(), 0);
}

}  // namespace
