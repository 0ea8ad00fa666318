#include "session/MediaStreaming.h"

#include <chrono>
#include <exception>
#include <utility>

#include "core/Logger.h"
#include "core/string_util.h"
#include "platform/byte_order.h"
#include "session/OvDisplayFormats.h"
#include "session/OvDisplaySocket.h"

namespace {

// Every media record takes the next number of one counter of the process,
// whether or not its send succeeds.
std::atomic<uint32_t> g_mediaSequence{0};

// Texts handed to the player are cut to this many characters.
constexpr size_t kTextLimit = 32768;

constexpr auto kIdleSleep = std::chrono::milliseconds(100);

// Frame kind (p1 of a tag-2 record) of a media file's bytes.
constexpr uint32_t kMediaFileKind = 6;

std::wstring Cut(const std::wstring& text) { return text.size() > kTextLimit ? text.substr(0, kTextLimit) : text; }

std::vector<uint8_t> MediaRecord(uint32_t tag, uint32_t p1, uint32_t p2, uint32_t p3, uint32_t p4, const uint8_t* data,
                                 size_t length) {
  OvDisplayRecordHead head;
  head.tag = tag;
  head.flags = ovdisplay::kSenderFlags;
  head.p1 = p1, head.p2 = p2, head.p3 = p3, head.p4 = p4;
  return OvDisplayRecord::Build(g_mediaSequence.fetch_add(1), head, data, length);
}

}  // namespace

// State of one looper run; only the looper thread touches it.
struct MediaStreaming::Run {
  File file{nullptr, &MediaStreaming::CloseFile};
  bool sending = false;
  std::vector<uint8_t> chunk = std::vector<uint8_t>(kChunkSize);
  size_t chunkLength = 0;
  size_t sent = 0;
  std::wstring text1, text2;
  // The player answers stops in the order they were sent, so the first
  // answers after a replay are owed to the items it replaced (the replay's
  // own stop and any asked for before it) and end nothing, whatever else the
  // old item still reports meanwhile. Unless a stop was asked for during the
  // current item, one answered before the player has said something about
  // it belongs to an earlier run (its final stop) and ends nothing either.
  int staleStops = 0;
  bool heard = false;
};

void MediaStreaming::CloseFile(std::FILE* file) {
  if (file != nullptr) std::fclose(file);
}

MediaStreaming::~MediaStreaming() {
  StopAndJoin(true);
  StartFileServer(false);
  // No looper is left to make an upload: the stop is let go, as the
  // reporter outlives this.
  std::lock_guard<std::mutex> gate(m_startLock);
  ResumeUploadsLocked();
}

void MediaStreaming::SetFileHostMaker(MediaFileHostMaker maker) {
  std::lock_guard<std::mutex> lock(m_lock);
  m_fileHostMaker = std::move(maker);
}

void MediaStreaming::SetUploadStop(UploadStop uploadStop) {
  std::lock_guard<std::mutex> gate(m_startLock);
  // A stop in force moves to the new one.
  const bool stopped = m_uploadsStopped;
  ResumeUploadsLocked();
  m_uploadStop = std::move(uploadStop);
  if (stopped) StopUploadsLocked();
}

void MediaStreaming::StopUploadsLocked() {
  // Once per stop until the next start: those that begin meanwhile end at
  // once anyway.
  if (m_uploadsStopped || !m_uploadStop.stop) return;
  m_uploadStop.stop();
  m_uploadsStopped = true;
}

void MediaStreaming::ResumeUploadsLocked() {
  if (!m_uploadsStopped) return;
  m_uploadsStopped = false;
  if (m_uploadStop.resume) m_uploadStop.resume();
}

std::wstring MediaStreaming::Source() const {
  std::lock_guard<std::mutex> lock(m_lock);
  return m_source;
}

// ---- Set-up --------------------------------------------------------------

bool MediaStreaming::BuildMediaUrl(uint32_t address, const std::wstring& path, const std::wstring& userAgent) {
  m_address = address;
  m_mode = kUrlMode;
  StartFileServer(true);
  std::lock_guard<std::mutex> lock(m_lock);
  m_userAgent = userAgent;
  m_filePath = path;
  m_source.clear();
  ++m_serveGeneration;
  if (!m_fileServer) return false;
  std::string url;
  try {
    url = m_fileServer->ServeFile(address, WideToUtf8(path));
  } catch (const std::exception& e) {
    LOG_ERROR("Media file server failed: " << e.what());
  }
  m_serving = !url.empty();
  m_source = Utf8ToWide(url);
  return m_serving;
}

void MediaStreaming::SetWebSource(uint32_t address, const std::wstring& url, const std::wstring& userAgent) {
  m_address = address;
  m_mode = kUrlMode;
  std::lock_guard<std::mutex> lock(m_lock);
  m_userAgent = userAgent;
  m_source = m_filePath = url;
  // A file server of an earlier item is no longer this run's.
  ++m_serveGeneration;
}

void MediaStreaming::SetPushSource(const std::wstring& path, int mode) {
  std::lock_guard<std::mutex> lock(m_lock);
  m_mode = mode;
  m_source = m_filePath = path;
}

void MediaStreaming::StartFileServer(bool start) {
  std::lock_guard<std::mutex> lock(m_lock);
  if (m_fileServer && m_serving && start) return;
  if (!start) {
    StopFileServerLocked();
    return;
  }
  // The server itself starts with the file it serves (BuildMediaUrl).
  if (!m_fileServer && m_fileHostMaker) m_fileServer = m_fileHostMaker();
}

void MediaStreaming::StopFileServerLocked() {
  if (m_fileServer) m_fileServer->StopServing();
  m_fileServer.reset();
  m_serving = false;
}

// ---- The looper thread ---------------------------------------------------

void MediaStreaming::StartThread() {
  std::lock_guard<std::mutex> gate(m_startLock);
  if (m_closed) return;
  if (m_stopping) {
    // The ending looper still uses the run's shared state: this one starts
    // when it has ended.
    m_startKept = true;
    return;
  }
  if (!m_running.load()) LaunchLocked();
}

void MediaStreaming::LaunchLocked() {
  // Cleared before the thread exists, so a stop asked for from now on holds.
  m_stopEvent.Reset();
  m_joinAsked = false;
  m_connectStop.Clear();
  ResumeUploadsLocked();
  m_replayRequested = false;
  m_running = true;
  // A run that has ended and that no stop took (or the looper that starts
  // this one, stopped from its own thread) is joined by the new looper.
  std::thread previous = std::move(m_thread);
  m_thread = std::thread([this, previous = std::move(previous)]() mutable {
    if (previous.joinable()) previous.join();
    ThreadProc();
  });
}

void MediaStreaming::ThreadProc() {
  for (;;) {
    try {
      Start();
    } catch (const std::exception& e) {
      LOG_ERROR("Media streaming looper failed: " << e.what());
      ClearReplies();
    }
    if (media_internal::BeforeLooperEnds) media_internal::BeforeLooperEnds();
    // A replay asked for while the run was ending plays as a new run. The
    // decision and the end of the run are one step under m_startLock: a
    // replay asked for after it finds the looper ended (Replay gives 0),
    // and a start kept while a stop ended it starts here, as nothing of this
    // looper runs any more.
    std::lock_guard<std::mutex> lock(m_startLock);
    if (!m_joinAsked.load() && m_replayRequested.exchange(false)) {
      m_stopEvent.Reset();
      continue;
    }
    m_running = false;
    m_stopping = false;
    if (std::exchange(m_startKept, false) && !m_closed) LaunchLocked();
    return;
  }
}

void MediaStreaming::StopAndJoin(bool forGood) {
  std::thread ending;
  {
    // One step with the looper it takes: a start from here on either finds
    // that looper ending and waits for its end, or finds none and runs with
    // its own stops cleared, which this stop does not touch again.
    std::lock_guard<std::mutex> gate(m_startLock);
    m_joinAsked = true;
    m_stopEvent.Set();
    m_wake.Set();
    // A receiver that drops the link's SYNs would hold the join for the
    // system's whole attempt.
    if (OvDisplaySocket* socket = m_socket.load()) {
      socket->StopConnect(m_connectStop);
    } else {
      m_connectStop.Set();
    }
    // So would a listener's upload in the looper's call (OnMediaFile) to a
    // receiver that reads the post and never answers: it ends too, one
    // still finding or reading its file included.
    StopUploadsLocked();
    if (m_running.load()) m_stopping = true;
    if (forGood) {
      m_closed = true;
      m_startKept = false;
    }
    if (m_thread.get_id() != std::this_thread::get_id()) ending = std::move(m_thread);
  }
  if (media_internal::AfterLooperStopAsked) media_internal::AfterLooperStopAsked();
  if (ending.joinable()) ending.join();
}

int MediaStreaming::Start() {
  OvDisplaySocket* socket = m_socket.load();
  if (socket == nullptr) return 0;
  if (!socket->IsConnected()) {
    // The port stays the link's own setting.
    if (uint32_t address = m_address.load(); address != 0) socket->SetReceiver(address);
    if (!socket->ConnectTCP(m_connectStop)) {
      if (m_connectStop.IsSet()) {
        LOG_INFO("Media streaming connect stopped");
        return 0;
      }
      LOG_WARN("Media streaming connect fail");
      m_listeners.ForEach([](IMediaStreamingListener* l) { l->OnPlayError(0, std::string()); });
      return 0;
    }
  }
  m_duration = 0;
  m_currentTime = 0;
  m_pendingCommands = 0;
  m_seekPosition = 0;
  // Requests meant for an earlier run.
  m_closeRequested = false;
  m_stopsAsked = 0;
  {
    std::lock_guard<std::mutex> lock(m_repliesLock);
    m_replies.clear();
  }
  std::wstring source, userAgent, filePath;
  {
    std::lock_guard<std::mutex> lock(m_lock);
    source = m_source, userAgent = m_userAgent, filePath = m_filePath;
    m_runGeneration = m_serveGeneration;
  }
  m_listeners.ForEach([&](IMediaStreamingListener* l) { l->OnMediaFile(filePath); });
  return EnterLooper(source, userAgent);
}

int MediaStreaming::EnterLooper(const std::wstring& source, const std::wstring& text) {
  if (m_mode.load() == kUrlMode) return ovWifiStreamLooper(File(nullptr, &CloseFile), source, text);
  if (source.empty()) return -1;
  File file(std::fopen(WideToUtf8(source).c_str(), "rb"), &CloseFile);
  if (!file) return -1;
  std::printf("OvWifi entering Av. stream looper\n");
  std::fflush(stdout);
  return ovWifiStreamLooper(std::move(file), std::wstring(), std::wstring());
}

bool MediaStreaming::SendOpenCommand(Run& run) {
  switch (m_mode.load()) {
    case 0:
      return run.file && SendCommand(kOpenMode0, kNoData, 0) == 1;
    case 1:
      return run.file && SendCommand(kOpenMode1, kNoData, 0) == 1;
    case kUrlMode:
      return SendCommand(kOpenUrl, kNoData, 0) == 1;
    default:
      return false;
  }
}

int MediaStreaming::ovWifiStreamLooper(File file, const std::wstring& text1, const std::wstring& text2) {
  Run run;
  run.file = std::move(file);
  run.text1 = Cut(text1);
  run.text2 = Cut(text2);
  SendOpenCommand(run);
  while (!m_stopEvent.IsSet()) {
    if (m_replayRequested.exchange(false)) DoReplay(run);
    if (m_closeRequested.exchange(false)) {
      run.file.reset();
      run.sending = false;
    }
    std::vector<uint8_t> reply;
    bool haveReply = false;
    {
      std::lock_guard<std::mutex> lock(m_repliesLock);
      if (!m_replies.empty()) {
        reply = std::move(m_replies.front());
        m_replies.pop_front();
        haveReply = true;
      }
    }
    if (haveReply && ProcessReply(run, reply) < 0) m_stopEvent.Set();

    if (run.sending && run.file) {
      if (run.sent == run.chunkLength) {
        size_t count = std::fread(run.chunk.data(), 1, kChunkSize, run.file.get());
        if (count == 0) {
          run.sending = false;
          SendCommand(kEndOfFile, kNoData, 0);
          continue;
        }
        run.chunkLength = count;
        run.sent = 0;
      }
      if (SendFileData(run.chunk.data() + run.sent, run.chunkLength - run.sent) != 1) break;
      run.sent = run.chunkLength;
    } else {
      // Asleep until the next turn; a reply or a stop wakes it early.
      m_wake.Wait(kIdleSleep);
    }
    SendPendingCommand();
  }
  LOG_INFO("Sending AV_STOP");
  SendCommand(StopCommand(), kNoData, 0);
  run.file.reset();
  m_listeners.ForEach([](IMediaStreamingListener* l) { l->OnPlayEnd(0); });
  ClearReplies();
  return 0;
}

void MediaStreaming::SendPendingCommand() {
  static const struct {
    uint32_t bit, command;
  } kOrder[] = {{kSeekBit, kSeekPlay}, {kVolumeUpBit, kVolumeUp}, {kVolumeDownBit, kVolumeDown},
                {kPauseBit, kPause},   {kResumeBit, kResume},     {kStopBit, 0}};
  uint32_t pending = m_pendingCommands.load();
  for (const auto& entry : kOrder) {
    if ((pending & entry.bit) == 0) continue;
    // Taken atomically: a command a page sets meanwhile waits for its turn.
    m_pendingCommands.fetch_and(~entry.bit);
    if (entry.bit == kSeekBit) {
      int position = m_seekPosition.load();
      if (position < 0 || position > m_duration.load()) return;
      std::printf("sending AV_PLAYER_SEEKPLAY to position %d\n", position);
      std::fflush(stdout);
      m_seekPending = true;
      SendCommand(kSeekPlay, kValue32, static_cast<uint32_t>(position));
    } else if (entry.bit == kStopBit) {
      SendAskedStop();
    } else {
      SendCommand(entry.command, kNoData, 0);
    }
    return;
  }
}

void MediaStreaming::DoReplay(Run& run) {
  // The item playing now is stopped first; neither this stop's answer nor
  // those of stops asked for before the replay is the new item's. A stop
  // counted after this point was asked for after the replay.
  run.staleStops += m_stopsAsked.exchange(0) + 1;
  SendCommand(StopCommand(), kNoData, 0);
  run.heard = false;
  m_duration = 0;
  m_currentTime = 0;
  m_pendingCommands = 0;
  m_seekPosition = 0;
  std::wstring source, filePath;
  {
    std::lock_guard<std::mutex> lock(m_lock);
    source = m_source, filePath = m_filePath;
    m_runGeneration = m_serveGeneration;
    run.text1 = Cut(m_source);
    run.text2 = Cut(m_userAgent);
  }
  m_listeners.ForEach([&](IMediaStreamingListener* l) { l->OnMediaFile(filePath); });
  run.sending = false;
  run.chunkLength = run.sent = 0;
  run.file.reset();
  if (m_mode.load() != kUrlMode && !source.empty()) {
    run.file.reset(std::fopen(WideToUtf8(source).c_str(), "rb"));
  }
  SendOpenCommand(run);
}

int MediaStreaming::Replay() {
  std::lock_guard<std::mutex> lock(m_startLock);
  if (m_closed) return 0;
  if (m_stopping) {
    m_startKept = true;
    return 1;
  }
  if (!m_running.load()) return 0;
  m_replayRequested = true;
  m_wake.Set();
  return 1;
}

void MediaStreaming::SendAskedStop() {
  // Counted before it goes, so that its answer, however quick, finds it
  // counted (a stop that cannot be sent means a link that answers nothing).
  ++m_stopsAsked;
  SendCommand(StopCommand(), kNoData, 0);
}

int MediaStreaming::Stop() {
  SendAskedStop();
  if (m_mode.load() != kUrlMode) {
    // The looper owns the file: it closes it at its next turn.
    m_closeRequested = true;
    m_wake.Set();
  }
  return 0;
}

void MediaStreaming::Seek(int position) {
  if (m_duration.load() == 0) return;
  m_seekPosition = position;
  m_pendingCommands |= kSeekBit;
}

uint32_t MediaStreaming::StopCommand() const { return m_mode.load() == kUrlMode ? kStopUrl : kStopPush; }

// ---- The player's records ------------------------------------------------

void MediaStreaming::QueueReply(const uint8_t* data, size_t length) {
  if (data == nullptr || length == 0) return;
  {
    std::lock_guard<std::mutex> lock(m_repliesLock);
    m_replies.emplace_back(data, data + length);
  }
  m_wake.Set();
}

int MediaStreaming::ClearReplies() {
  m_duration = 0;
  m_currentTime = 0;
  {
    std::lock_guard<std::mutex> lock(m_repliesLock);
    m_replies.clear();
  }
  // The server of this run's file; one a newer play has set up stays.
  std::lock_guard<std::mutex> lock(m_lock);
  if (m_serveGeneration == m_runGeneration) StopFileServerLocked();
  return -1;
}

// The file's size, the read position kept.
void MediaStreaming::AnswerFileSize(Run& run) {
  std::FILE* file = run.file.get();
  off_t here = ftello(file);
  fseeko(file, 0, SEEK_END);
  off_t size = ftello(file);
  fseeko(file, here, SEEK_SET);
  SendCommand(kFileSize, kValue64, static_cast<uint64_t>(size < 0 ? 0 : size));
}

// Moves the read position (to the end when the offset is past it) and sends
// from there; the answer is the position reached.
void MediaStreaming::AnswerFileSeek(Run& run, uint64_t offset) {
  std::FILE* file = run.file.get();
  if (offset > static_cast<uint64_t>(INT64_MAX) || fseeko(file, static_cast<off_t>(offset), SEEK_SET) != 0) {
    fseeko(file, 0, SEEK_END);
  }
  off_t reached = ftello(file);
  SendCommand(kFileSeek, kValue64, static_cast<uint64_t>(reached < 0 ? 0 : reached));
  run.chunkLength = run.sent = 0;
  run.sending = true;
}

int MediaStreaming::ProcessReply(Run& run, const std::vector<uint8_t>& record) {
  OvDisplayRecordHead head;
  if (!OvDisplayRecordHead::Read(record.data(), record.size(), &head)) return 0;
  const uint32_t command = head.p1, type = head.p2, length = head.p3, result = head.p4;
  const uint8_t* data = record.data() + ovdisplay::kRecordHeadSize;
  const size_t available = record.size() - ovdisplay::kRecordHeadSize;
  // A request is taken only with result 0 and exactly the data it needs.
  auto request = [&](uint32_t wantType, uint32_t wantLength) {
    return result == 0 && type == wantType && length == wantLength && available >= wantLength;
  };
  auto report = [&](uint32_t wantType, uint32_t wantLength) {
    return type == wantType && length == wantLength && available >= wantLength;
  };
  auto playError = [&] {
    int code = static_cast<int>(result);
    m_listeners.ForEach([&](IMediaStreamingListener* l) { l->OnPlayError(code, std::string()); });
  };
  if (command == kStopPush || command == kStopUrl) {
    if (run.staleStops > 0) {
      --run.staleStops;
      return 0;
    }
    if (m_stopsAsked.load() == 0 && !run.heard) return 0;
  }
  run.heard = true;
  switch (command) {
    case kOpenMode1:
    case kOpenUrl:
    case kOpenMode0:
      if (result == 0) {
        m_listeners.ForEach([](IMediaStreamingListener* l) { l->OnStartPlay(); });
        return 0;
      }
      if (result == 1 || result == 2 || result == 3 || result == 4 || result == 7) playError();
      return -1;
    case kStopPush:
    case kStopUrl:
      if (result == 1 || result == 5 || result == 6) playError();
      return -1;
    case kFileSize: {
      // Mode 2 has no file: a size or file-seek request there is the peer's mistake.
      if (request(kValue64, 8) && run.file) AnswerFileSize(run);
      return 0;
    }
    case kQueryValue:
      if (request(kValue32, 4)) SendCommand(kQueryValue, kValue32, 1);
      return 0;
    case kFileSeek:
      if (request(kValue64, 8) && run.file) AnswerFileSeek(run, platform::LoadLE64(data));
      return 0;
    case kStopSending:
      if (request(kNoData, 0)) run.sending = false;
      return 0;
    case kDuration:
      if (report(kValue32, 4)) {
        int duration = static_cast<int>(platform::LoadLE32(data));
        m_duration = duration;
        m_listeners.ForEach([&](IMediaStreamingListener* l) { l->OnTotalTime(duration); });
      }
      return 0;
    case kPosition:
      if (report(kValue32, 4)) {
        if (m_seekPending.exchange(false)) return 0;
        int position = static_cast<int>(platform::LoadLE32(data));
        m_currentTime = position;
        m_listeners.ForEach([&](IMediaStreamingListener* l) { l->OnCurrentTime(position); });
      }
      return 0;
    case kSeekPlay:
      m_seekPending = false;
      return 0;
    case kPause:
    case kResume:
    case kVolumeUp:
    case kVolumeDown:
      return 0;
    case kFirstText:
      if (result == 0) SendText(kFirstText, run.text1);
      return 0;
    case kSecondText:
      if (result == 0) SendText(kSecondText, run.text2);
      return 0;
    default:
      // 7, 13, 14, 15 and anything unknown end the run.
      return -1;
  }
}

// ---- Records -------------------------------------------------------------

bool MediaStreaming::SendRecord(const std::vector<uint8_t>& record) {
  OvDisplaySocket* socket = m_socket.load();
  return socket != nullptr && socket->SendTCP(record.data(), record.size());
}

int MediaStreaming::SendCommand(uint32_t command, int dataType, uint64_t value) {
  uint8_t data[8];
  size_t length = 0;
  switch (dataType) {
    case kNoData:
      break;
    case kValue32:
      platform::StoreLE32(data, static_cast<uint32_t>(value)), length = 4;
      break;
    case kValue64:
      platform::StoreLE64(data, value), length = 8;
      break;
    default:
      return -1;
  }
  auto record = MediaRecord(ovdisplay::kMediaCommandTag, command, static_cast<uint32_t>(dataType),
                            static_cast<uint32_t>(length), 0, data, length);
  return SendRecord(record) ? 1 : 0;
}

bool MediaStreaming::SendText(uint32_t command, const std::wstring& text) {
  // The receiver reads the text as bytes of the system's code page: UTF-8 here.
  const std::string bytes = WideToUtf8(text);
  auto record = MediaRecord(ovdisplay::kMediaCommandTag, command, kText, static_cast<uint32_t>(bytes.size()), 0,
                            reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
  return SendRecord(record);
}

int MediaStreaming::SendFileData(const uint8_t* data, size_t length) {
  auto record =
      MediaRecord(ovdisplay::kFrameDataTag, kMediaFileKind, 0, 0, static_cast<uint32_t>(length), data, length);
  return SendRecord(record) ? 1 : 0;
}

int MediaStreaming::SendStreamRequest(uint64_t value, uint32_t value2) {
  auto record = MediaRecord(ovdisplay::kRequestStreamTag, static_cast<uint32_t>(value),
                            static_cast<uint32_t>(value >> 32), value2, 0, nullptr, 0);
  return SendRecord(record) ? 1 : 0;
}
