#pragma once
// Plays a local media file on a receiver of the legacy display link. A
// looper on a thread of its own talks to the receiver's player with tag-8
// media records over the display socket's TCP link: it opens the media,
// answers the player's requests, passes its duration and position reports to
// the listeners and sends pause, resume, seek and stop when asked. In mode 2
// (what playback uses) the player fetches the file by URL from a file server
// started here; modes 0 and 1 push the file's bytes over the link.
//
// Threads: the looper owns the run's state (open file, chunk, texts) and
// makes every listener call. Pages set commands through atomics; the link's
// network thread queues the player's records under a lock; a replay asked
// for by a page is carried out by the looper itself.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "HttpServer/MediaFileHost.h"
#include "core/ListenerList.h"
#include "platform/event.h"
#include "receiver/TCPClient.h"
#include "session/SessionListeners.h"

class OvDisplaySocket;

namespace media_internal {
// Test executables may define these to hold a race open; the program
// defines none. The first runs in a stop of the looper once its stops are
// set and the looper to join is taken, before the join; the second on the
// looper's thread after each run, before it decides whether to end.
void AfterLooperStopAsked() __attribute__((weak));
void BeforeLooperEnds() __attribute__((weak));
}  // namespace media_internal

class MediaStreaming {
 public:
  // Media commands (p1 of a tag-8 record).
  enum Command : uint32_t {
    kOpenMode1 = 1,
    kStopPush = 2,
    kFileSize = 3,
    kQueryValue = 4,
    kFileSeek = 5,
    kStopSending = 6,
    kEndOfFile = 7,
    kDuration = 8,
    kPosition = 9,
    kSeekPlay = 10,
    kPause = 11,
    kResume = 12,
    kVolumeUp = 16,
    kVolumeDown = 17,
    kOpenUrl = 18,
    kStopUrl = 19,
    kFirstText = 20,
    kSecondText = 21,
    kOpenMode0 = 22,
  };
  // p2 of a media record: what follows the head.
  enum DataType : int { kNoData = 0, kValue32 = 1, kValue64 = 2, kText = 3 };
  // Bits of the commands waiting for the looper.
  enum Pending : uint32_t {
    kSeekBit = 1u << 0,
    kVolumeUpBit = 1u << 1,
    kVolumeDownBit = 1u << 2,
    kPauseBit = 1u << 3,
    kResumeBit = 1u << 4,
    kStopBit = 1u << 5,
  };
  static constexpr size_t kChunkSize = 32768;
  static constexpr int kUrlMode = 2;

  MediaStreaming() = default;
  // Ends a running looper and waits for it; nothing starts after.
  virtual ~MediaStreaming();
  MediaStreaming(const MediaStreaming&) = delete;
  MediaStreaming& operator=(const MediaStreaming&) = delete;

  // The display link (not owned), set by the hub when it initialises.
  void SetSocket(OvDisplaySocket* socket) { m_socket = socket; }
  // What makes the file server of mode 2; without it no URL can be built.
  void SetFileHostMaker(MediaFileHostMaker maker);
  // Ends the uploads a listener makes in the looper's calls (the local media
  // page posts a subtitle to the receiver in OnMediaFile): `stop` ends those
  // under way and every one that begins until `resume`, waiting for nothing.
  // A stop of the looper stops them until the next looper starts, as it
  // stops the looper's connects; without it they end on their own.
  struct UploadStop {
    std::function<void()> stop;
    std::function<void()> resume;
  };
  void SetUploadStop(UploadStop uploadStop);
  void AddListener(IMediaStreamingListener* listener) { AddUniqueListener(m_listeners, listener); }
  void RemoveListener(IMediaStreamingListener* listener) { m_listeners.Remove(listener); }
  std::vector<IMediaStreamingListener*> Listeners() const { return m_listeners.Snapshot(); }

  // Mode 2: the receiver (IPv4, host byte order), the file and the text the
  // player may ask for as its second text. Starts the file server and makes
  // the URL the player is given; false when no server runs.
  bool BuildMediaUrl(uint32_t address, const std::wstring& path, const std::wstring& userAgent);
  // Mode 2 with a web address the player fetches itself, sending the user
  // agent: no file server is needed.
  void SetWebSource(uint32_t address, const std::wstring& url, const std::wstring& userAgent);
  // Modes 0 and 1: the file whose bytes are pushed.
  void SetPushSource(const std::wstring& path, int mode);
  void StartFileServer(bool start);

  // Starts the looper when none runs; two starts never race. While a
  // looper that a stop ended is still ending, the start is kept (it never
  // waits for the stop's join) and its looper starts once that one has
  // ended. After the owner's end (a stop for good) nothing starts.
  void StartThread();
  bool IsRunning() const { return m_running.load(); }
  // On a running looper: stops the current item and opens the one set last.
  // The looper sends both, and the old item's stop answer ends nothing. 1
  // when the looper takes it, or when it is a looper that a stop ended, in
  // which case a new looper starts once that one has ended (as StartThread
  // keeps a start); 0 when no looper runs (it may have just ended), and the
  // caller starts one.
  int Replay();
  // Sends the stop command of the mode; in modes 0 and 1 the looper closes
  // the file. 0.
  int Stop();
  // Makes the looper end and waits for it (only asks when called from it);
  // the looper's own connect of the link ends at once (other connects of
  // the link go on), and so does a listener's upload in the looper's call
  // (SetUploadStop). It waits for that looper alone: a looper started after
  // the stop was asked for is not ended or waited for. `forGood` (the
  // owner's end) keeps every later start, and one kept meanwhile, from
  // starting.
  void StopAndJoin(bool forGood = false);

  void Seek(int position);
  void VolumeUp() { m_pendingCommands |= kVolumeUpBit; }
  void VolumeDown() { m_pendingCommands |= kVolumeDownBit; }
  void Pause() { m_pendingCommands |= kPauseBit; }
  void Resume() { m_pendingCommands |= kResumeBit; }
  void SetPendingCommands(uint32_t flags) { m_pendingCommands = flags; }

  // A player record (head and data, without the frame header), from the
  // link's network thread.
  void QueueReply(const uint8_t* data, size_t length);

  // One tag-8 record: 1 sent, 0 not sent, -1 for a data type that carries no value.
  int SendCommand(uint32_t command, int dataType, uint64_t value);
  bool SendText(uint32_t command, const std::wstring& text);
  int SendFileData(const uint8_t* data, size_t length);
  // A tag-6 record from the media counter; 1 when sent.
  int SendStreamRequest(uint64_t value, uint32_t value2);

  int Duration() const { return m_duration.load(); }
  int CurrentTime() const { return m_currentTime.load(); }
  int Mode() const { return m_mode.load(); }
  std::wstring Source() const;

 private:
  struct Run;
  static void CloseFile(std::FILE* file);
  using File = std::unique_ptr<std::FILE, decltype(&CloseFile)>;

  void ThreadProc();
  // Starts a looper with its stops cleared; under m_startLock.
  void LaunchLocked();
  // The listeners' uploads stopped, or let go again; under m_startLock.
  void StopUploadsLocked();
  void ResumeUploadsLocked();
  int Start();
  int EnterLooper(const std::wstring& source, const std::wstring& text);
  int ovWifiStreamLooper(File file, const std::wstring& text1, const std::wstring& text2);
  int ProcessReply(Run& run, const std::vector<uint8_t>& record);
  void AnswerFileSize(Run& run);
  void AnswerFileSeek(Run& run, uint64_t offset);
  // Sends the one command that waits longest, if any.
  void SendPendingCommand();
  bool SendOpenCommand(Run& run);
  void DoReplay(Run& run);
  // The stop of the current item that a page asked for.
  void SendAskedStop();
  int ClearReplies();
  void StopFileServerLocked();
  uint32_t StopCommand() const;
  bool SendRecord(const std::vector<uint8_t>& record);

  std::atomic<OvDisplaySocket*> m_socket{nullptr};
  ListenerList<IMediaStreamingListener> m_listeners;

  mutable std::mutex m_lock;  // the texts and the file server
  std::wstring m_source;      // mode 2: the URL; modes 0, 1: the file to push
  std::wstring m_filePath;
  std::wstring m_userAgent;
  MediaFileHostMaker m_fileHostMaker;
  std::unique_ptr<IMediaFileHost> m_fileServer;
  bool m_serving = false;
  uint64_t m_serveGeneration = 0;  // one more for each file served
  uint64_t m_runGeneration = 0;    // the file of the current run

  std::atomic<uint32_t> m_address{0};
  std::atomic<int> m_mode{0};
  std::atomic<int> m_duration{0};
  std::atomic<int> m_currentTime{0};
  std::atomic<int> m_seekPosition{0};
  std::atomic<uint32_t> m_pendingCommands{0};
  std::atomic<bool> m_seekPending{false};
  std::atomic<bool> m_replayRequested{false};
  std::atomic<bool> m_closeRequested{false};
  std::atomic<int> m_stopsAsked{0};  // stops sent for the current item (Stop, the stop bit)

  std::mutex m_repliesLock;
  std::deque<std::vector<uint8_t>> m_replies;  // under m_repliesLock

  // Set while no looper should run; the looper sleeps on m_wake.
  platform::Event m_stopEvent{true, true};
  platform::Event m_wake{false, false};
  // Starts, replays, stops and the looper's decision to end, one at a time;
  // none is held while anything is waited for.
  std::mutex m_startLock;
  std::thread m_thread;  // under m_startLock; a stop takes it to join it
  std::atomic<bool> m_running{false};
  std::atomic<bool> m_joinAsked{false};  // StopAndJoin: no further run
  ConnectStop m_connectStop;             // the looper's link connects; cleared by a start
  UploadStop m_uploadStop;               // under m_startLock
  bool m_uploadsStopped = false;         // m_uploadStop's stop in force; under m_startLock
  bool m_stopping = false;               // a looper a stop ended has not ended yet; under m_startLock
  bool m_startKept = false;              // a start waiting for it to end; under m_startLock
  bool m_closed = false;                 // stopped for good: nothing starts; under m_startLock
};
