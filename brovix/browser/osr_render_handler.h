#pragma once
// What every painter of an off-screen browser shares: its settings, its
// browser and the frame timer. Without external begin frames a burst of
// ScheduleFrame calls gives exactly one Render, one interval after the
// first call; with them the timer ticks for as long as the handler lives
// and asks the browser for a frame at every tick while one is attached
// (SendExternalBeginFrame), which comes back as the client's OnPaint.
// One thread; the timer's posted ticks find a handler that has gone and do
// nothing.
#include <cstdint>
#include <functional>
#include <memory>

#include "brovix/browser/main_context.h"
#include "cef/cef_browser.h"

namespace client {

class OsrRenderHandler {
 public:
  // Microseconds on a steady clock.
  using Clock = std::function<int64_t()>;
  // Runs the task on this thread after `delay_ms` milliseconds.
  using Post = std::function<void(std::function<void()> task, int64_t delay_ms)>;

  OsrRenderHandler(const OsrRendererSettings& settings, Clock clock, Post post);
  virtual ~OsrRenderHandler() = default;
  OsrRenderHandler(const OsrRenderHandler&) = delete;
  OsrRenderHandler& operator=(const OsrRenderHandler&) = delete;

  // Null allowed; with external begin frames a browser starts the ticks.
  void AttachBrowser(CefRefPtr<CefBrowser> browser);
  void ScheduleFrame();

  virtual void Render() = 0;

 protected:
  const OsrRendererSettings& settings() const { return settings_; }
  CefRefPtr<CefBrowser> browser() const { return browser_; }

 private:
  void Tick(int64_t last_us, int64_t interval_us);

  const OsrRendererSettings settings_;
  Clock clock_;
  Post post_;
  bool frame_pending_ = false;
  CefRefPtr<CefBrowser> browser_;
  std::shared_ptr<OsrRenderHandler*> self_;
};

}  // namespace client
