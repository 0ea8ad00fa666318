/*
 * Coordinates casting the desktop to a receiver. Captured frames and audio flow from the capture
 * control into the transmitter, or into OvScreenService as JPEG pictures when a screen-share
 * session uses JPEG. A legacy session sends a UDP start record, reads the receiver's reply,
 * connects TCP, sends the host name and requests a stream; OnTCPSocket then routes results,
 * notifications and media replies. The hub records the desktop topology, extends it for extension
 * mode and restores it at each end of casting. Threads share state through atomics and a few
 * mutexes, Init must run before streaming, and the destructor tears down in a fixed order.
 */
#include "session/OvDisplayCore.h"

#include "OvScreen/OvScreenService.h"
#include "capture/DisplayUtil.h"
#include "capture/ICaptureControl.h"
#include "capture/OvCapture.h"
#include "core/Logger.h"
#include "platform/clock.h"
#include "receiver/RemoteControlApi.h"

// Process-wide pointer to a hub; it starts null and this file does not assign it.
OvDisplayCore* g_displayCore = nullptr;

namespace {

// Sizes a receiver may report: anything else is not a picture size.
constexpr uint32_t kMinReceiverSide = 16;
// Both bounds are inclusive in OnUDPSocket: 1920x1080 passes, while 8 or 10000 on either side is
// rejected.
constexpr uint32_t kMaxReceiverSide = 8192;

// Socket errors that end the legacy link.
bool EndsTheLink(int code) { return code == 121 || code == 1236 || code == 10053 || code == 10054 || code == 10060; }

// Either orientation counts: 3840x2160, 2160x3840 and 4096x2160 are 4K, while 2560x1440 is not.
bool Is4K(int width, int height) {
  int longer = width > height ? width : height, shorter = width > height ? height : width;
  return longer >= 3840 && shorter >= 2160;
}

// Platform-backed hooks; the constructor fills any hook a caller left empty from a fresh copy of
// these.
OvDisplayCore::Options DefaultOptions() {
  OvDisplayCore::Options options;
  options.primaryResolution = [](int* width, int* height) { DisplayUtil::GetPrimaryResolution(width, height); };
  options.supportedResolution = [](int width, int height, int* outWidth, int* outHeight) {
    DisplayUtil::GetSupportedResolutions(width, height, outWidth, outHeight);
  };
  // False when there is no current projector or its address is 0, and then *address is left
  // untouched.
  options.currentReceiver = [](uint32_t* address) {
    ProjectorSnapshot current = RemoteControlApi::GetCurrentProjector();
    if (!current || current->m_ip == 0) return false;
    *address = current->m_ip;
    return true;
  };
  options.displaySwitch = [] { return DisplaySettingManager::DesktopDependencies(); };
  options.captureFrameSize = [](int* width, int* height) {
    *width = OvCapture::GetFrameWidth();
    *height = OvCapture::GetFrameHeight();
  };
  return options;
}

}  // namespace

// Delegates with every hook taken from the platform.
OvDisplayCore::OvDisplayCore() : OvDisplayCore(DefaultOptions()) {}

// The display switch hook is used inside the initialiser list because the display settings are
// built from it at construction; the other hooks are patched in the body.
OvDisplayCore::OvDisplayCore(Options options)
    : m_options(std::move(options)),
      m_socket(std::make_unique<OvDisplaySocket>(m_options.link)),
      m_displaySettings(m_options.displaySwitch ? m_options.displaySwitch()
                                                : DisplaySettingManager::DesktopDependencies()) {
  // Each empty hook is replaced on its own, so a caller can override one hook and keep the
  // defaults for the rest.
  if (!m_options.primaryResolution) m_options.primaryResolution = DefaultOptions().primaryResolution;
  if (!m_options.supportedResolution) m_options.supportedResolution = DefaultOptions().supportedResolution;
  if (!m_options.currentReceiver) m_options.currentReceiver = DefaultOptions().currentReceiver;
  if (!m_options.captureFrameSize) m_options.captureFrameSize = DefaultOptions().captureFrameSize;
  // Cursor positions are mapped into the picture the encoder really makes.
  m_transmitter.SetEncodedSizeSink([this](int width, int height) { SetEncoderSize(width, height); });
  // The hub hears its own session events: a stream start from any source
  // starts its capture.
  m_listeners.Add(this);
}

// Removed from its own listener set first, so no session event reaches the hub while it is being
// torn down.
OvDisplayCore::~OvDisplayCore() {
  m_listeners.Remove(this);
  // The session's end (Disconnect) runs as the worker's last call.
  CloseWorker();
  // No switch reports after this; the restore Disconnect asked for still
  // applies its topology.
  m_displaySettings.Stop();
  // The looper and the send thread use the link: it closes first, for good,
  // so a connect or a send of theirs ends at once and none begins, and they
  // are joined before the link's clients go. The looper's stop is for good:
  // a start the link's thread still asks for meanwhile runs no new looper.
  m_socket->Close();
  m_media.StopAndJoin(true);
  // The hub stops listening to the link only after the looper is joined. The transmitter, which
  // Init started on this socket, stops before the socket shuts down.
  m_socket->RemoveListener(this);
  m_transmitter.Stop();
  m_socket->Shutdown();
}

// Always returns true, and it may run more than once.
bool OvDisplayCore::Init(uintptr_t window) {
  // The link's thread; a failure is tried again by the next Init.
  if (m_socket->CreateClients() == 0) {
    // Removing before adding keeps a repeated Init from registering the hub twice with the link.
    m_socket->RemoveListener(this);
    m_socket->AddListener(this);
  }
  m_media.SetSocket(m_socket.get());
  // The topology to go back to when casting ends (read again later while
  // there is no display to read it from).
  m_displaySettings.RecordInitialTopology();
  // Capture restarts only when a capture control exists and a window is given. It stops first so
  // that a repeated Init starts it cleanly, and it begins idle with the hardware encoder at 30,
  // high quality and no split screen.
  if (ICaptureControl* capture = m_capture.load(); capture != nullptr && window != 0) {
    capture->StopCapture();
    capture->StartCapture(window, EncoderFamily::kHardware, 30, this, this);
    capture->SetHighQuality(1);
    capture->SetSplitScreen(false);
    capture->SetCaptureMode(CaptureMode::kIdle);
  }
  // The stream starts as H.264, and OnCodecReply may later drop it to MPEG-2.
  SetVideoMode(kH264);
  OvScreenService::GetInstance()->SetDisplayListeners(&m_listeners);
  // Requests an earlier hub's end aborted are sent again.
  OvScreenService::GetInstance()->ResumeRequests();
  // Capture delivers the frame layout of the encoder the transmitter chose.
  m_transmitter.SetEncoderFamilySink(
      [](int family) { OvCapture::SetEncoderFamily(static_cast<EncoderFamily>(family)); });
  // From here on, records and frames go out through the same socket the hub listens on.
  m_transmitter.Start(m_socket.get());
  m_transmitter.UpdateSettings([](OvDisplayTransmitter::EncoderSettings& s) { s.fitToTarget = true; }, true);
  m_transmitter.AddListener(this);
  // From now on CloseWorker queues Disconnect as the worker's last call.
  m_initialised = true;
  return true;
}

// A hub that was never initialised closes its worker with an empty last call, so it sends no
// disconnect. The second callable aborts OvScreenService requests and stops the socket.
void OvDisplayCore::CloseWorker() {
  HubWorker::Call last;
  if (m_initialised.load()) last = [this] { Disconnect(); };
  m_worker.Close(std::move(last), kExitGrace, [this] {
    // Sticky until the next hub's Init: the last Disconnect's own
    // requests end at once too.
    OvScreenService::GetInstance()->AbortRequests();
    m_socket->Stop();
  });
}

void OvDisplayCore::DisconnectHandedOver() {
  // Counted first: a call that reads the link's stop count before it, and
  // this count after, sees the stop below.
  ++m_disconnectsHandedOver;
  m_socket->StopConnect();
  OvScreenService::GetInstance()->EndEarlierRequests();
}

// The stop count is read before DisconnectedSince is checked. Together with the increment order in
// DisconnectHandedOver, this means a handed-over disconnect is never missed: either the count
// includes its stop, or kLinkStopped is returned.
uint64_t OvDisplayCore::LinkStopsFor(uint64_t handed) const {
  const uint64_t stops = m_socket->StopCount();
  return DisconnectedSince(handed) ? kLinkStopped : stops;
}

// Streaming stops (capture off, idle, transmitter reset) before the topology is restored and media
// stops. Clearing the link state zeroes the layout and receiver size, and OvScreenService
// disconnects last.
void OvDisplayCore::Disconnect() {
  StopStreaming(false);
  RestoreTopology();
  StopMediaPlay();
  ResetLink();
  OvScreenService::GetInstance()->Disconnect();
  // A size asked for one session (a receiver's full HD) is not the next one's.
  SetCaptureSize(0, 0);
}

// ---- Modes --------------------------------------------------------------

void OvDisplayCore::SetCaptureMode(int mode) {
  // With no capture control nothing is set and the saved mode is kept.
  ICaptureControl* capture = m_capture.load();
  if (capture == nullptr) return;
  capture->SetCaptureMode(static_cast<CaptureMode>(mode));
  // The saved mode is read back from capture, so it holds the mode capture accepted, not the one
  // asked for. ResumeStreaming and RestartCapture go back to it.
  m_savedCaptureMode = static_cast<int>(capture->GetCaptureMode());
}

int OvDisplayCore::GetCaptureMode() {
  ICaptureControl* capture = m_capture.load();
  // kStopped when no capture control is attached.
  return capture != nullptr ? static_cast<int>(capture->GetCaptureMode()) : kStopped;
}

// Does nothing when capture is missing or already in the target mode; otherwise the current stream
// ends before the mode changes.
void OvDisplayCore::SwitchMode(int target, const char* text) {
  ICaptureControl* capture = m_capture.load();
  if (capture == nullptr || static_cast<int>(capture->GetCaptureMode()) == target) return;
  LOG_INFO(text);
  StopStreaming(false);
  SetCaptureMode(target);
}

void OvDisplayCore::OnMirror() {
  if (GetCaptureMode() == kMirror || m_capture.load() == nullptr) return;
  SwitchMode(kMirror, "OnMirror");
  // Either starts the screen-share display or sends the legacy start record, depending on the
  // session kind.
  StartStreaming();
}

void OvDisplayCore::OnMirrorApp() {
  if (GetCaptureMode() == kWindow || m_capture.load() == nullptr) return;
  SwitchMode(kWindow, "MirrorApp");
  StartStreaming();
}

void OvDisplayCore::OnExtension() {
  if (GetCaptureMode() == kExtension || m_capture.load() == nullptr) return;
  // The topology is recorded before extending, so RestoreTopology has something to go back to.
  m_displaySettings.RecordInitialTopology();
  SwitchMode(kExtension, "OnExtension");
  // The stream starts from the hub's own switch-done, once the desktop is
  // extended.
  if (m_displaySettings.GetDisplayTopology() == DisplayTopology::kExtend) {
    NotifyDisplayListenersSwitchDone(m_listeners, true);
  } else {
    m_displaySettings.SwitchDisplay(DisplayTopology::kExtend, &m_switchRelay);
  }
}

void OvDisplayCore::ChangeTopology(int topology, bool tellListeners) {
  m_displaySettings.RecordInitialTopology();
  // -1 asks for the topology recorded before casting; any other value is taken as a topology.
  const DisplayTopology wanted =
      topology == -1 ? m_displaySettings.GetInitialTopology() : static_cast<DisplayTopology>(topology);
  const DisplayTopology current = m_displaySettings.GetDisplayTopology();
  if (wanted == current) {
    // Already extended with tellListeners set: switch-done is reported at once, so an extension
    // stream starts without a real switch.
    if (tellListeners && current == DisplayTopology::kExtend) NotifyDisplayListenersSwitchDone(m_listeners, true);
    return;
  }
  // A topology never read is nothing to go back to.
  if (wanted == DisplayTopology::kUnknown) return;
  // A null relay means the switch reports nothing back, so no stream start follows it.
  m_displaySettings.SwitchDisplay(wanted, tellListeners ? &m_switchRelay : nullptr);
}

// Every end of casting (the page's stop and Disconnect, the receiver's stop
// or end of the session, a lost link) gives the desktop back the topology it
// had before extension, unless the user asked to keep it: otherwise the
// desktop would stay extended onto a monitor nobody sees any more.
void OvDisplayCore::RestoreTopology() {
  if (m_keepTopology.load()) return;
  const DisplayTopology initial = m_displaySettings.GetInitialTopology();
  // Asking for a topology never read would leave only the built-in display.
  if (initial == DisplayTopology::kUnknown) return;
  // Switches only when the topology differs, and with no relay, so a restore never starts a stream
  // through OnSwitchDisplayDone.
  if (m_displaySettings.GetDisplayTopology() != initial) m_displaySettings.SwitchDisplay(initial, nullptr);
}

void OvDisplayCore::OnSwitchDisplayDone(bool ok) {
  LOG_INFO("Display switch done");
  ICaptureControl* capture = m_capture.load();
  // A failed switch, a missing capture control or any mode but extension leaves the stream off.
  if (!ok || capture == nullptr || capture->GetCaptureMode() != CaptureMode::kExtension) return;
  // Capture's duplication is reset before streaming starts, after the desktop layout changed.
  capture->ResetDuplication();
  StartStreaming();
}

// Unlike Disconnect, the link and the receiver state stay up, and the receiver is sent the idle
// picture.
void OvDisplayCore::StopMirror() {
  StopStreaming(false);
  RestoreTopology();
  WakeIdlePicture();
}

void OvDisplayCore::StartStreaming() {
  ICaptureControl* capture = m_capture.load();
  // The audio mode is chosen only while the control channel is connected: AAC-ELD when it was
  // agreed, otherwise PCM.
  if (capture != nullptr && RemoteControlApi::IsConnected()) {
    capture->SetAudioMode(RemoteControlApi::IsAacEldAgreed() ? AudioMode::kAacEld : AudioMode::kPcm);
  }
  // Screen share streams at once: video on, audio off with the skip count reset, full-size
  // encoding, and the service told to display.
  if (m_sessionKind.load() == kScreenShareSession) {
    if (capture != nullptr) {
      capture->EnableVideo(true);
      m_audioSkip = kAudioBuffersSkippedAtStart;
      capture->EnableAudio(false);
      capture->SetSplitScreen(false);
    }
    m_transmitter.UpdateSettings([](OvDisplayTransmitter::EncoderSettings& s) { s.halfSize = false; }, true);
    OvScreenService::GetInstance()->Display();
    m_streaming = true;
    return;
  }
  // Legacy: clearing the flag lets OnUDPSocket handle exactly one reply to this start record.
  // m_streaming is set later, by OnStreamingStarted.
  m_startReplySeen = false;
  SendToUDP();
}

void OvDisplayCore::CaptureOff(ICaptureControl* capture) {
  if (capture == nullptr) return;
  capture->EnableVideo(false);
  // Reset so the first buffers are dropped again once audio is next enabled.
  m_audioSkip = kAudioBuffersSkippedAtStart;
  capture->EnableAudio(false);
}

// keepCapture (used on a lost link) leaves the video and audio enables alone, but capture still
// goes idle and the transmitter is reset.
void OvDisplayCore::StopStreaming(bool keepCapture) {
  ICaptureControl* capture = m_capture.load();
  if (!keepCapture) CaptureOff(capture);
  if (capture != nullptr) capture->SetCaptureMode(CaptureMode::kIdle);
  m_streaming = false;
  ResetTransmitter();
}

void OvDisplayCore::ResetTransmitter() {
  m_transmitter.ResetStream(false);
  OvScreenService::GetInstance()->StopDisplay();
}

void OvDisplayCore::ApplyAudioWish(ICaptureControl* capture) {
  // Audio flows only in legacy sessions with audio enabled; otherwise it stays off, with the skip
  // count reset. The caller must pass a non-null capture.
  if (m_audioEnabled.load() && m_sessionKind.load() == kLegacySession) {
    capture->EnableAudio(true);
  } else {
    m_audioSkip = kAudioBuffersSkippedAtStart;
    capture->EnableAudio(false);
  }
}

void OvDisplayCore::OnStreamingStarted() {
  m_streaming = true;
  StartStreamOutput(m_capture.load());
}

void OvDisplayCore::StartStreamOutput(ICaptureControl* capture) {
  // Without a capture control the transmitter is still readied for streaming.
  if (capture != nullptr) {
    capture->EnableVideo(true);
    ApplyAudioWish(capture);
  }
  // Whatever was queued before belongs to the stream that ended.
  m_transmitter.ClearLastSentStamp();
  m_transmitter.ClearQueue();
  m_transmitter.SetStreaming(true);
}

// Turns off video and audio but keeps the transmitter's streaming state and the capture mode.
void OvDisplayCore::OnSendBacklog() { CaptureOff(m_capture.load()); }

void OvDisplayCore::ResumeStreaming() {
  ICaptureControl* capture = m_capture.load();
  // Goes back to the mode saved by the last SetCaptureMode.
  if (capture != nullptr) capture->SetCaptureMode(static_cast<CaptureMode>(m_savedCaptureMode.load()));
  if (!m_streaming.load()) {
    // Nothing was streaming, so the receiver gets the idle picture instead.
    WakeIdlePicture();
    return;
  }
  if (m_sessionKind.load() == kScreenShareSession) {
    // Chooses H.264 or JPEG again from what the service reports, and restarts its display if it
    // stopped.
    SelectScreenShareOutput();
    OvScreenService* screen = OvScreenService::GetInstance();
    if (!screen->IsStreaming()) screen->Display();
  }
  StartStreamOutput(capture);
  // The values are the stored ones, so no encoder setting changes; only the listeners are told the
  // layout again.
  NotifyChange(m_splitCount.load(), m_position.load());
}

void OvDisplayCore::RestartCapture() {
  ICaptureControl* capture = m_capture.load();
  // Only while streaming. Video comes back on and the skip count resets, but the audio enable is
  // left as it is.
  if (capture == nullptr || !m_streaming.load()) return;
  capture->SetCaptureMode(static_cast<CaptureMode>(m_savedCaptureMode.load()));
  capture->EnableVideo(true);
  m_audioSkip = kAudioBuffersSkippedAtStart;
}

bool OvDisplayCore::IsTransmitterConnected() const { return m_socket->IsConnected(); }

// ---- Events -------------------------------------------------------------

void OvDisplayCore::NotifyChange(int splitCount, int position) {
  // Encoder settings change only when the split count changes: going from 1 to 2 turns on split
  // screen and half-size encoding, while 2 to 2 only notifies.
  if (splitCount != m_splitCount.load()) {
    if (ICaptureControl* capture = m_capture.load()) capture->SetSplitScreen(splitCount > 1);
    m_transmitter.UpdateSettings(
        [splitCount](OvDisplayTransmitter::EncoderSettings& s) { s.halfSize = splitCount > 1; }, true);
  }
  // The position is stored and listeners are told even when the split count is unchanged.
  m_splitCount = splitCount;
  m_position = position;
  LOG_INFO("Change");
  NotifyDisplayListenersChange(m_listeners, splitCount, position);
}

void OvDisplayCore::NotifyError(int code, const std::string& text) {
  LOG_INFO(text);
  NotifyDisplayListenersError(m_listeners, code, text);
}

// ---- Intake -------------------------------------------------------------

void OvDisplayCore::ReceiveVideoBuffer(const uint8_t* frame, int capacity, int width, int height, int format,
                                       int reserved1, int reserved2) {
  (void)reserved1, (void)reserved2;
  // Frames are dropped while not streaming or while media mode plays.
  if (!m_streaming.load() || GetCaptureMode() == kMedia) return;
  // A zero width or height keeps the last known size, which GetFrameSize reports.
  if (width != 0) m_frameWidth = width;
  if (height != 0) m_frameHeight = height;
  if (ScreenSharePictures()) {
    // A receiver that pulls MJPEG gets each frame as a JPEG picture (capture
    // delivers I420 while no hardware encoder is chosen).
    const std::vector<uint8_t> picture = m_mjpegPictures.Encode420(frame, width, height);
    // An empty picture from the encoder is dropped rather than sent.
    if (!picture.empty()) OvScreenService::GetInstance()->SendH264(picture.data(), picture.size());
    return;
  }
  // Each frame is stamped with the monotonic clock in microseconds.
  m_transmitter.SetVideoBuffer(frame, capacity, width, height, format, platform::MonotonicMicros());
}

void OvDisplayCore::ReceiveAudioBuffer(const uint8_t* data, int size, int reserved1, int reserved2, int encoded) {
  (void)reserved1, (void)reserved2;
  // Audio goes out only in an unsplit legacy stream outside media mode.
  if (!m_streaming.load() || data == nullptr || m_sessionKind.load() != kLegacySession || m_splitCount.load() > 1 ||
      GetCaptureMode() == kMedia) {
    return;
  }
  // The first buffers after a start are dropped.
  int skip = m_audioSkip.load();
  // Each dropped buffer takes exactly one decrement, even with concurrent callers: with a count of
  // 3, three buffers are dropped and the fourth is queued. A failed exchange reloads skip, and the
  // loop checks it again.
  while (skip > 0) {
    if (m_audioSkip.compare_exchange_weak(skip, skip - 1)) return;
  }
  m_transmitter.QueueAudio(data, size, platform::MonotonicMicros(), encoded);
}

void OvDisplayCore::OnTransmitterDisconnect() {
  // Capture enables are kept, but capture goes idle, the topology is restored and the receiver
  // state is cleared.
  StopStreaming(true);
  RestoreTopology();
  ResetLink();
}

// ---- Legacy link session control -----------------------------------------

void OvDisplayCore::SendToUDP() {
  // The message holds two copies of the start record, back to back. A copy is kept under
  // m_startLock.
  std::vector<uint8_t> message(2 * OvDisplayStartRecord::kSize);
  OvDisplayStartRecord::Request().Write(message.data());
  OvDisplayStartRecord::Request().Write(message.data() + OvDisplayStartRecord::kSize);
  {
    std::lock_guard<std::mutex> lock(m_startLock);
    m_startMessage = message;
  }
  OvDisplayPieceHeader piece;
  piece.length = static_cast<uint32_t>(message.size());
  // Sent as a single piece whose length is the whole message; a failure is only logged.
  if (!m_socket->SendData(piece, message.data(), message.size())) {
    LOG_INFO("[SendToUDP]Send error. index=0/total=1, len=" << message.size());
  }
  uint32_t count = ++m_startMessageCount;
  // Logs the first 29 sends and then every 300th.
  if (count < 30 || count % 300 == 0) LOG_INFO("[SendToUDP]Frame count: " << count);
}

void OvDisplayCore::OnCodecReply(bool h264Accepted) {
  // An accepted H.264 needs no change.
  if (h264Accepted) return;
  int expected = kH264;
  // The fallback happens only once: if the mode is no longer H.264 (already refused, or another
  // mode), the refusal is ignored.
  if (!m_videoMode.compare_exchange_strong(expected, kMpeg2)) return;
  // Applies MPEG-2 to capture and the transmitter before listeners hear of the refusal.
  SetVideoMode(kMpeg2);
  NotifyError(kSessionH264Refused, "Device not accept H264 encoding");
}

void OvDisplayCore::OnUDPSocket(const uint8_t* data, size_t length) {
  OvDisplayRecordHead reply;
  // Less than a start record is no reply at all.
  if (!OvDisplayRecordHead::Read(data, length, &reply)) return;
  // The flag is set even when the reply is rejected below. Any further reply is ignored until
  // StartStreaming clears the flag.
  if (m_startReplySeen.exchange(true)) return;
  LOG_INFO("[SOCK_UDP]tag=" << reply.tag << ", flag=" << int(reply.ReplyMark()) << ", len=" << int(reply.ReplyCount()));
  if (reply.tag != ovdisplay::kStartTag || reply.ReplyMark() != 1) return;
  LOG_INFO("[SOCK_UDP]p_w=" << reply.p1 << ", p_h=" << reply.p2);
  // A size outside 16..8192 on either side ends the handling before any connect.
  if (reply.p1 < kMinReceiverSide || reply.p1 > kMaxReceiverSide || reply.p2 < kMinReceiverSide ||
      reply.p2 > kMaxReceiverSide) {
    LOG_WARN("[SOCK_UDP]receiver size out of range");
    return;
  }
  SetReceiverResolution(static_cast<int>(reply.p1), static_cast<int>(reply.p2));
  // Read before connecting, so a stop during ConnectTCP can be told apart from a failed connect.
  const uint64_t stops = m_socket->StopCount();
  // Already connected: listeners hear the stream started and get the current layout again.
  if (IsTransmitterConnected()) {
    NotifyDisplayListenersStreamingStarted(m_listeners);
    NotifyChange(m_splitCount.load(), m_position.load());
  } else if (m_socket->ConnectTCP()) {
    NotifyDisplayListenersConnected(m_listeners);
    SendHostName();
    RequestStreaming(m_splitCount.load(), m_position.load());
  } else if (m_socket->StopCount() != stops) {
    // The link was reset or disconnected while it connected: nothing failed.
    LOG_INFO("Connect stopped");
  } else {
    LOG_ERROR("Connect failed");
    StopStreaming(false);
    NotifyError(kSessionRefused, "Connect fail while received UDP");
  }
  // Runs on every path past the size check, including after a failed connect.
  CheckResolution();
}

void OvDisplayCore::OnTCPSocket(const uint8_t* data, size_t length) {
  OvDisplayRecordHead head;
  if (!OvDisplayRecordHead::Read(data, length, &head)) {
    LOG_INFO("[SocketCallback]short record: " << length);
    return;
  }
  // Only tag 5 and the tags from kRequestStreamTag to kHostNameTag are taken, and only with reply
  // mark 1.
  bool known = head.tag == 5 || (head.tag >= ovdisplay::kRequestStreamTag && head.tag <= ovdisplay::kHostNameTag);
  if (head.ReplyMark() != 1 || !known) {
    LOG_INFO("[SocketCallback]unexpected tag: " << head.tag << ", or flag: " << int(head.ReplyMark()));
    return;
  }
  switch (head.tag) {
    case ovdisplay::kRequestStreamTag:
      OnRequestResult(head);
      break;
    case ovdisplay::kNotificationTag:
      OnNotification(head);
      break;
    case ovdisplay::kMediaCommandTag:
      // The player's answers go to a running looper; without one nobody asked.
      if (m_media.IsRunning()) m_media.QueueReply(data, length);
      break;
    default:
      // Tags 5 and 9 carry nothing.
      break;
  }
}

void OvDisplayCore::OnRequestResult(const OvDisplayRecordHead& head) {
  // p2 carries the split count, p3 the position and p4 the result, where 1 means granted.
  int split = static_cast<int>(head.p2), position = static_cast<int>(head.p3);
  LOG_INFO("[KIRO_REQUEST] request stream result: " << head.p4 << ", split count: " << split
                                                    << ", position: " << position);
  if (head.p4 != 1) {
    // A denial ends the whole session before the layout is zeroed and the refusal reported.
    Disconnect();
    LOG_ERROR("Request streaming fails");
    NotifyChange(0, 0);
    NotifyError(kSessionRefused, "REQUEST_RESULT_DENY");
    return;
  }
  NotifyChange(split, position);
  switch (GetCaptureMode()) {
    case kMirror:
    case kExtension:
    case kWindow:
      NotifyDisplayListenersStreamingStarted(m_listeners);
      break;
    case kMedia:
      StartMediaStreaming();
      break;
    // With no stream mode, capture mirrors when remote mirroring is allowed; otherwise the
    // receiver gets the idle picture.
    default:
      if (m_allowRemoteMirror.load())
        OnMirror();
      else
        WakeIdlePicture();
      break;
  }
}

void OvDisplayCore::OnNotification(const OvDisplayRecordHead& head) {
  int split = static_cast<int>(head.p2), position = static_cast<int>(head.p3);
  LOG_INFO("[KIRO_NOTIFICATION] notification: " << head.p1 << ", data1: " << split << ", data2: " << position);
  // p1 selects the notification kind; kinds not handled here are ignored.
  switch (head.p1) {
    case 1: {
      NotifyChange(split, position);
      int mode = GetCaptureMode();
      if (mode == kStopped || mode == kMedia)
        WakeIdlePicture();
      else
        NotifyDisplayListenersStreamingStarted(m_listeners);
      break;
    }
    // Stops streaming and restores the topology but keeps the link.
    case 2:
      NotifyChange(0, 0);
      StopStreaming(false);
      RestoreTopology();
      NotifyError(kSessionRefused, "NOTIFICATION_STOP_STREAM");
      break;
    case 3:
      // Compared against the old layout, before NotifyChange stores the new one; a different
      // layout is asked for again.
      if (split != m_splitCount.load() || position != m_position.load()) RequestStreaming(split, position);
      NotifyChange(split, position);
      break;
    // Like kind 2, but the link is also reset.
    case 4:
      NotifyChange(0, 0);
      StopStreaming(false);
      RestoreTopology();
      ResetLink();
      NotifyError(kSessionDisconnected, "KIRO_NOTIFICATION_DISCONNECT");
      break;
    default:
      break;
  }
}

void OvDisplayCore::OnSocketError(const DisplayLinkError& error) {
  // Errors are ignored while the link is not connected.
  if (!IsTransmitterConnected()) return;
  // A heartbeat timeout ends the session like a lost link, keeping the capture enables.
  if (error.heartbeatTimeout) {
    StopStreaming(true);
    RestoreTopology();
    ResetLink();
    NotifyError(kSessionLinkLost, DisplayLinkError::kHeartbeatTimeoutText);
    return;
  }
  // Errors on the search channel or on an invalid socket leave the link alone.
  if (error.socket.channel == SocketChannel::kSearch || error.socket.invalidSocket) return;
  if (!EndsTheLink(error.socket.code)) return;
  StopStreaming(true);
  RestoreTopology();
  ResetLink();
  // The system's message as the error text carries it, after "<code>:".
  NotifyError(kSessionDisconnected, " " + error.socket.message);
}

// Any mode other than MPEG-2 or H.264 (kJpeg, for example) maps to the JPEG stream.
int OvDisplayCore::StreamFormat() const {
  switch (m_videoMode.load()) {
    case kMpeg2:
      return ovdisplay::kMpeg2Stream;
    case kH264:
      return ovdisplay::kH264Stream;
    default:
      return ovdisplay::kJpegStream;
  }
}

bool OvDisplayCore::SendRecord(const std::vector<uint8_t>& record) {
  return m_transmitter.SendTCP(record.data(), record.size());
}

bool OvDisplayCore::RequestStreaming(int splitCount, int position) {
  // Takes the stop count now, so only a stop after this call cancels a reconnect.
  return RequestStreaming(splitCount, position, m_socket->StopCount());
}

bool OvDisplayCore::RequestStreaming(int splitCount, int position, uint64_t linkStops) {
  // Capture goes off while the request is outstanding.
  CaptureOff(m_capture.load());
  LOG_INFO(">>> request stream, split count: " << splitCount << ", position: " << position);
  auto record = OvDisplayRecord::Control(ovdisplay::kRequestStreamTag, 1, static_cast<uint32_t>(splitCount),
                                         static_cast<uint32_t>(position), static_cast<uint32_t>(StreamFormat()));
  if (SendRecord(record)) return true;
  // The request goes out once more only after a reconnect that no stop interrupted, with the host
  // name sent first.
  if (!m_socket->ConnectTCP(linkStops)) {
    // A Disconnect asked for since the request was made: nothing failed.
    if (m_socket->StopCount() != linkStops) LOG_INFO("Connect stopped");
    return false;
  }
  NotifyDisplayListenersConnected(m_listeners);
  SendHostName();
  if (!SendRecord(record)) return false;
  LOG_INFO("TcpSend succeeds after reconnect");
  return true;
}

bool OvDisplayCore::SendHostName() {
  // The record carries p1 = 1, the name's length in p4 and the name's bytes as payload.
  const std::string& name = m_socket->HostName();
  OvDisplayRecordHead head;
  head.tag = ovdisplay::kHostNameTag;
  head.flags = ovdisplay::kSenderFlags;
  head.p1 = 1;
  head.p4 = static_cast<uint32_t>(name.size());
  if (SendRecord(OvDisplayRecord::Build(0, head, reinterpret_cast<const uint8_t*>(name.data()), name.size()))) {
    return true;
  }
  LOG_WARN("set data failed.");
  return false;
}

bool OvDisplayCore::SendVolumeKey(bool up) {
  // Fails without sending when the link is not connected.
  if (!IsTransmitterConnected()) return false;
  return SendRecord(
      OvDisplayRecord::Control(ovdisplay::kMediaCommandTag, up ? ovdisplay::kVolumeUp : ovdisplay::kVolumeDown));
}

int OvDisplayCore::VolumeUp() { return Volume(true); }
int OvDisplayCore::VolumeDown() { return Volume(false); }

int OvDisplayCore::Volume(bool up) {
  // Screen share returns whatever the service returns.
  if (m_sessionKind.load() == kScreenShareSession) {
    OvScreenService* screen = OvScreenService::GetInstance();
    return up ? screen->IncreaseVolume() : screen->DecreaseVolume();
  }
  // Receivers with the second media protocol take volume over the control channel.
  if (RemoteControlApi::GetMediaStreamingVersion() == 2) {
    up ? RemoteControlApi::SendVolumeUp() : RemoteControlApi::SendVolumeDown();
    // Reports 1 without checking the result of the control channel.
    return 1;
  }
  return SendVolumeKey(up) ? 1 : 0;
}

void OvDisplayCore::CheckResolution() {
  // Runs once per link (ResetLink clears the flag), and only in mirror mode with capture attached.
  if (m_resolutionChecked.load() || m_capture.load() == nullptr || GetCaptureMode() != kMirror) return;
  int desktopWidth = 0, desktopHeight = 0;
  m_options.primaryResolution(&desktopWidth, &desktopHeight);
  int width = m_receiverWidth.load(), height = m_receiverHeight.load();
  // The receiver must be landscape 4K, while the desktop may be 4K in either orientation. For
  // example, a 3840x2160 receiver with a 3840x2160 desktop gives a high-resolution notice.
  if (width >= 3840 && height >= 2160 && Is4K(desktopWidth, desktopHeight)) {
    if (!m_resolutionChecked.exchange(true)) NotifyDisplayListenersHighResolution(m_listeners, width, height);
    return;
  }
  int fitWidth = 0, fitHeight = 0;
  m_options.supportedResolution(width, height, &fitWidth, &fitHeight);
  // The receiver size must be exactly a supported size, and the desktop larger on some side.
  // Example: with a 1920x1080 receiver, a 2560x1440 desktop and a fit of 1920x1080, a resolution
  // change is reported.
  if (fitWidth == width && fitHeight == height && (desktopWidth > width || desktopHeight > height)) {
    // exchange makes sure only one caller reports, even under a race.
    if (!m_resolutionChecked.exchange(true)) NotifyDisplayListenersResolutionChange(m_listeners, width, height);
  }
}

void OvDisplayCore::ResetLink() {
  // Layout, receiver size and the resolution check are cleared, so the next session starts from
  // nothing.
  m_socket->Stop();
  m_splitCount = 0;
  m_position = 0;
  m_receiverWidth = 0;
  m_receiverHeight = 0;
  m_resolutionChecked = false;
}

void OvDisplayCore::WakeIdlePicture() {
  // Shares m_lock with SetIdleImage, so a picture request never interleaves with a change of image
  // path.
  std::lock_guard<std::mutex> lock(m_lock);
  m_transmitter.RequestIdlePicture();
}

// ---- Settings -----------------------------------------------------------

void OvDisplayCore::EnableAudio() {
  m_audioEnabled = true;
  ICaptureControl* capture = m_capture.load();
  // Screen share keeps capture audio off even when audio is enabled, since audio flows only in
  // legacy sessions.
  if (m_sessionKind.load() == kScreenShareSession) {
    m_audioSkip = kAudioBuffersSkippedAtStart;
    if (capture != nullptr) capture->EnableAudio(false);
  } else if (capture != nullptr) {
    capture->EnableAudio(true);
  }
}

void OvDisplayCore::DisableAudio() {
  m_audioEnabled = false;
  m_audioSkip = kAudioBuffersSkippedAtStart;
  if (ICaptureControl* capture = m_capture.load()) capture->EnableAudio(false);
}

void OvDisplayCore::SetHighQuality(bool on) {
  m_audioSkip = kAudioBuffersSkippedAtStart;
  // The split state is applied again together with quality, keeping capture and the encoder
  // consistent.
  bool split = m_splitCount.load() > 1;
  if (ICaptureControl* capture = m_capture.load()) {
    capture->SetHighQuality(on ? 1 : 0);
    capture->SetSplitScreen(split);
  }
  m_transmitter.UpdateSettings(
      [on, split](OvDisplayTransmitter::EncoderSettings& s) {
        s.qualityMode = on ? 1 : 0;
        s.halfSize = split;
      },
      true);
}

bool OvDisplayCore::IsHighQualityOff() {
  ICaptureControl* capture = m_capture.load();
  // False when no capture control is attached.
  return capture != nullptr && capture->GetHighQuality() == 0;
}

void OvDisplayCore::SetFrameRate30() {
  // Capture and the encoder both move to 30 frames a second.
  m_frameRate = 30;
  if (ICaptureControl* capture = m_capture.load()) capture->SetFrameRate30();
  m_transmitter.UpdateSettings([](OvDisplayTransmitter::EncoderSettings& s) { s.frameRate = 30; }, true);
}

void OvDisplayCore::SetVideoMode(int mode) {
  m_videoMode = mode;
  // Capture hands frames over only in its H.264 mode; the screen-share MJPEG
  // stream codes its pictures from those frames here.
  if (ICaptureControl* capture = m_capture.load()) {
    // Screen-share JPEG asks capture for H.264 mode; the transmitter still gets the real mode.
    capture->SetVideoMode(static_cast<VideoMode>(ScreenSharePictures() ? kH264 : mode));
  }
  m_transmitter.UpdateSettings([mode](OvDisplayTransmitter::EncoderSettings& s) { s.encodeMode = mode; }, false);
}

void OvDisplayCore::SetReceiverResolution(int width, int height) {
  m_receiverWidth = width;
  m_receiverHeight = height;
  // The receiver's size goes to capture and becomes the encoder's target.
  if (ICaptureControl* capture = m_capture.load()) capture->SetReceiverResolution(width, height);
  m_transmitter.UpdateSettings(
      [width, height](OvDisplayTransmitter::EncoderSettings& s) {
        s.targetWidth = width;
        s.targetHeight = height;
      },
      true);
}

void OvDisplayCore::SetCaptureSize(int width, int height) {
  // A non-positive side clears both: (1920, 0) becomes (0, 0).
  const bool given = width > 0 && height > 0;
  m_transmitter.UpdateSettings(
      [given, width, height](OvDisplayTransmitter::EncoderSettings& s) {
        s.captureWidth = given ? width : 0;
        s.captureHeight = given ? height : 0;
      },
      true);
}

// Also asks the screen service for app info in a screen-share session.
void OvDisplayCore::ConnectDisplay(uint32_t address) { ConnectDisplay(address, true); }

void OvDisplayCore::ConnectDisplay(uint32_t address, bool appInfo) {
  // A new session restores the topology again at its end.
  m_keepTopology = false;
  m_receiverAddress = address;
  // Screen share goes through the service and never touches the legacy socket.
  if (m_sessionKind.load() == kScreenShareSession) {
    SelectScreenShareOutput();
    if (appInfo) OvScreenService::GetInstance()->QueryAppInfo();
    return;
  }
  SetTargetAddress(address);
  // Legacy: the receiver address is set on the socket before the entry is sent.
  m_socket->SendEntry();
}

void OvDisplayCore::SetTargetAddress(uint32_t address) { m_socket->SetReceiver(address); }

bool OvDisplayCore::ScreenSharePictures() const {
  // True only for a screen-share session in JPEG mode, where frames are coded to pictures here.
  return m_sessionKind.load() == kScreenShareSession && m_videoMode.load() == kJpeg;
}

void OvDisplayCore::SelectScreenShareOutput() {
  SetVideoMode(OvScreenService::GetInstance()->IsH264() ? kH264 : kJpeg);
}

void OvDisplayCore::SetIdleImage(const std::wstring& path) {
  std::lock_guard<std::mutex> lock(m_lock);
  m_transmitter.SetIdleImagePath(path);
}

void OvDisplayCore::SetEncoderSize(int width, int height) {
  // Written from the transmitter's sink; the lock keeps width and height a consistent pair for
  // readers.
  std::lock_guard<std::mutex> lock(m_encoderSizeLock);
  m_encoderWidth = width;
  m_encoderHeight = height;
}

void OvDisplayCore::GetEncoderSize(int* width, int* height) const {
  std::lock_guard<std::mutex> lock(m_encoderSizeLock);
  *width = m_encoderWidth;
  *height = m_encoderHeight;
}

// Example: capture 3840x2160 and encoder 1920x1080. Toward the stream, x = 1000 becomes
// 1000*1920/3840 = 500, and back, 500 becomes 1000. The 64-bit product keeps large coordinates
// from overflowing, and the division truncates.
void OvDisplayCore::MapCursorPosition(int& x, int& y, bool toStream) {
  int encoderWidth = 0, encoderHeight = 0;
  GetEncoderSize(&encoderWidth, &encoderHeight);
  // Unchanged when either size is unknown or the two sizes are equal.
  if (encoderWidth <= 0 || encoderHeight <= 0) return;
  int captureWidth = 0, captureHeight = 0;
  m_options.captureFrameSize(&captureWidth, &captureHeight);
  if (captureWidth <= 0 || captureHeight <= 0) return;
  if (encoderWidth == captureWidth && encoderHeight == captureHeight) return;
  if (toStream) {
    x = static_cast<int>(static_cast<int64_t>(x) * encoderWidth / captureWidth);
    y = static_cast<int>(static_cast<int64_t>(y) * encoderHeight / captureHeight);
  } else {
    x = static_cast<int>(static_cast<int64_t>(captureWidth) * x / encoderWidth);
    y = static_cast<int>(static_cast<int64_t>(captureHeight) * y / encoderHeight);
  }
}

// Both factors stay 1.0 unless both sizes are known; for 1920x1080 over 3840x2160 they are 0.5.
void OvDisplayCore::GetEncoderScale(float* sx, float* sy) {
  *sx = *sy = 1.0f;
  int encoderWidth = 0, encoderHeight = 0, captureWidth = 0, captureHeight = 0;
  GetEncoderSize(&encoderWidth, &encoderHeight);
  m_options.captureFrameSize(&captureWidth, &captureHeight);
  if (encoderWidth <= 0 || encoderHeight <= 0 || captureWidth <= 0 || captureHeight <= 0) return;
  *sx = static_cast<float>(encoderWidth) / static_cast<float>(captureWidth);
  *sy = static_cast<float>(encoderHeight) / static_cast<float>(captureHeight);
}

void OvDisplayCore::SetWiredMode(bool wired) {
  if (ICaptureControl* capture = m_capture.load()) capture->SetWiredMode(wired);
  m_wiredMode = wired;
  // Wired mode turns on the encoder's low-QP setting.
  m_transmitter.UpdateSettings([wired](OvDisplayTransmitter::EncoderSettings& s) { s.lowQp = wired; }, true);
}

void OvDisplayCore::SetSessionKind(int kind) {
  // The transmitter's raw-output setting takes the session kind as it is.
  m_sessionKind = kind;
  m_transmitter.UpdateSettings([kind](OvDisplayTransmitter::EncoderSettings& s) { s.rawOutput = kind; }, false);
}

// The last non-zero frame size seen by ReceiveVideoBuffer, or 0 before any frame.
void OvDisplayCore::GetFrameSize(int* width, int* height) {
  *width = m_frameWidth.load();
  *height = m_frameHeight.load();
}
