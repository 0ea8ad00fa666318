/*
 * Runs the frame timer of a painter: ticks are posted with a delay and reach the handler through a
 * weak pointer to self_, so ticks left after it is destroyed do nothing.
 */
#include "brovix/browser/osr_render_handler.h"

#include <algorithm>

namespace client {

OsrRenderHandler::OsrRenderHandler(const OsrRendererSettings& settings, Clock clock, Post post)
    : settings_(settings),
      clock_(std::move(clock)),
      post_(std::move(post)),
      self_(std::make_shared<OsrRenderHandler*>(this)) {}

void OsrRenderHandler::AttachBrowser(CefRefPtr<CefBrowser> browser) {
  browser_ = browser;
  if (browser_ && settings_.external_begin_frame_enabled) ScheduleFrame();
}

void OsrRenderHandler::ScheduleFrame() {
  if (frame_pending_) return;
  // The settings always carry a positive rate (30 by default).
  const int rate = settings_.begin_frame_rate > 0 ? settings_.begin_frame_rate : 30;
  // At 30 frames a second this is 33333 microseconds, and the tick is posted after 33
  // milliseconds.
  const auto interval_us = static_cast<int64_t>(static_cast<float>(1.0 / rate * 1000000.0));
  Tick(0, interval_us);
}

void OsrRenderHandler::Tick(int64_t last_us, int64_t interval_us) {
  if (frame_pending_ && !settings_.external_begin_frame_enabled) {
    frame_pending_ = false;
    Render();
    return;
  }
  const int64_t now = clock_();
  const auto wait_us = static_cast<float>(std::min(interval_us, now - last_us));
  // With external begin frames this flag never clears, so later ScheduleFrame calls do nothing and
  // the ticks go on.
  frame_pending_ = true;
  std::weak_ptr<OsrRenderHandler*> weak = self_;
  post_(
      [weak, now, interval_us] {
        if (std::shared_ptr<OsrRenderHandler*> self = weak.lock()) (*self)->Tick(now, interval_us);
      },
      static_cast<int64_t>(wait_us / 1000));
  if (settings_.external_begin_frame_enabled && browser_) browser_->GetHost()->SendExternalBeginFrame();
}

}  // namespace client
