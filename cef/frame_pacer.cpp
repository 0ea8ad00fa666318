#include "cef/frame_pacer.h"

#include <algorithm>

namespace cef_internal {

FramePacer::FramePacer(int frames_per_second, Clock clock, Post post, std::function<void()> frame)
    : rate_(ClampRate(frames_per_second)),
      clock_(std::move(clock)),
      post_(std::move(post)),
      frame_(std::move(frame)),
      self_(std::make_shared<FramePacer*>(this)) {}

int FramePacer::ClampRate(int frames_per_second) { return std::clamp(frames_per_second, 1, 60); }

void FramePacer::SetRate(int frames_per_second) { rate_ = ClampRate(frames_per_second); }

void FramePacer::Request() {
  if (pending_) return;
  pending_ = true;
  const int64_t now = clock_();
  due_us_ = painted_ ? std::max(now, last_frame_us_ + 1000000 / rate_) : now;
  const int64_t wait_us = due_us_ - now;
  std::weak_ptr<FramePacer*> weak = self_;
  // Rounded up: a frame never comes before its tick.
  post_(
      [weak] {
        if (std::shared_ptr<FramePacer*> self = weak.lock()) (*self)->Fire();
      },
      (wait_us + 999) / 1000);
}

void FramePacer::Fire() {
  pending_ = false;
  painted_ = true;
  // Ticks keep to their own grid: the delay's rounding to whole
  // milliseconds does not slow the rate. A frame late by more than an
  // interval starts a new grid.
  const int64_t now = clock_();
  last_frame_us_ = now - due_us_ < 1000000 / rate_ ? due_us_ : now;
  frame_();
}

}  // namespace cef_internal
