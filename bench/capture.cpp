// The capture-to-I420 path for one 1920x1080 frame on a private Xvfb: our
// capture engine running flat out (its pacing sleeps skipped, everything
// else as in the program: display look-up, grab, normalisation, I420
// conversion, hand-over) against FFmpeg's own screen grabber with its
// conversion (libavdevice's x11grab, then libswscale to yuv420p), all on one
// thread. Ours by the GDI-style grab and by duplication with a change on
// the screen before every frame, and duplication of an unchanged screen.
// Prints milliseconds per frame and ours/FFmpeg ratios (below 1: faster).
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <thread>
#include <vector>

extern "C" {
#include <libavdevice/avdevice.h>
#include <libavformat/avformat.h>
#include <libswscale/swscale.h>
}

#include "capture/CaptureScreen.h"
#include "capture/CaptureSource.h"
#include "platform/clock.h"
#include "xvfb_display.h"

namespace {

// The benchmark's screen size: the Xvfb server, the painted picture and the receiver's frame
// filter all use it.
constexpr int kWidth = 1920, kHeight = 1080;
// Each measurement counts frames over this span after its warm-up.
constexpr auto kRun = std::chrono::seconds(3);

// Fills the root window with a picture, so grabs and conversions see real
// content.
bool PaintScreen(const std::string& name) {
  // A connection of its own, closed before returning, so the painted picture stays on the root
  // window for every later grab.
  Display* display = XOpenDisplay(name.c_str());
  if (display == nullptr) return false;
  const int screen = DefaultScreen(display);
  std::vector<uint32_t> rgb(static_cast<size_t>(kWidth) * kHeight);
  // Each pixel is 0x00RRGGBB made from its position: for x=10, y=2 red is (30+2)&0xff=32, green
  // (10+10/7)=11 and blue 10^2=8, so the frame is varied content rather than a flat colour.
  for (int y = 0; y < kHeight; ++y)
    for (int x = 0; x < kWidth; ++x)
      rgb[static_cast<size_t>(y) * kWidth + x] =
          static_cast<uint32_t>(((x * 3 + y) & 0xff) << 16 | ((y * 5 + x / 7) & 0xff) << 8 | ((x ^ y) & 0xff));
  // The image borrows the vector's memory as a 24-bit ZPixmap of 32-bit pixels with rows kWidth*4
  // bytes long; XCreateImage does not copy it.
  XImage* image = XCreateImage(display, DefaultVisual(display, screen), 24, ZPixmap, 0,
                               reinterpret_cast<char*>(rgb.data()), kWidth, kHeight, 32, kWidth * 4);
  GC gc = XCreateGC(display, DefaultRootWindow(display), 0, nullptr);
  XPutImage(display, DefaultRootWindow(display), gc, image, 0, 0, 0, 0, kWidth, kHeight);
  XFreeGC(display, gc);
  // Cleared first because XDestroyImage frees a non-null data pointer, and this one belongs to the
  // vector.
  image->data = nullptr;
  XDestroyImage(image);
  // Waits until the server has drawn the picture, so the first grab already sees it.
  XSync(display, False);
  XCloseDisplay(display);
  return true;
}

// Real time with no waiting: the engine's pacing sleeps return at once, so it captures as fast as
// it can.
class NoSleepClock final : public ICaptureClock {
 public:
  int64_t NowMicros() override { return platform::MonotonicMicros(); }
  void SleepMicros(int64_t) override {}
};

// The desktop as the program sees it; optionally without duplication, or
// with one pixel of the screen changed before every duplication grab.
class BenchSource final : public ICaptureSource {
 public:
  // The painter connection is opened only when a change per frame is asked for; if it fails to
  // open, grabs see an unchanged screen.
  BenchSource(bool duplication, bool changeEveryFrame, const std::string& display)
      : inner_(CreateDesktopCaptureSource()), duplication_(duplication), change_(changeEveryFrame) {
    if (change_) painter_ = XOpenDisplay(display.c_str());
  }
  ~BenchSource() override {
    if (painter_ != nullptr) XCloseDisplay(painter_);
  }
  // Answers with the constructor's flag rather than the inner source's, which is how the GDI-style
  // run is chosen.
  bool DuplicationCapable() override { return duplication_; }
  bool PrimaryRect(int* x, int* y, int* w, int* h) override { return inner_->PrimaryRect(x, y, w, h); }
  bool ClientSize(WindowHandle window, int* w, int* h) override { return inner_->ClientSize(window, w, h); }
  bool FindExtensionDisplay(wchar_t* name) override { return inner_->FindExtensionDisplay(name); }
  void GetDisplayRect(const wchar_t* name, int* w, int* h, int* x, int* y) override {
    inner_->GetDisplayRect(name, w, h, x, y);
  }
  bool GdiInit() override { return inner_->GdiInit(); }
  bool GdiCapture(WindowHandle window, int w, int h, int x, int y) override {
    return inner_->GdiCapture(window, w, h, x, y);
  }
  const uint8_t* GdiBuffer() override { return inner_->GdiBuffer(); }
  void GdiRelease() override { inner_->GdiRelease(); }
  bool DuplicationInit(WindowHandle window) override { return inner_->DuplicationInit(window); }
  bool DuplicationReInit(bool named, int kind) override { return inner_->DuplicationReInit(named, kind); }
  platform::GrabOutcome DuplicationGrab(const uint8_t** source, int* pitch, int* kind, bool* bottomUp,
                                        uint8_t* cursor) override {
    // One pixel on the top row changes before each grab, so every duplication grab finds the
    // screen changed.
    if (painter_ != nullptr) {
      GC gc = DefaultGC(painter_, DefaultScreen(painter_));
      // The colour follows the incremented tick, masked to 24 bits, and the column walks along the
      // top row as tick_ modulo kWidth.
      XSetForeground(painter_, gc, static_cast<unsigned long>(++tick_ * 2654435761u) & 0xffffff);
      XDrawPoint(painter_, DefaultRootWindow(painter_), gc, tick_ % kWidth, 0);
      // Synchronous, so the server has drawn the pixel before the inner grab reads the screen.
      XSync(painter_, False);
    }
    return inner_->DuplicationGrab(source, pitch, kind, bottomUp, cursor);
  }
  void DuplicationUninit() override { inner_->DuplicationUninit(); }
  bool DuplicationNamed() override { return inner_->DuplicationNamed(); }
  bool TakeDuplicationFailureMark() override { return inner_->TakeDuplicationFailureMark(); }

 private:
  std::unique_ptr<ICaptureSource> inner_;
  bool duplication_, change_;
  Display* painter_ = nullptr;
  unsigned tick_ = 0;
};

// Counts delivered frames of the full screen size; frames is atomic because the engine's thread
// adds to it while the measuring thread reads it.
class CountingReceiver final : public IVideoReceiver {
 public:
  void ReceiveVideoBuffer(const uint8_t*, int, int width, int height, int, int, int) override {
    if (width == kWidth && height == kHeight) ++frames;
  }
  void OnVideoFormatChanged() override {}
  std::atomic<int> frames{0};
};

// Milliseconds per frame of our engine, flat out, over a few seconds.
double OursMsPerFrame(bool duplication, bool changeEveryFrame, const std::string& display) {
  // The engine gets the bench source and the sleepless clock as its dependencies.
  CaptureScreen::Dependencies d;
  d.source = std::make_unique<BenchSource>(duplication, changeEveryFrame, display);
  d.clock = std::make_unique<NoSleepClock>();
  CaptureScreen engine(std::move(d));
  CountingReceiver receiver;
  engine.SetVideoMode(VideoMode::kH264);
  engine.SetRunning(true);
  // -1 marks a run that could not start, and main prints it as it is.
  if (!engine.Start(&receiver, 0, EncoderFamily::kX264, 30)) return -1;
  while (receiver.frames.load() < 3) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  // The first three frames are left out as warm-up; counting starts from whatever had arrived by
  // then.
  const int first = receiver.frames.load();
  const auto start = std::chrono::steady_clock::now();
  std::this_thread::sleep_for(kRun);
  // Frames delivered while this thread slept; 600 of them in a measured 3000 ms give 5 ms per
  // frame.
  const int frames = receiver.frames.load() - first;
  const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  engine.Stop();
  return frames > 0 ? ms / frames : -1;
}

// Milliseconds per frame of x11grab (XShm, pointer drawn in) plus
// sws_scale to yuv420p, on this thread.
double FfmpegMsPerFrame(const std::string& display) {
  // Registers libavdevice's input devices, without which x11grab is not found.
  avdevice_register_all();
  const AVInputFormat* x11grab = av_find_input_format("x11grab");
  if (x11grab == nullptr) return -1;
  AVDictionary* options = nullptr;
  av_dict_set(&options, "video_size", "1920x1080", 0);
  av_dict_set(&options, "framerate", "1000", 0);  // never waits for a frame time
  AVFormatContext* input = nullptr;
  // The display name serves as x11grab's URL; on failure the options dictionary still has to be
  // freed here.
  if (avformat_open_input(&input, display.c_str(), x11grab, &options) != 0) {
    av_dict_free(&options);
    return -1;
  }
  av_dict_free(&options);
  const AVCodecParameters* par = input->streams[0]->codecpar;
  const auto format = static_cast<AVPixelFormat>(par->format);
  // Same size in and out: swscale only converts the grabbed pixel format to yuv420p.
  SwsContext* sws = sws_getContext(par->width, par->height, format, par->width, par->height, AV_PIX_FMT_YUV420P,
                                   SWS_BILINEAR, nullptr, nullptr, nullptr);
  // One contiguous I420 buffer: at 1920x1080 the Y plane takes 2073600 bytes, U starts there and V
  // at 2592000, 3110400 bytes in all, with chroma rows half as wide.
  std::vector<uint8_t> out(static_cast<size_t>(par->width) * par->height * 3 / 2);
  uint8_t* planes[3] = {out.data(), out.data() + par->width * par->height,
                        out.data() + par->width * par->height * 5 / 4};
  int strides[3] = {par->width, par->width / 2, par->width / 2};
  AVPacket* packet = av_packet_alloc();
  auto one = [&] {
    if (av_read_frame(input, packet) < 0) return false;
    const uint8_t* src[1] = {packet->data};
    // The packet holds one packed picture, read as four bytes per pixel with rows width*4 long.
    int srcStride[1] = {par->width * 4};
    sws_scale(sws, src, srcStride, 0, par->height, planes, strides);
    // Releases the packet's data so the next read can reuse the packet.
    av_packet_unref(packet);
    return true;
  };
  // Three frames warm the grabber and the scaler up before timing starts.
  for (int i = 0; i < 3; ++i) one();
  int frames = 0;
  // Timing stops after kRun or at the first failed read, whichever comes first.
  const auto start = std::chrono::steady_clock::now();
  while (std::chrono::steady_clock::now() - start < kRun && one()) ++frames;
  const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  av_packet_free(&packet);
  sws_freeContext(sws);
  avformat_close_input(&input);
  return frames > 0 ? ms / frames : -1;
}

}  // namespace

int main() {
  // A private X server at the benchmark size; without it, or without the painted picture, nothing
  // is measured.
  testsupport::XvfbDisplay xvfb(kWidth, kHeight);
  if (!xvfb.ok() || !PaintScreen(xvfb.name())) {
    std::fprintf(stderr, "no Xvfb\n");
    return 1;
  }
  // FFmpeg runs first; then ours grabs the same painted screen three ways: by the GDI-style path,
  // by duplication with a pixel changed per frame, and by duplication of a still screen.
  const double ffmpeg = FfmpegMsPerFrame(xvfb.name());
  const double gdi = OursMsPerFrame(false, false, xvfb.name());
  const double duplicationChanged = OursMsPerFrame(true, true, xvfb.name());
  const double duplicationStill = OursMsPerFrame(true, false, xvfb.name());
  std::printf("1920x1080 grab + I420, one thread, ms per frame\n");
  std::printf("  FFmpeg x11grab + swscale            %7.3f\n", ffmpeg);
  // Each ratio divides our time by FFmpeg's, so 0.50 means ours took half as long per frame.
  std::printf("  ours, GDI-style grab                %7.3f   ratio %.2f\n", gdi, gdi / ffmpeg);
  std::printf("  ours, duplication, screen changed   %7.3f   ratio %.2f\n", duplicationChanged,
              duplicationChanged / ffmpeg);
  std::printf("  ours, duplication, screen unchanged %7.3f   ratio %.2f\n", duplicationStill,
              duplicationStill / ffmpeg);
  return 0;
}
