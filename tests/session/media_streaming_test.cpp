// Media playback on a legacy receiver: the hub, media streaming's looper and
// the embedded HTTP server's file server against the fake receiver's player.
// The receiver runs on this machine's own adapter address, the one the file
// server binds to and answers, so the player and ffprobe fetch like a real
// receiver would.
#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <thread>

#include "HttpServer/MediaFileServer.h"
#include "core/Sysinfo.h"
#include "core/string_util.h"
#include "platform/byte_order.h"
#include "session/OvDisplayCore.h"
#include "session_test_support.h"
#include "wait_for.h"

using sessiontest::EventLog;
using sessiontest::FakeCapture;
using sessiontest::LegacyReceiver;
using namespace std::chrono_literals;

namespace {

// The local media page: playback progress and the session events it needs.
class MediaPage : public IMediaStreamingListener, public IOvDisplayListener {
 public:
  void OnStartPlay() override { log.Add("start"); }
  void OnCurrentTime(int position) override { log.Add("time " + std::to_string(position)); }
  void OnTotalTime(int duration) override { log.Add("total " + std::to_string(duration)); }
  void OnPlayEnd(int value) override { log.Add("end " + std::to_string(value)); }
  void OnPlayError(int code, std::string text) override { log.Add("error " + std::to_string(code) + " " + text); }
  void OnMediaFile(std::wstring path) override { log.Add("file " + WideToUtf8(path)); }
  void OnRequestFullScreen() override { log.Add("fullscreen"); }
  void OnChange(int split, int position) override {
    log.Add("change " + std::to_string(split) + " " + std::to_string(position));
  }
  EventLog log;
};

std::string Hex64(uint64_t value) {
  uint8_t bytes[8];
  platform::StoreLE64(bytes, value);
  return testsupport::HexText(bytes, sizeof bytes);
}

std::string Hex32(uint32_t value) {
  uint8_t bytes[4];
  platform::StoreLE32(bytes, value);
  return testsupport::HexText(bytes, sizeof bytes);
}

class MediaSession : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string adapter, mac;
    SysInfo::GetLocalAdapter(adapter, ip_, mac, 0);
    if (ip_.empty()) GTEST_SKIP() << "no local adapter for the file server";
    if (!testsupport::HaveProgram("ffmpeg") || !testsupport::HaveProgram("ffprobe")) GTEST_SKIP() << "no ffmpeg";
    in_addr address{};
    ASSERT_EQ(::inet_pton(AF_INET, ip_.c_str(), &address), 1);
    address_ = ntohl(address.s_addr);
    ASSERT_TRUE(receiver_.Start(ip_));

    OvDisplayCore::Options options;
    options.link.port = receiver_.port();
    options.currentReceiver = [this](uint32_t* out) {
      if (!hasReceiver_.load()) return false;
      *out = address_;
      return true;
    };
    hub_ = std::make_unique<OvDisplayCore>(std::move(options));
    hub_->SetMediaFileHostMaker([] { return std::make_unique<MediaFileServer>(); });
    hub_->SetCapture(&capture_);
    hub_->AddListener(&page_);
    hub_->AddMediaStreamingListener(&page_);
    hub_->AddMediaStreamingListener(&page_);  // once is enough
    ASSERT_TRUE(hub_->Init(0));
    hub_->ConnectDisplay(address_);
    ASSERT_NE(receiver_.WaitFor("ENTRY "), "");
  }
  void TearDown() override {
    if (!hub_) return;
    hub_->RemoveListener(&page_);
    hub_->RemoveMediaStreamingListener(&page_);
    hub_.reset();
  }

  std::string Movie(const std::string& name) {
    const std::string path = dir_.File(name);
    const auto made = testsupport::RunProcess({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i",
                                               "testsrc=duration=1:size=160x120:rate=10", "-c:v", "mpeg4", path});
    EXPECT_EQ(made.exit_code, 0) << made.err;
    return path;
  }
  // The split count the receiver grants (the fake grants what is asked).
  // Returns once the hub has handled the grant: it shows the idle picture
  // while nothing is captured, streams, or starts the player it waited for.
  void Grant(int split) {
    const int idle = hub_->m_transmitter.IdleRequests();
    ASSERT_TRUE(hub_->RequestStreaming(split, 0));
    ASSERT_TRUE(page_.log.WaitFor("change " + std::to_string(split) + " 0")) << page_.log.Joined();
    ASSERT_TRUE(testsupport::WaitFor([&] {
      return hub_->m_transmitter.IdleRequests() != idle || hub_->IsStreaming() || hub_->Media().IsRunning();
    })) << "the hub did not handle the grant";
  }
  // The next record with this tag and p1, in hex without its sequence.
  std::string NextRecord(uint32_t tag, uint32_t p1) {
    for (;;) {
      std::string line = receiver_.WaitFor("RECORD ");
      if (line.empty()) return "";
      std::string hex = line.substr(7);
      if (hex.substr(16, 8) == Hex32(tag) && hex.substr(32, 8) == Hex32(p1)) return hex.substr(8);
    }
  }
  // The player has told the hub how long the item is, and where it stands.
  void AwaitPlaying(const std::string& movie, const std::string& before = "") {
    ASSERT_TRUE(page_.log.WaitFor("time 0")) << page_.log.Joined();
    EXPECT_EQ(page_.log.Joined(), before + "file " + movie + "; start; total 120; time 0; ");
    page_.log.Clear();
  }

  testsupport::TempDir dir_;
  std::string ip_;
  uint32_t address_ = 0;
  std::atomic<bool> hasReceiver_{true};
  LegacyReceiver receiver_;
  FakeCapture capture_;
  MediaPage page_;
  std::unique_ptr<OvDisplayCore> hub_;
};

}  // namespace

TEST_F(MediaSession, PlayerFetchesTheFileAndReportsProgress) {
  const std::string movie = Movie("clip one.mp4");
  capture_.mode_ = 1;
  Grant(1);
  page_.log.Clear();
  EXPECT_EQ(hub_->MediaPlay(Utf8ToWide(movie), 1, L"TestAgent/1.0"), 1);
  EXPECT_EQ(capture_.mode_.load(), 3);
  EXPECT_FALSE(capture_.video_);

  // Open by URL: command 18, data type 0, nothing after the head.
  OvDisplayRecordHead open;
  open.tag = 8, open.flags = 0x1000, open.p1 = 18;
  auto expected = OvDisplayRecord::Build(0, open);
  EXPECT_EQ(NextRecord(8, 18), testsupport::HexText(expected.data(), expected.size()).substr(8));
  // The player's questions 20 and 21 get the URL and the user agent as text.
  const std::string url = receiver_.WaitFor("URL ").substr(4);
  EXPECT_EQ(url.rfind("http://" + ip_ + ":", 0), 0u) << url;
  EXPECT_EQ(url.substr(url.find("/SendMediaFile/")), "/SendMediaFile/clip%20one.mp4");
  EXPECT_EQ(receiver_.WaitFor("AGENT "), "AGENT TestAgent/1.0");
  const auto size = testsupport::RunProcess({"stat", "-c", "%s", movie}).out;
  EXPECT_EQ(receiver_.WaitFor("FETCHED "), "FETCHED 200 " + size.substr(0, size.find('\n')));
  AwaitPlaying(movie);
  // What the player fetches is the movie itself.
  const auto probe = testsupport::RunProcess(
      {"ffprobe", "-v", "error", "-show_entries", "stream=codec_name,width", "-of", "csv=p=0", url});
  EXPECT_EQ(probe.out, "mpeg4,160\n") << probe.err;

  // Seeks: past the duration dropped; inside it sent, and the position the
  // player reports for it only settles the seek.
  hub_->MediaSeek(121);
  std::this_thread::sleep_for(300ms);
  hub_->MediaSeek(60);
  EXPECT_NE(receiver_.WaitFor("MEDIA 10 1 60"), "");
  hub_->MediaPause();
  EXPECT_NE(receiver_.WaitFor("MEDIA 11 0"), "");
  hub_->MediaResume();
  EXPECT_NE(receiver_.WaitFor("MEDIA 12 0"), "");
  EXPECT_EQ(receiver_.CountNow("MEDIA 10 1 121"), 0u);

  // Requests for a file in URL mode, and reports without their value, are
  // the player's mistakes: nothing answers them and the run goes on.
  receiver_.Command("media 3 2 0 " + Hex64(0));
  receiver_.Command("media 5 2 0 " + Hex64(1000));
  receiver_.Command("media 8 1 0");
  receiver_.Command("media 9 1 0 " + Hex32(61));
  ASSERT_TRUE(page_.log.WaitFor("time 61")) << page_.log.Joined();
  EXPECT_EQ(page_.log.Joined(), "time 61; ") << "the seek's own position report was passed on";
  EXPECT_EQ(receiver_.CountNow("MEDIA 3 "), 0u);
  EXPECT_EQ(receiver_.CountNow("MEDIA 5 "), 0u);
  EXPECT_EQ(hub_->Media().Duration(), 120);
  page_.log.Clear();

  // A second file replaces the first on the same looper: stop, then open;
  // the first item's stop answer does not end the new run.
  const std::string second = Movie("two.mp4");
  EXPECT_EQ(hub_->MediaPlay(Utf8ToWide(second), 1, L"TestAgent/1.0"), 1);
  EXPECT_NE(receiver_.WaitFor("MEDIA 19 0"), "");
  EXPECT_NE(receiver_.WaitFor("MEDIA 18 0"), "");
  EXPECT_EQ(receiver_.WaitFor("FETCHED ").rfind("FETCHED 200 ", 0), 0u);
  AwaitPlaying(second);
  EXPECT_TRUE(hub_->Media().IsRunning());
  hub_->ResumeStreaming();
  EXPECT_EQ(capture_.mode_.load(), 1) << "the mode before the first play";
  EXPECT_EQ(page_.log.Joined(), "change 1 0; ") << "the stream resumes where it was";
  page_.log.Clear();
  capture_.mode_ = 3;

  // Stop: the player's answer ends the run, which sends the stop once more,
  // reports the end and stops the file server.
  hub_->StopMediaPlay();
  ASSERT_TRUE(page_.log.WaitFor("end 0")) << page_.log.Joined();
  EXPECT_EQ(page_.log.Joined(), "end 0; ");
  EXPECT_NE(receiver_.WaitFor("MEDIA 19 0"), "");
  EXPECT_NE(receiver_.WaitFor("MEDIA 19 0"), "");
  testsupport::WaitFor([&] { return !hub_->Media().IsRunning(); });
  EXPECT_FALSE(hub_->Media().IsRunning());
  const auto gone = testsupport::RunProcess({"curl", "-s", "-o", "/dev/null", "-w", "%{http_code}", url});
  EXPECT_EQ(gone.out, "000") << "the file server still answers";
}

// A page plays a second video as the web video pages do: a stop, then the
// new item on the running looper. A player slow to stop answers both stops
// (the page's and the replay's) only after the new item has opened and
// reported; neither answer may end the new item, whose own stop still does.
TEST_F(MediaSession, LateStopAnswersOfTheReplacedItemEndNothing) {
  const std::string first = Movie("first.mp4");
  const std::string second = Movie("second.mp4");
  Grant(1);
  page_.log.Clear();
  EXPECT_EQ(hub_->MediaPlay(Utf8ToWide(first), 1, L"agent"), 1);
  AwaitPlaying(first);
  EXPECT_EQ(receiver_.WaitFor("FETCHED ").rfind("FETCHED 200 ", 0), 0u);

  receiver_.Command("holdstops");
  hub_->StopMediaPlay();
  EXPECT_EQ(hub_->MediaPlay(Utf8ToWide(second), 1, L"agent"), 1);
  EXPECT_NE(receiver_.WaitFor("MEDIA 19 0"), "");
  EXPECT_NE(receiver_.WaitFor("MEDIA 19 0"), "");
  EXPECT_EQ(receiver_.WaitFor("FETCHED ").rfind("FETCHED 200 ", 0), 0u);
  AwaitPlaying(second);
  // The two stop answers, then a position report of the new item behind them.
  receiver_.Command("release");
  receiver_.Command("media 9 1 0 " + Hex32(7));
  ASSERT_TRUE(page_.log.WaitFor("time 7")) << page_.log.Joined();
  EXPECT_EQ(page_.log.Joined(), "time 7; ");
  EXPECT_TRUE(hub_->Media().IsRunning());
  EXPECT_EQ(receiver_.CountNow("MEDIA 19 "), 0u) << "the run ended and sent its last stop";
  page_.log.Clear();

  hub_->StopMediaPlay();
  ASSERT_TRUE(page_.log.WaitFor("end 0")) << page_.log.Joined();
  EXPECT_EQ(page_.log.Joined(), "end 0; ");
}

TEST_F(MediaSession, GrantStartsThePlayerOnlyOnTheWholeScreen) {
  const std::string movie = Movie("clip.mp4");
  // The link is down: playing asks for the stream; a grant of no screen
  // (split 0) asks the pages for the full screen instead of playing.
  EXPECT_EQ(hub_->MediaPlay(Utf8ToWide(movie), 1, L"agent"), 1);
  ASSERT_TRUE(page_.log.WaitFor("fullscreen")) << page_.log.Joined();
  EXPECT_FALSE(hub_->Media().IsRunning());
  // The receiver gives the whole screen: the grant starts the looper.
  page_.log.Clear();
  Grant(1);
  EXPECT_NE(receiver_.WaitFor("MEDIA 18 0"), "");
  AwaitPlaying(movie, "change 1 0; ");
  hub_->StopMediaThread();
  EXPECT_FALSE(hub_->Media().IsRunning());
  EXPECT_EQ(page_.log.Joined(), "end 0; ");
}

TEST_F(MediaSession, PlayerErrorsEndTheRun) {
  const std::string movie = Movie("clip.mp4");
  Grant(1);
  page_.log.Clear();
  struct Case {
    const char* player;  // open result and duration
    const char* stop;    // result of the stop answer
    const char* events;
  } cases[] = {
      // An open refused with 3 is reported and ends the run, which stops the item.
      {"player 3 120", "stopresult 0", "error 3 ; end 0; "},
      // An open answer outside the error codes ends it silently.
      {"player 5 120", "stopresult 0", "end 0; "},
  };
  for (const auto& c : cases) {
    receiver_.Command(c.player);
    receiver_.Command(c.stop);
    EXPECT_EQ(hub_->MediaPlay(Utf8ToWide(movie), 1, L"agent"), 1);
    ASSERT_TRUE(page_.log.WaitFor("end 0")) << page_.log.Joined();
    EXPECT_EQ(page_.log.Joined(), "file " + movie + "; " + c.events) << c.player;
    EXPECT_NE(receiver_.WaitFor("MEDIA 19 0"), "") << "the stop command after the run";
    testsupport::WaitFor([&] { return !hub_->Media().IsRunning(); });
    ASSERT_FALSE(hub_->Media().IsRunning());
    page_.log.Clear();
  }
  // A stop answered with an error code reports it.
  receiver_.Command("player 0 120");
  receiver_.Command("stopresult 5");
  EXPECT_EQ(hub_->MediaPlay(Utf8ToWide(movie), 1, L"agent"), 1);
  AwaitPlaying(movie);
  hub_->StopMediaPlay();
  ASSERT_TRUE(page_.log.WaitFor("end 0")) << page_.log.Joined();
  EXPECT_EQ(page_.log.Joined(), "error 5 ; end 0; ");
}

TEST_F(MediaSession, PlayRefusedWithoutPathOrReceiver) {
  capture_.mode_ = 1;
  EXPECT_EQ(hub_->MediaPlay(L"", 1, L"agent"), -1);
  EXPECT_EQ(capture_.mode_.load(), 1) << "an empty path changes nothing";
  hasReceiver_ = false;
  EXPECT_EQ(hub_->MediaPlay(Utf8ToWide(Movie("clip.mp4")), 1, L"agent"), -1);
  EXPECT_EQ(capture_.mode_.load(), 3);
  // A second play keeps the mode the first one left.
  EXPECT_EQ(hub_->MediaPlay(Utf8ToWide(Movie("clip.mp4")), 1, L"agent"), -1);
  capture_.mode_ = 0;
  hub_->ResumeStreaming();
  EXPECT_EQ(capture_.mode_.load(), 1);
  EXPECT_FALSE(hub_->Media().IsRunning());
}

TEST_F(MediaSession, PushModeSendsTheFileFromTheOffsetAsked) {
  std::string bytes(5000, '\0');
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 7);
  const std::string path = dir_.File("data.bin");
  testsupport::WriteFile(path, bytes);
  Grant(1);
  page_.log.Clear();
  hub_->Media().SetPushSource(Utf8ToWide(path), 0);
  hub_->StartMediaThread();
  hub_->StartMediaThread();  // one looper only
  EXPECT_NE(receiver_.WaitFor("MEDIA 22 0"), "");
  // The size as a 64-bit value; a seek answered with the offset reached,
  // then the file from there in data records, then the end of the file.
  receiver_.Command("media 3 2 0 " + Hex64(0));
  EXPECT_EQ(receiver_.WaitFor("MEDIA 3 2"), "MEDIA 3 2 5000");
  receiver_.Command("media 5 2 0 " + Hex64(1000));
  EXPECT_EQ(receiver_.WaitFor("MEDIA 5 2"), "MEDIA 5 2 1000");
  const std::string data = NextRecord(2, 6);
  OvDisplayRecordHead head;
  head.tag = 2, head.flags = 0x1000, head.p1 = 6, head.p4 = 4000;
  auto expected = OvDisplayRecord::Build(0, head, reinterpret_cast<const uint8_t*>(bytes.data()) + 1000, 4000);
  EXPECT_EQ(data, testsupport::HexText(expected.data(), expected.size()).substr(8));
  EXPECT_NE(receiver_.WaitFor("MEDIA 7 0"), "");
  hub_->StopMediaThread();
  EXPECT_NE(receiver_.WaitFor("MEDIA 2 0"), "") << "the stop of push mode";
  EXPECT_EQ(page_.log.Joined(), "file " + path + "; end 0; ");
}
