/*
 * Implements ICaptureControl by forwarding to a screen-capture engine and to the audio capture
 * manager singleton. Engine() makes the engine through m_makeEngine on first use and hands out a
 * shared_ptr under m_engineLock, so callers use it without the lock. StopCapture swaps the engine
 * out, stops it outside the lock and releases the audio manager, so the next call starts with a
 * new engine. Every call into the audio manager is made under m_audioLock.
 */
#include "capture/OvCapture.h"

#include "capture/AudioCapture.h"
#include "capture/CaptureScreen.h"
#include "core/Sysinfo.h"

OvCapture* OvCapture::GetInstance() {
  static OvCapture* const instance = new OvCapture();
  return instance;
}

OvCapture::OvCapture() : OvCapture([] { return std::make_unique<CaptureScreen>(); }) {}

OvCapture::OvCapture(EngineFactory engines) : m_makeEngine(std::move(engines)) {}

OvCapture::~OvCapture() { StopCapture(); }

std::shared_ptr<CaptureScreen> OvCapture::Engine() {
  std::lock_guard<std::mutex> lock(m_engineLock);
  if (!m_engine) m_engine = m_makeEngine();
  return m_engine;
}

// Always returns true. The audio receiver is set only on kWindowsVista or later, and the engine's
// start result is not looked at.
bool OvCapture::StartCapture(WindowHandle window, EncoderFamily family, int framesPerSecond, IAudioReceiver* audio,
                             IVideoReceiver* video) {
  if (SysInfo::GetWindowsVersion() >= kWindowsVista) {
    std::lock_guard<std::mutex> lock(m_audioLock);
    AudioCaptureManager::GetInstance()->SetAudioReceiver(audio);
  }
  // The callers go on without frames when the engine cannot start.
  Engine()->Start(video, window, family, framesPerSecond);
  return true;
}

void OvCapture::StopCapture() {
  // Swapped out under the lock, so any Engine() call made while this engine stops gets a new one.
  std::shared_ptr<CaptureScreen> engine;
  {
    std::lock_guard<std::mutex> lock(m_engineLock);
    engine.swap(m_engine);
  }
  // Joined here, outside the lock: the capture thread's receiver may ask
  // the facade for the capture mode until it ends.
  if (engine) engine->Stop();
  // Callers that still hold a copy keep this engine alive until they drop it.
  engine.reset();
  std::lock_guard<std::mutex> lock(m_audioLock);
  AudioCaptureManager::ReleaseInstance();
}

bool OvCapture::ResetDuplication() { return Engine()->ResetDuplication(); }

void OvCapture::GetCaptureState(bool* videoRunning, bool* audioRunning) {
  *videoRunning = Engine()->IsRunning();
  std::lock_guard<std::mutex> lock(m_audioLock);
  *audioRunning = !AudioCaptureManager::GetInstance()->IsStopped();
}

int OvCapture::EnableVideo(bool on) { return Engine()->SetRunning(on) ? 1 : 0; }

void OvCapture::EnableAudio(bool on) {
  std::lock_guard<std::mutex> lock(m_audioLock);
  if (on)
    AudioCaptureManager::GetInstance()->StartIfStopped();
  else
    AudioCaptureManager::GetInstance()->StopIfRunning();
}

void OvCapture::SetAudioMode(AudioMode mode) {
  // Stored first; the mode reaches the sound side only when the manager already has a controller.
  m_audioMode = mode;
  std::lock_guard<std::mutex> lock(m_audioLock);
  if (AudioController* controller = AudioCaptureManager::GetInstance()->controller())
    controller->SetAudioMode(static_cast<int>(mode));
}

void OvCapture::SetVideoMode(VideoMode mode) {
  m_videoMode = mode;
  Engine()->SetVideoMode(mode);
}

void OvCapture::SetReceiverResolution(int width, int height) { Engine()->SetReceiverResolution(width, height); }

void OvCapture::SetCaptureMode(CaptureMode mode) { Engine()->SetCaptureMode(mode); }

CaptureMode OvCapture::GetCaptureMode() { return Engine()->GetCaptureMode(); }

void OvCapture::SetHighQuality(int value) {
  std::shared_ptr<CaptureScreen> engine = Engine();
  engine->SetHighQuality(value);
  // The receiver hears of the change after it is made, outside every lock; the same engine is used
  // for both steps.
  if (IVideoReceiver* receiver = engine->GetVideoReceiver()) receiver->OnVideoFormatChanged();
}

int OvCapture::GetHighQuality() { return Engine()->GetHighQuality(); }

void OvCapture::SetSplitScreen(bool on) {
  std::shared_ptr<CaptureScreen> engine = Engine();
  engine->SetSplitScreen(on);
  if (IVideoReceiver* receiver = engine->GetVideoReceiver()) receiver->OnVideoFormatChanged();
}

void OvCapture::SetWiredMode(bool on) { Engine()->SetWiredMode(on); }

// Each static helper goes through GetInstance, so it makes an idle engine when none exists.
bool OvCapture::GetCursorFlag() { return GetInstance()->Engine()->GetCursorFlag(); }

void OvCapture::SetCursorFlag(bool visible) { GetInstance()->Engine()->SetCursorFlag(visible); }

int OvCapture::GetFrameWidth() { return GetInstance()->Engine()->GetCaptureWidth(); }

int OvCapture::GetFrameHeight() { return GetInstance()->Engine()->GetCaptureHeight(); }

void OvCapture::SetEncoderFamily(EncoderFamily family) { GetInstance()->Engine()->SetEncoderFamily(family); }

// The argument is ignored.
void OvCapture::ResetFrameRate(int) { GetInstance()->SetFrameRate30(); }

void OvCapture::SetFrameRate30() { Engine()->SetFrameRate(30); }
