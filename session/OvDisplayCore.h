#pragma once
// The session hub: one per process, made by the start-up function
// (app::StartEngines), which sets g_displayCore; until then it is null and
// every caller tests it. It drives capture, hands frames and sound to the
// transmitter and runs the legacy display link's session: start request,
// start reply, stream grants, receiver notifications and link errors. The
// control engine reaches it through IDisplayHubLink.
//
// Callers come from many threads (pages, the link's network thread, capture,
// the transmitter, the display switcher): flags, modes and sizes are
// atomics (the encoded size a pair under its own lock); m_lock guards only
// the idle picture; no lock is held while a listener, capture or the
// transmitter is called.
//
// Extension casting extends the desktop first: the display switcher runs on
// a thread of its own and reports to the hub's listeners (the hub among
// them), whose switch-done starts the stream. Stopping and disconnecting put
// back the topology the hub found.
#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "HttpServer/MediaFileHost.h"
#include "capture/DisplaySettingManager.h"
#include "capture/IAudioReceiver.h"
#include "capture/IDisplaySwitchListener.h"
#include "capture/IVideoReceiver.h"
#include "capture/MjpegPictureEncoder.h"
#include "receiver/EngineLinks.h"
#include "session/HubWorker.h"
#include "session/MediaStreaming.h"
#include "session/OvDisplaySocket.h"
#include "session/OvDisplayTransmitter.h"
#include "session/SessionListeners.h"
#include "session/SignInHelper.h"

class ICaptureControl;
class IOAuthListener;

class OvDisplayCore final : public IAudioReceiver,
                            public IVideoReceiver,
                            public IOvDisplaySocketListener,
                            public IOvDisplayListener,
                            public ITransmitterListener,
                            public IDisplayHubLink {
 public:
  enum SessionKind : int { kLegacySession = 0, kScreenShareSession = 1 };
  enum VideoModeCode : int { kMpeg2 = 0, kH264 = 1, kJpeg = 2 };

  // What the hub reads of the desktop; the defaults ask the display layer.
  struct Options {
    OvDisplaySocketSettings link;
    // The primary display's size.
    std::function<void(int* width, int* height)> primaryResolution;
    // The desktop mode that fits width x height (0 x 0 when none is known).
    std::function<void(int width, int height, int* outWidth, int* outHeight)> supportedResolution;
    // The control engine's current receiver (IPv4, host byte order); false
    // when there is none.
    std::function<bool(uint32_t* address)> currentReceiver;
    // What the display switcher works on; the desktop's by default.
    std::function<DisplaySettingManager::Dependencies()> displaySwitch;
    // The size of the frames capture makes (the desktop's or the window's).
    std::function<void(int* width, int* height)> captureFrameSize;
  };

  // Opens nothing and starts no thread.
  OvDisplayCore();
  explicit OvDisplayCore(Options options);
  // Ends the session, the display switches and the link's thread.
  ~OvDisplayCore();
  OvDisplayCore(const OvDisplayCore&) = delete;
  OvDisplayCore& operator=(const OvDisplayCore&) = delete;

  // Starts the display link's thread and hooks up the transmitter; with a
  // window and a capture controller also starts capture on that window.
  bool Init(uintptr_t window);
  void SetCapture(ICaptureControl* capture) { m_capture = capture; }
  // Stops streaming and capture, closes the link; listeners and settings stay.
  void Disconnect();
  // The page's Disconnect as it is handed to the worker, on the caller's
  // thread, so that it does not wait behind the calls handed over before it
  // on a receiver that does not answer: a connect of the display link in
  // progress ends (a link that is up stays), the screen-share requests under
  // way or waiting for their turn end (volume excepted) and a push link
  // still setting up ends. The calls it makes moot read
  // DisconnectsHandedOver where they are handed over and do nothing when it
  // has moved by the time they run.
  void DisconnectHandedOver();
  uint64_t DisconnectsHandedOver() const { return m_disconnectsHandedOver.load(); }
  bool DisconnectedSince(uint64_t handed) const { return DisconnectsHandedOver() != handed; }
  // On the worker, for a call that may connect the display link, handed over
  // when DisconnectsHandedOver was `handed`: the link's stop count to give
  // RequestStreaming or MediaPlay, one the link never reaches (the connect
  // does not begin, "Connect stopped") when a Disconnect was handed over
  // since. A Disconnect before the call stops nothing of it.
  uint64_t LinkStopsFor(uint64_t handed) const;
  static constexpr uint64_t kLinkStopped = ~uint64_t{0};

  // The hub's worker (HubWorker.h): runs the call after every call handed
  // over before it; false, and the call dropped, once the hub is ending.
  bool RunOnWorker(std::function<void()> call) { return m_worker.Run(std::move(call)); }
  // Ends the worker: what was not begun is dropped; the call under way and
  // the session's last Disconnect get kExitGrace, after which the requests
  // still waiting on a receiver are aborted and the legacy link stopped, so
  // that they end at once. The hub's end does this first; the start-up
  // function's teardown does it before the engines below stop.
  void CloseWorker();
  static constexpr std::chrono::milliseconds kExitGrace{2000};

  void AddListener(IOvDisplayListener* listener) { m_listeners.Add(listener); }
  void RemoveListener(IOvDisplayListener* listener) { m_listeners.Remove(listener); }
  const DisplayListenerList& Listeners() const { return m_listeners; }

  // Modes.
  void SetCaptureMode(int mode);
  void OnMirror();
  void OnMirrorApp();
  void OnExtension();
  void StopMirror();
  // Switches the display topology (-1: the one the hub found) when it is not
  // in force; when the wanted one is the desktop's extension already, the
  // listeners hear the switch done at once. tellListeners: whether the
  // session listeners hear the switch's result.
  void ChangeTopology(int topology, bool tellListeners);
  void StartStreaming();
  void StopStreaming(bool keepCapture);
  void ResumeStreaming();
  void RestartCapture();
  int GetCaptureMode() override;
  bool IsTransmitterConnected() const;
  bool IsStreaming() const { return m_streaming.load(); }

  // Events of the session (fan-outs that also touch the hub's own state).
  void NotifyChange(int splitCount, int position);
  void NotifyError(int code, const std::string& text);

  // Frame and sound intake (capture threads).
  void ReceiveVideoBuffer(const uint8_t* frame, int capacity, int width, int height, int format, int reserved1,
                          int reserved2) override;
  void OnVideoFormatChanged() override { m_transmitter.RequestReinit(); }
  void OnCaptureFailed() override { NotifyError(kSessionCaptureFailed, "Capture failed"); }
  void ReceiveAudioBuffer(const uint8_t* data, int size, int reserved1, int reserved2, int encoded) override;

  // The hub's own session events.
  void OnSwitchDisplayDone(bool ok) override;
  void OnStreamingStarted() override;
  void OnSendBacklog() override;

  // The transmitter's events.
  void OnTransmitterDisconnect() override;
  void OnTransmitterError(int code, std::string text) override { NotifyError(code, text); }

  // The legacy link's session control.
  void SendToUDP();
  void OnCodecReply(bool h264Accepted) override;
  void OnUDPSocket(const uint8_t* data, size_t length) override;
  void OnTCPSocket(const uint8_t* data, size_t length) override;
  void OnSocketError(const DisplayLinkError& error) override;
  bool RequestStreaming(int splitCount, int position) override;
  bool RequestStreaming(int splitCount, int position, uint64_t linkStops);
  bool SendHostName();
  bool SendVolumeKey(bool up);
  int VolumeUp();
  int VolumeDown();
  void CheckResolution();
  void ResetLink();
  void WakeIdlePicture();

  // Settings.
  void EnableAudio();
  void DisableAudio();
  bool IsAudioEnabled() const { return m_audioEnabled.load(); }
  void EnableHighQuality() { SetHighQuality(true); }
  void DisableHighQuality() { SetHighQuality(false); }
  bool IsHighQualityOff();
  void SetDwmCompositionWanted(bool on) { m_dwmWanted = on; }
  bool GetDwmCompositionWanted() const { return m_dwmWanted.load(); }
  void SetFrameRate30() override;
  void SetVideoMode(int mode);
  int GetVideoMode() const { return m_videoMode.load(); }
  // H.264 when the screen-share receiver takes it pushed, else JPEG (MJPEG).
  void SelectScreenShareOutput();
  // Frames go to the screen-share MJPEG stream as JPEG pictures, not to the
  // transmitter.
  bool ScreenSharePictures() const;
  void SetReceiverResolution(int width, int height);
  // The size of the pictures the encoder makes of the capture (0 x 0: the
  // capture's own), from the next picture on; the session's end clears it.
  void SetCaptureSize(int width, int height);
  void ConnectDisplay(uint32_t address) override;
  // The same; `appInfo` false leaves out the screen-share application
  // report (a Disconnect handed over since made it moot).
  void ConnectDisplay(uint32_t address, bool appInfo);
  void SetTargetAddress(uint32_t address);
  void SetIdleImage(const std::wstring& path);
  void MapCursorPosition(int& x, int& y, bool toStream) override;
  void GetEncoderScale(float* sx, float* sy);
  // The encoded picture's size; 0 x 0 until an encoder has run. The
  // transmitter tells it each time the encoder starts with a new size.
  void SetEncoderSize(int width, int height);
  void GetEncoderSize(int* width, int* height) const;
  void SetWiredMode(bool wired) override;
  void SetTransmitEncryption(bool on) override { m_transmitter.SetEncryption(on); }
  void SetTransmitKey(const std::vector<unsigned char>& key) override { m_transmitter.SetKey(key); }
  void SetSessionKind(int kind);
  int GetSessionKind() const { return m_sessionKind.load(); }
  void SetAllowRemoteMirror(bool on) { m_allowRemoteMirror = on; }
  void KeepDisplayTopology() { m_keepTopology = true; }
  void GetFrameSize(int* width, int* height) override;

  // Media playback (OvDisplayCoreMedia.cpp). The maker gives the hub its
  // media file server and media streaming theirs.
  void SetMediaFileHostMaker(MediaFileHostMaker maker);
  // What ends the uploads of media listeners when the looper is stopped
  // (MediaStreaming::SetUploadStop); given before the hub is used.
  void SetMediaUploadStop(MediaStreaming::UploadStop uploadStop) { m_media.SetUploadStop(std::move(uploadStop)); }
  // The media type of a web address: the receiver's player fetches it
  // itself (with the user agent on a legacy link); types 0 (music) and 1
  // (video) name a local file the hub serves.
  static constexpr int kWebMedia = 2;
  // 1 streaming (or stream requested), 0 not sent, -1 refused.
  int MediaPlay(const std::wstring& path, int mediaType, const std::wstring& userAgent);
  int MediaPlay(const std::wstring& path, int mediaType, const std::wstring& userAgent, uint64_t linkStops);
  void StartMediaStreaming();
  int StopMediaPlay();
  int StopMediaThread() { return StopMediaThread(true); }
  // `player` false leaves the screen-share player as it is.
  int StopMediaThread(bool player);
  void StartMediaThread() { m_media.StartThread(); }
  void AddMediaStreamingListener(IMediaStreamingListener* listener);
  void RemoveMediaStreamingListener(IMediaStreamingListener* listener);
  void ResetMSListener();
  // In media mode: the screen-share player stops and its display request ends.
  void StopScreenSharePlayer();
  int MediaSeek(int position);
  int MediaPause();
  int MediaResume();
  // Serves a file to the receiver (host byte order); its URL, "" when no
  // server could start.
  std::string SetMediaFile(uint32_t receiver, const std::string& utf8Path);
  void StopMediaFileServer();
  MediaStreaming& Media() { return m_media; }

  // Sign-in helpers 0 to 2, given once by whoever builds them; other
  // numbers and missing helpers are ignored.
  void SetSignInHelpers(std::array<std::unique_ptr<ISignInHelper>, 3> helpers);
  void StartSignIn(IOAuthListener* listener, int index, const std::string& text);
  // Every helper forgets the listener (its owner is going).
  void RemoveSignInListener(IOAuthListener* listener);
  void StopSignInServer(int index);

  OvDisplaySocket& Socket() { return *m_socket; }

  // The size of the last captured frame; 1024 x 768 until the first.
  std::atomic<int> m_frameWidth{1024};
  std::atomic<int> m_frameHeight{768};
  std::atomic<ICaptureControl*> m_capture{nullptr};
  std::atomic<bool> m_wiredMode{false};
  std::atomic<uint32_t> m_receiverAddress{0};
  // Frames per second asked of capture and encoder; 0 while capture's own rate holds.
  std::atomic<int> m_frameRate{0};
  OvDisplayTransmitter m_transmitter;

  // Session state (read by tests and the facade).
  std::atomic<int> m_receiverWidth{0};
  std::atomic<int> m_receiverHeight{0};
  // Sound buffers dropped after each (re)start of the stream, while the
  // receiver's player settles.
  static constexpr int kAudioBuffersSkippedAtStart = 100;
  std::atomic<int> m_audioSkip{kAudioBuffersSkippedAtStart};
  std::atomic<int> m_splitCount{0};
  std::atomic<int> m_position{0};
  std::atomic<uint32_t> m_startMessageCount{0};
  std::atomic<bool> m_keepTopology{false};
  std::atomic<bool> m_allowRemoteMirror{false};

 private:
  // Where the display switcher reports: on to the hub's listeners, on the
  // switcher's thread, in list order.
  class SwitchRelay final : public IDisplaySwitchListener {
   public:
    explicit SwitchRelay(const DisplayListenerList& listeners) : m_listeners(listeners) {}
    void OnSwitchDisplayDone(bool done) override { NotifyDisplayListenersSwitchDone(m_listeners, done); }
    void OnSwitchDisplayError(int code, const std::string& text) override {
      NotifyDisplayListenersError(m_listeners, code, text);
    }

   private:
    const DisplayListenerList& m_listeners;
  };

  // Back to the topology the hub found, unless it is to be kept.
  void RestoreTopology();
  void SetHighQuality(bool on);
  int Volume(bool up);
  // Capture sound on only where it is shared (legacy session, user wish);
  // otherwise off, dropping the first buffers of the next start.
  void ApplyAudioWish(ICaptureControl* capture);
  // Capture's picture (and sound as wished) on, and the transmitter sending
  // from an empty queue.
  void StartStreamOutput(ICaptureControl* capture);
  void CaptureOff(ICaptureControl* capture);
  void SwitchMode(int target, const char* text);
  int StreamFormat() const;
  bool SendRecord(const std::vector<uint8_t>& record);
  void OnRequestResult(const OvDisplayRecordHead& head);
  void OnNotification(const OvDisplayRecordHead& head);
  // Streaming signal off, last-sent stamp cleared, encoder reset, ring emptied.
  void ResetTransmitter();
  ISignInHelper* SignInHelper(int index);

  Options m_options;
  std::unique_ptr<OvDisplaySocket> m_socket;
  DisplayListenerList m_listeners;
  std::mutex m_lock;  // the idle picture
  std::mutex m_startLock;
  std::vector<uint8_t> m_startMessage;  // under m_startLock
  std::atomic<bool> m_streaming{false};
  std::atomic<bool> m_startReplySeen{false};
  std::atomic<bool> m_dwmWanted{false};
  std::atomic<bool> m_audioEnabled{false};
  std::atomic<bool> m_resolutionChecked{false};
  std::atomic<int> m_sessionKind{kLegacySession};
  std::atomic<int> m_savedCaptureMode{kStopped};
  std::atomic<int> m_videoMode{kH264};
  std::atomic<bool> m_initialised{false};
  std::atomic<uint64_t> m_disconnectsHandedOver{0};
  // The screen-share MJPEG stream's pictures, coded on the capture thread.
  MjpegPictureEncoder m_mjpegPictures;

  MediaStreaming m_media;
  std::mutex m_mediaFileLock;
  MediaFileHostMaker m_fileHostMaker;                 // under m_mediaFileLock
  std::unique_ptr<IMediaFileHost> m_mediaFileServer;  // under m_mediaFileLock
  std::mutex m_signInLock;
  std::array<std::unique_ptr<ISignInHelper>, 3> m_signIn;  // under m_signInLock; never replaced
  mutable std::mutex m_encoderSizeLock;
  int m_encoderWidth = 0;   // under m_encoderSizeLock
  int m_encoderHeight = 0;  // under m_encoderSizeLock

  // Its calls use every member above; the destructor closes it first.
  HubWorker m_worker;

  // Last: the switches end (the destructor stops them first) before the
  // relay and the listener list they report to.
  SwitchRelay m_switchRelay{m_listeners};
  DisplaySettingManager m_displaySettings;
};

extern OvDisplayCore* g_displayCore;
