#pragma once
// Paces the frames of an off-screen browser: any number of requests between
// two frames give one frame, never sooner than one interval after the
// previous one, so a page that changes all the time is painted at the rate
// the browser asks for and a still page is not painted at all. One thread.
#include <cstdint>
#include <functional>
#include <memory>

namespace cef_internal {

class FramePacer {
 public:
  // Microseconds on a steady clock.
  using Clock = std::function<int64_t()>;
  // Runs the task on this thread after `delay_ms` milliseconds.
  using Post = std::function<void(std::function<void()> task, int64_t delay_ms)>;

  // Rates outside 1 to 60 frames per second are brought inside.
  FramePacer(int frames_per_second, Clock clock, Post post, std::function<void()> frame);
  FramePacer(const FramePacer&) = delete;
  FramePacer& operator=(const FramePacer&) = delete;

  static int ClampRate(int frames_per_second);
  void SetRate(int frames_per_second);
  int rate() const { return rate_; }
  // A frame at the next tick: at once when the last frame is an interval
  // old or more, else one interval after it. A request while one waits
  // adds nothing.
  void Request();
  bool pending() const { return pending_; }

 private:
  void Fire();

  int rate_;
  Clock clock_;
  Post post_;
  std::function<void()> frame_;
  bool pending_ = false;
  bool painted_ = false;
  int64_t last_frame_us_ = 0;  // the tick of the last frame
  int64_t due_us_ = 0;         // the tick of the waiting one
  // Tasks still posted when the pacer goes find it gone.
  std::shared_ptr<FramePacer*> self_;
};

}  // namespace cef_internal
