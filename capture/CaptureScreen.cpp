#include "capture/CaptureScreen.h"

#include <pthread.h>
#include <sched.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <exception>

#include "capture/CaptureRaster.h"
#include "capture/CaptureRound.h"
#include "core/Logger.h"
#include "platform/shared_library.h"

namespace {

using capture_round::kFrameBufferBytes;

struct FreeBuffer {
  void operator()(uint8_t* p) const { std::free(p); }
};
using FrameBuffer = std::unique_ptr<uint8_t, FreeBuffer>;

// calloc: the pages stay unmapped until a frame of that size touches them.
FrameBuffer ZeroedFrameBuffer() { return FrameBuffer(static_cast<uint8_t*>(std::calloc(kFrameBufferBytes, 1))); }

// Only the retired MPEG-2 output pads frames; the buffer is made the first
// time it does and kept for the process.
uint8_t* PaddingBuffer() {
  static uint8_t* const buffer = static_cast<uint8_t*>(std::calloc(kFrameBufferBytes, 1));
  return buffer;
}

// Every line of the rounds names the thread body, wherever it was written.
#define LOG_ROUND(tag, text) TOVANA_LOG_AS(tag, "CaptureScreen::capture_thread", text)

int PadTo16(int value) { return ((value + 15) & ~15) - value; }

// Real-time scheduling puts the rounds ahead of every ordinary thread, as a
// time-critical thread is on the desktop this design comes from; the lowest
// real-time priority leaves the system's own real-time threads ahead of it.
// Without the right to it the thread runs at its normal priority.
void RaiseToTimeCritical() {
  sched_param param{};
  param.sched_priority = sched_get_priority_min(SCHED_FIFO);
  int result = pthread_setschedparam(pthread_self(), SCHED_FIFO, &param);
  if (result == EPERM)
    LOG_INFO("Capture thread runs at normal priority: real-time scheduling not permitted");
  else if (result != 0)
    LOG_WARN("Capture thread priority not raised: error " << result);
}

}  // namespace

struct CaptureScreen::Round {
  FrameBuffer a;  // the normalised frame
  FrameBuffer b;  // the I420 conversion of a 3-byte frame
  wchar_t displayName[32] = {};
  int previousWidth = 0;  // the desktop size the sources were set up for
  int previousHeight = 0;
  int lastWidth = 0;  // the size of the last duplication grab
  int lastHeight = 0;
  const uint8_t* source = nullptr;
  int pitch = 0;
  int kind = 0;
  bool bottomUp = false;
  int drop = kDropRounds;
  bool idle = false;
  bool sizeChanged = false;
  capture_round::FailureCount failures;
  uint8_t cursor = 1;
  // Read once a round.
  IVideoReceiver* receiver = nullptr;
  VideoMode videoMode = VideoMode::kMpeg2;
  int64_t start = 0;
  int64_t interval = 0;
};

CaptureScreen::CaptureScreen() : CaptureScreen(Dependencies()) {}

CaptureScreen::CaptureScreen(Dependencies dependencies)
    : m_source(dependencies.source ? std::move(dependencies.source) : CreateDesktopCaptureSource()),
      m_clock(dependencies.clock ? std::move(dependencies.clock) : CreateSystemCaptureClock()),
      m_pixolt(dependencies.pixoltPath.empty() ? platform::ProgramFolderFile("libPixolt.so")
                                               : dependencies.pixoltPath) {}

CaptureScreen::~CaptureScreen() { Stop(); }

bool CaptureScreen::Start(IVideoReceiver* receiver, WindowHandle window, EncoderFamily family, int fps) {
  if (m_thread.joinable() || fps <= 0) return false;
  if (m_pixolt.Load() != 0) return false;
  SetFrameRate(fps);
  m_family = family;
  m_duplicationCapable = m_source->DuplicationCapable();
  if (m_duplicationCapable.load() && !m_source->DuplicationInit(window)) return false;
  m_window = window;
  m_receiver = receiver;
  m_highQuality = 0;
  m_stop = false;
  m_thread = std::thread(&CaptureScreen::capture_thread, this);
  return true;
}

void CaptureScreen::Stop() {
  m_stop = true;
  m_run.Set();
  if (m_thread.joinable()) {
    m_thread.join();
    if (m_duplicationCapable.load()) m_source->DuplicationUninit();
  }
  m_run.Reset();
  m_pixolt.Unload();
}

bool CaptureScreen::ResetDuplication() {
  if (m_duplicationCapable.load()) {
    m_duplicationFailed = !m_source->DuplicationReInit(m_captureMode.load() == CaptureMode::kExtension, 1);
  }
  return m_duplicationFailed.load();
}

bool CaptureScreen::SetRunning(bool on) {
  if (on)
    m_run.Set();
  else
    m_run.Reset();
  return true;
}

void CaptureScreen::SetCaptureMode(CaptureMode mode) {
  m_captureMode = mode;
  m_forgetDisplayName = true;
}

bool CaptureScreen::SetFrameRate(int fps) {
  if (fps <= 0) return false;
  m_fps = fps;
  m_interval = capture_round::FrameIntervalMicros(fps);
  return true;
}

void CaptureScreen::SetReceiverResolution(int width, int height) {
  m_receiverWidth = width;
  m_receiverHeight = height;
}

void CaptureScreen::KnownCaptureSize(int* width, int* height) {
  if (m_captureWidth.load() == 0 || m_captureHeight.load() == 0) {
    int x = 0, y = 0, w = 0, h = 0;
    // The first size read stands until duplication re-initialises; an
    // unreadable desktop is asked again next time.
    if (m_source->PrimaryRect(&x, &y, &w, &h) && w > 0 && h > 0) {
      int zero = 0;
      if (m_captureWidth.compare_exchange_strong(zero, w)) m_captureHeight = h;
    }
  }
  *width = m_captureWidth.load();
  *height = m_captureHeight.load();
}

int CaptureScreen::GetCaptureWidth() {
  int w = 0, h = 0;
  KnownCaptureSize(&w, &h);
  return w;
}

int CaptureScreen::GetCaptureHeight() {
  int w = 0, h = 0;
  KnownCaptureSize(&w, &h);
  return h;
}

bool CaptureScreen::NormalizeFrame(int kind, const uint8_t* source, int pitch, uint8_t* destination, int* width,
                                   int* height, bool bottomUp, bool pad) {
  if (kind != kKindDuplication && kind != kKindGdi) return false;
  if (!m_pixolt.IsLoaded() || source == nullptr || destination == nullptr) return false;
  int w = *width, h = *height;
  if (w <= 0 || h <= 0 || pitch <= 0) return false;
  // The source rows must hold the frame's pixels and lie inside a 64 MiB
  // buffer; the (padded) 3-byte frame must fit the destination.
  const size_t pixelBytes = kind == kKindDuplication ? 4 : 3;
  if (static_cast<size_t>(pitch) < pixelBytes * static_cast<size_t>(w)) return false;
  if (static_cast<size_t>(pitch) * static_cast<size_t>(h) > kFrameBufferBytes) return false;
  const int padW = PadTo16(w), padH = PadTo16(h);
  const bool padding = pad && (padW != 0 || padH != 0);
  if (3 * static_cast<size_t>(w + padW) * static_cast<size_t>(h + padH) > kFrameBufferBytes) return false;
  uint8_t* target = padding ? PaddingBuffer() : destination;
  if (target == nullptr) return false;

  const PixoltEntries& px = m_pixolt;
  const int area = w * h;
  int status = kind == kKindDuplication
                   ? px.RGB32ToYCbCr420Planar(source, pitch, target, w, target + area, w / 2,
                                              target + (5 * static_cast<int64_t>(area)) / 4, w / 2, w, h)
                   : px.FastCopyRGB888(source, pitch, target, 3 * w, w, h);
  if (status < 0) return false;
  if (padding) {
    status = px.FastCopyConstBorderRGB888(target, 3 * w, destination, 3 * (w + padW), w, h, w + padW, h + padH, 0, 0, 0,
                                          0, 0);
    if (status < 0) return false;
    w += padW;
    h += padH;
  }
  if (bottomUp && px.MirrorRGB888(destination, 3 * w, w, h, 0) < 0) return false;
  *width = w;
  *height = h;
  return true;
}

void CaptureScreen::capture_thread() {
  RaiseToTimeCritical();
  Round round;
  int x = 0, y = 0;
  m_source->PrimaryRect(&x, &y, &round.previousWidth, &round.previousHeight);
  if (!m_source->GdiInit()) return;  // it logged why
  round.a = ZeroedFrameBuffer();
  round.b = ZeroedFrameBuffer();
  if (!round.a || !round.b) {
    LOG_ERROR("mlloc fail!");
    m_source->GdiRelease();
    return;
  }
  ResetDuplication();
  m_cursorFlag = true;
  while (!m_stop.load()) RunRound(round);
  m_source->GdiRelease();
}

void CaptureScreen::RunRound(Round& round) {
  if (!BeginRound(round)) return;
  const CaptureMode mode = m_captureMode.load();
  const Area area = PickArea(round, mode);
  platform::GrabOutcome outcome = platform::GrabOutcome::error;
  if (m_duplicationCapable.load() && !m_duplicationFailed.load()) {
    // Whatever the duplication step throws costs this round only: the
    // duplication is made again and the next round starts at once.
    try {
      outcome = GrabByDuplication(round, area, mode);
    } catch (...) {
      RecoverDuplication();
      return;
    }
  } else {
    outcome = GrabByX11(round, area);
  }
  switch (outcome) {
    case platform::GrabOutcome::reinit:
      return;
    case platform::GrabOutcome::timeout:
      m_clock->SleepMicros(round.interval / 1000 * 1000);
      return;
    case platform::GrabOutcome::ok:
    case platform::GrabOutcome::error:
      break;
  }
  ConvertAndDeliver(round, area.width, area.height);
  // A round with nothing to deliver still sleeps out its interval: rounds
  // repeating at once would spin at real-time priority.
  m_clock->SleepMicros(capture_round::PacingSleepMicros(round.interval, m_clock->NowMicros() - round.start));
}

// Waits for video; false when the round ends there (paused, or stopping).
bool CaptureScreen::BeginRound(Round& round) {
  if (!m_run.Wait(std::chrono::milliseconds(100))) {
    m_source->TakeDuplicationFailureMark();
    round.failures.Reset();
    round.idle = true;
    return false;
  }
  if (m_stop.load()) return false;
  round.receiver = m_receiver.load();
  round.videoMode = m_videoMode.load();
  if (round.idle) {
    round.drop = kDropRounds;
    round.idle = false;
    if (round.videoMode == VideoMode::kH264 && round.receiver != nullptr) round.receiver->OnVideoFormatChanged();
  }
  if (round.failures.Round(m_source->TakeDuplicationFailureMark()) && round.receiver != nullptr) {
    round.receiver->OnCaptureFailed();
  }
  round.start = m_clock->NowMicros();
  round.interval = m_interval.load();
  return true;
}

// The primary display, the extension display (remembered by name) or the
// capture window's client area.
CaptureScreen::Area CaptureScreen::PickArea(Round& round, CaptureMode mode) {
  Area area;
  area.window = mode == CaptureMode::kWindow ? m_window : 0;
  m_source->PrimaryRect(&area.x, &area.y, &area.width, &area.height);
  if (m_forgetDisplayName.exchange(false)) round.displayName[0] = L'\0';
  if (mode == CaptureMode::kExtension) {
    if (round.displayName[0] == L'\0') m_source->FindExtensionDisplay(round.displayName);
    m_source->GetDisplayRect(round.displayName, &area.width, &area.height, &area.x, &area.y);
  } else if (mode == CaptureMode::kWindow) {
    area.x = area.y = 0;
    if (!m_source->ClientSize(area.window, &area.width, &area.height)) area.width = area.height = 0;
  }
  return area;
}

platform::GrabOutcome CaptureScreen::GrabByDuplication(Round& round, const Area& area, CaptureMode mode) {
  const int w = area.width, h = area.height;
  const bool modeChanged = (mode == CaptureMode::kExtension) != m_source->DuplicationNamed();
  if (modeChanged) LOG_ROUND("[JL_INFO]", "Dispaly mode changed => Reinit DXGI");
  const bool sizeChanged = w != round.previousWidth || h != round.previousHeight;
  if (sizeChanged) {
    std::memset(round.b.get(), 0, kFrameBufferBytes);
    round.sizeChanged = true;
    LOG_ROUND("[JL_INFO]", "Resolution changed => Reinit DXGI");
  }
  if (modeChanged || sizeChanged) {
    if (round.receiver != nullptr) round.receiver->OnVideoFormatChanged();
    m_clock->SleepMicros(500000);
    ResetDuplication();
    m_clock->SleepMicros(500000);
    round.previousWidth = w;
    round.previousHeight = h;
    m_captureWidth = w;
    m_captureHeight = h;
    return platform::GrabOutcome::reinit;
  }
  const platform::GrabOutcome grabbed =
      m_source->DuplicationGrab(&round.source, &round.pitch, &round.kind, &round.bottomUp, &round.cursor);
  m_cursorFlag = round.cursor != 0;
  if (round.sizeChanged && w == round.lastWidth && h == round.lastHeight) return platform::GrabOutcome::timeout;
  round.lastWidth = w;
  round.lastHeight = h;
  round.sizeChanged = false;
  // Nothing changed on the desktop: the helper's buffer still holds it. A
  // helper that had to be made again, or had no handle, wrote nothing: the
  // last picture stands.
  const bool current = grabbed == platform::GrabOutcome::ok || grabbed == platform::GrabOutcome::timeout;
  return current ? platform::GrabOutcome::ok : platform::GrabOutcome::error;
}

// The X11 path leaves the capture size alone: a new size costs one round
// and is captured from the next.
platform::GrabOutcome CaptureScreen::GrabByX11(Round& round, const Area& area) {
  if (area.width != round.previousWidth || area.height != round.previousHeight) {
    round.previousWidth = area.width;
    round.previousHeight = area.height;
    std::memset(round.b.get(), 0, kFrameBufferBytes);
    if (round.receiver != nullptr) round.receiver->OnVideoFormatChanged();
    return platform::GrabOutcome::reinit;
  }
  if (!m_source->GdiCapture(area.window, area.width, area.height, area.x, area.y)) return platform::GrabOutcome::error;
  round.source = m_source->GdiBuffer();
  round.pitch = static_cast<int>(capture_raster::BottomUpPitch(area.width));
  round.kind = kKindGdi;
  round.bottomUp = true;
  return platform::GrabOutcome::ok;
}

// After the duplication step threw. Should making it again throw as well,
// duplication is given up and the rounds take the X11 path.
void CaptureScreen::RecoverDuplication() {
  LOG_ROUND("[JL_WARN]", "Duplication exception => Reinit DXGI");
  try {
    ResetDuplication();
  } catch (...) {
    m_duplicationFailed = true;
  }
}

void CaptureScreen::ConvertAndDeliver(Round& round, int width, int height) {
  int w = width, h = height;
  if (w <= 0 || h <= 0 ||
      !NormalizeFrame(round.kind, round.source, round.pitch, round.a.get(), &w, &h, round.bottomUp,
                      round.videoMode == VideoMode::kMpeg2)) {
    return;
  }
  switch (round.videoMode) {
    case VideoMode::kH264:
      Deliver(round, round.kind, w, h);
      break;
    case VideoMode::kMpeg2:
      LOG_ROUND("[JL_WARN]", "DEPRECATED ENCODE_MPEG2");
      break;
    case VideoMode::kJpeg:
      LOG_ROUND("[JL_WARN]", "DEPRECATED ENCODE_JPEG");
      break;
  }
}

void CaptureScreen::Deliver(Round& round, int kind, int width, int height) {
  const PixoltEntries& px = m_pixolt;
  const int area = width * height;
  const int crOffset = static_cast<int>((5 * static_cast<int64_t>(area)) / 4);
  uint8_t* a = round.a.get();
  uint8_t* b = round.b.get();
  uint8_t* i420 = a;
  if (kind != kKindDuplication) {
    px.RGB888ToYCbCr420Planar(a, 3 * width, b, width, b + area, width / 2, b + crOffset, width / 2, width, height);
    i420 = b;
  }
  const uint8_t* frame = i420;
  if (m_family.load() == EncoderFamily::kHardware) {
    uint8_t* nv12 = i420 == a ? b : a;
    px.YCbCr420PlanarToSemiPlanar(i420, width, i420 + area, width / 2, i420 + crOffset, width / 2, nv12, width,
                                  nv12 + area, width, width, height);
    frame = nv12;
  }
  if (round.receiver != nullptr && round.drop <= 0) {
    try {
      round.receiver->ReceiveVideoBuffer(frame, kVideoFrameCapacity, width, height, kVideoFrameFormat, 0, 0);
    } catch (...) {
      LOG_ROUND("[JL_WARN]", "video_receiver->ReceiveVideoBuffer Exception");
    }
  }
  if (round.drop > INT_MIN) --round.drop;
}
