// The session hub's media playback: local files played by the receiver's
// player, the media file server, and the hub's sign-in helpers.
#include <exception>

#include "OvScreen/OvScreenService.h"
#include "capture/ICaptureControl.h"
#include "core/Logger.h"
#include "session/OvDisplayCore.h"

void OvDisplayCore::SetMediaFileHostMaker(MediaFileHostMaker maker) {
  m_media.SetFileHostMaker(maker);
  std::lock_guard<std::mutex> lock(m_mediaFileLock);
  m_fileHostMaker = std::move(maker);
}

int OvDisplayCore::MediaPlay(const std::wstring& path, int mediaType, const std::wstring& userAgent) {
  return MediaPlay(path, mediaType, userAgent, m_socket->StopCount());
}

int OvDisplayCore::MediaPlay(const std::wstring& path, int mediaType, const std::wstring& userAgent,
                             uint64_t linkStops) {
  if (path.empty()) {
    LOG_ERROR("Media play target invalid!!");
    return -1;
  }
  ResetTransmitter();
  ICaptureControl* capture = m_capture.load();
  CaptureOff(capture);
  // Where ResumeStreaming returns to; a second play keeps the first's.
  if (int mode = GetCaptureMode(); mode != kMedia) m_savedCaptureMode = mode;
  if (capture != nullptr) capture->SetCaptureMode(CaptureMode::kMediaPlay);

  if (m_sessionKind.load() == kScreenShareSession) {
    SelectScreenShareOutput();
    ResetMSListener();
    // A web address goes to the player as it is.
    return OvScreenService::GetInstance()->Play(mediaType, path);
  }
  uint32_t receiver = 0;
  if (!m_options.currentReceiver(&receiver)) {
    LOG_WARN("MediaPlay - No current device");
    return -1;
  }
  if (mediaType == kWebMedia) {
    m_media.SetWebSource(receiver, path, userAgent);
  } else if (!m_media.BuildMediaUrl(receiver, path, userAgent)) {
    LOG_ERROR("MediaPlay - no file server for the receiver");
    return -1;
  }
  if (IsTransmitterConnected()) {
    StartMediaStreaming();
    return 1;
  }
  // The receiver's grant starts the looper (the media branch of the grant).
  return RequestStreaming(0, 0, linkStops) ? 1 : 0;
}

void OvDisplayCore::StartMediaStreaming() {
  // A running looper stops the current item and opens the new one; one
  // that a stop has ended is followed by a new looper once it has ended.
  if (m_media.Replay() == 1) return;
  if (m_splitCount.load() == 1) {
    m_media.StartThread();
  } else {
    // The player needs the whole screen; the host-control page asks for it.
    NotifyDisplayListenersFullScreen(m_listeners);
  }
}

int OvDisplayCore::StopMediaPlay() {
  // Only a link that is up can carry the stop command.
  if (IsTransmitterConnected()) m_media.Stop();
  StopScreenSharePlayer();
  return 0;
}

int OvDisplayCore::StopMediaThread(bool player) {
  m_media.StopAndJoin();
  if (player) StopScreenSharePlayer();
  return 0;
}

void OvDisplayCore::StopScreenSharePlayer() {
  if (GetCaptureMode() != kMedia) return;
  OvScreenService* screen = OvScreenService::GetInstance();
  screen->Stop();
  screen->StopDisplay();
}

void OvDisplayCore::AddMediaStreamingListener(IMediaStreamingListener* listener) {
  m_media.AddListener(listener);
  OvScreenService::GetInstance()->AddMediaListener(listener);
}

void OvDisplayCore::RemoveMediaStreamingListener(IMediaStreamingListener* listener) {
  m_media.RemoveListener(listener);
  OvScreenService::GetInstance()->RemoveMediaListener(listener);
}

void OvDisplayCore::ResetMSListener() {
  // The screen-share client makes a new server at each connection, whose
  // handler starts without listeners.
  for (IMediaStreamingListener* listener : m_media.Listeners()) {
    LOG_INFO("ResetMSListener Add to Screen TX HTTP server");
    OvScreenService::GetInstance()->AddMediaListener(listener);
  }
}

int OvDisplayCore::MediaSeek(int position) {
  OvScreenService::GetInstance()->Seek(position);
  m_media.Seek(position);
  return 0;
}

int OvDisplayCore::MediaPause() {
  OvScreenService::GetInstance()->Pause();
  m_media.Pause();
  return 0;
}

int OvDisplayCore::MediaResume() {
  OvScreenService::GetInstance()->Resume();
  m_media.Resume();
  return 0;
}

std::string OvDisplayCore::SetMediaFile(uint32_t receiver, const std::string& utf8Path) {
  std::lock_guard<std::mutex> lock(m_mediaFileLock);
  if (!m_mediaFileServer && m_fileHostMaker) m_mediaFileServer = m_fileHostMaker();
  if (!m_mediaFileServer) return std::string();
  try {
    return m_mediaFileServer->ServeFile(receiver, utf8Path);
  } catch (const std::exception& e) {
    // No usable local address or no port: the page gets no URL.
    LOG_ERROR("Media file server failed: " << e.what());
    return std::string();
  }
}

void OvDisplayCore::StopMediaFileServer() {
  std::lock_guard<std::mutex> lock(m_mediaFileLock);
  if (m_mediaFileServer) m_mediaFileServer->StopServing();
}

// ---- Sign-in helpers -------------------------------------------------------

void OvDisplayCore::SetSignInHelpers(std::array<std::unique_ptr<ISignInHelper>, 3> helpers) {
  std::lock_guard<std::mutex> lock(m_signInLock);
  for (size_t i = 0; i < m_signIn.size(); ++i) {
    if (!m_signIn[i]) m_signIn[i] = std::move(helpers[i]);
  }
}

ISignInHelper* OvDisplayCore::SignInHelper(int index) {
  if (index < 0 || index >= static_cast<int>(m_signIn.size())) return nullptr;
  std::lock_guard<std::mutex> lock(m_signInLock);
  // Helpers live as long as the hub once set, so the pointer may be used unlocked.
  return m_signIn[static_cast<size_t>(index)].get();
}

void OvDisplayCore::StartSignIn(IOAuthListener* listener, int index, const std::string& text) {
  if (ISignInHelper* helper = SignInHelper(index)) helper->StartSignIn(listener, index, text);
}

void OvDisplayCore::RemoveSignInListener(IOAuthListener* listener) {
  for (int index = 0; index < static_cast<int>(m_signIn.size()); ++index) {
    if (ISignInHelper* helper = SignInHelper(index)) helper->RemoveListener(listener);
  }
}

void OvDisplayCore::StopSignInServer(int index) {
  if (ISignInHelper* helper = SignInHelper(index)) helper->StartRedirectServer(false);
}
