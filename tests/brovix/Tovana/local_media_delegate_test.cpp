// The local media page's delegate over a browser without a page, with the
// program's engines built (no receiver): what the page is told as the
// receiver's player reports, how it answers malformed and out-of-range
// requests, and the session errors that send it back to the main page.
#include <gtest/gtest.h>

#include <json/reader.h>
#include <json/value.h>

#include <algorithm>
#include <mutex>

#include "app/Engines.h"
#include "brovix/Tovana/pages/LocalMediaPage.h"
#include "brovix/Tovana/pages/PlayList.h"
#include "connected_engines.h"
#include "core/Preferences.h"
#include "core/string_util.h"
#include "fake_browser.h"
#include "local_media_support.h"
#include "receiver/RemoteControl.h"
#include "receiver/RemoteControlApi.h"
#include "session/DisplayCoreApi.h"
#include "session/OvDisplayCore.h"
#include "silent_server.h"
#include "test_support.h"
#include "wait_for.h"

namespace {

using localmediatest::Describe;
using localmediatest::PathChooser;
using tovanatest::FakeBrowser;

class LocalMediaDelegate : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(app::StartEngines());
    browser_ = new FakeBrowser("http://tests/localmedia.html?function=video");
    chooser_ = std::make_shared<PathChooser>();
    localmedia::PageServices services;
    services.chooser = chooser_;
    services.mainBrowser = [browser = browser_] { return CefRefPtr<CefBrowser>(browser.get()); };
    TovanaClientHandler::ProcessMessageDelegateSet set;
    localmedia::CreateProcessMessageDelegates(set, services);
    delegate_ = *set.begin();
  }
  void TearDown() override {
    Send(R"({"id": "unload"})");
    delegate_ = nullptr;
    app::StopEngines();
  }
  // The stored video list: files of these names in the test's folder.
  void StoreList(const std::vector<std::string>& names) {
    std::vector<localmedia::MediaItem> items;
    for (const std::string& name : names) {
      testsupport::RunProcess({"sh", "-c", "echo media > \"$0\"", dir_.File(name)});
      items.emplace_back(Utf8ToWide(name), Utf8ToWide(dir_.File(name)), L"");
    }
    Preferences::GetInstance()->SetUtf8(false, L"Media.VideoPlaylist", localmedia::PlayList::ToJson(items));
  }
  bool Send(const std::string& json) {
    CefRefPtr<CefProcessMessage> message = CefProcessMessage::Create("localmedia");
    message->GetArgumentList()->SetString(0, json);
    return delegate_->OnProcessMessageReceived(nullptr, browser_.get(), PID_RENDERER, message);
  }
  // What the page was sent since the last call, the play list's text left out.
  std::vector<std::string> Told() {
    std::vector<std::string> told;
    const auto sent = browser_->frame()->sent();
    for (size_t i = seen_; i < sent.size(); ++i) {
      std::string text = Describe(sent[i]);
      if (text.find("updatePlaylist") != std::string::npos) text = "localmedia.updateui: updatePlaylist";
      told.push_back(text.substr(text.find(':') + 2));
    }
    seen_ = sent.size();
    return told;
  }
  // The player's reports as the session hub passes them on.
  template <class F>
  void Player(F report) {
    for (IMediaStreamingListener* listener : g_displayCore->Media().Listeners()) report(listener);
  }

  testsupport::TempDir dir_;
  CefRefPtr<FakeBrowser> browser_;
  std::shared_ptr<PathChooser> chooser_;
  CefRefPtr<TovanaClientHandler::ProcessMessageDelegate> delegate_;
  size_t seen_ = 0;
};

using Lines = std::vector<std::string>;

TEST_F(LocalMediaDelegate, PlayerReportsMoveThePageThroughTheList) {
  StoreList({"one.mp4", "two.mp4"});
  ASSERT_TRUE(Send(R"({"id": "load"})"));
  Lines load = Told();
  ASSERT_EQ(load.size(), 6u) << ::testing::PrintToString(load);
  EXPECT_EQ(load[0], "updatePlaylist");
  EXPECT_EQ(load[1], "currentPlaying -1");
  EXPECT_EQ(load[2].substr(0, 27), "show-volButtons false 0.00 ") << "no receiver: the volume buttons";
  EXPECT_EQ((Lines{load[3], load[4], load[5]}), (Lines{"setName \"\"", "repeat false", "shuffle false"}));
  EXPECT_TRUE(chooser_->filters.empty()) << "a list with items opens no dialog";

  ASSERT_TRUE(Send(R"({"id": "startMedia", "pid": "0"})"));
  EXPECT_EQ(Told(), (Lines{"currenttime 0", "totaltime 0", "play-state false", "currentPlaying 0", "play-state 1",
                           "play-state true"}));
  Player([](IMediaStreamingListener* l) { l->OnStartPlay(); });
  Player([](IMediaStreamingListener* l) { l->OnTotalTime(0); });  // no length yet: ignored
  Player([](IMediaStreamingListener* l) { l->OnTotalTime(95); });
  Player([](IMediaStreamingListener* l) { l->OnCurrentTime(-1); });
  Player([](IMediaStreamingListener* l) { l->OnCurrentTime(12); });
  EXPECT_EQ(Told(), (Lines{"play-state true", "totaltime 95", "play-state true", "currenttime 12"}));

  // Pause and resume by the play button.
  ASSERT_TRUE(Send(R"({"id": "play"})"));
  ASSERT_TRUE(Send(R"({"id": "play"})"));
  EXPECT_EQ(Told(), (Lines{"play-state false", "play-state true"}));

  // The end of an item with one after it: the page asks for the next.
  Player([](IMediaStreamingListener* l) { l->OnPlayEnd(0); });
  EXPECT_EQ(Told(), (Lines{"play-next false", "play-state false", "currenttime 0"}));
  ASSERT_TRUE(Send(R"({"id": "playnext"})"));
  EXPECT_EQ(Told(), (Lines{"currentPlaying 1", "play-state 1"}));

  // The end of the last item without repeat: back to mirroring, nothing more.
  Player([](IMediaStreamingListener* l) { l->OnPlayEnd(0); });
  EXPECT_EQ(Told(), (Lines{"play-state false", "currenttime 0"}));

  // With repeat the page is told to play item 0 again.
  ASSERT_TRUE(Send(R"({"id": "repeat"})"));
  ASSERT_TRUE(Send(R"({"id": "startMedia", "pid": 1})"));
  Told();
  Player([](IMediaStreamingListener* l) { l->OnPlayEnd(0); });
  EXPECT_EQ(Told(), (Lines{"play-current 0", "play-state false", "currenttime 0"}));

  // Errors: passed over while a next item exists, shown on the last.
  ASSERT_TRUE(Send(R"({"id": "startMedia", "pid": 0})"));
  Told();
  Player([](IMediaStreamingListener* l) { l->OnPlayError(5, "unsupported"); });
  EXPECT_EQ(Told(), Lines{"play-next 0"});
  ASSERT_TRUE(Send(R"({"id": "startMedia", "pid": 1})"));
  Told();
  Player([](IMediaStreamingListener* l) { l->OnPlayError(5, "unsupported"); });
  Player([](IMediaStreamingListener* l) { l->OnPlayError(42, "what"); });
  EXPECT_EQ(Told(), (Lines{"error \"AV_RESULT_ERROR_STOP_FILE_FORMAT_UNSOPPORTED\"", "error \"\""}));
  EXPECT_EQ(Describe(browser_->frame()->sent().back()).substr(0, 17), "localmedia.error:");

  // A stop followed by the player's end does not go on.
  ASSERT_TRUE(Send(R"({"id": "startMedia", "pid": 0})"));
  ASSERT_TRUE(Send(R"({"id": "stop"})"));
  Told();
  Player([](IMediaStreamingListener* l) { l->OnPlayEnd(0); });
  EXPECT_EQ(Told(), (Lines{"play-state false", "currenttime 0"}));
}

// A subtitle file chosen while an item plays restarts the item; the page
// hears the old position once the restarted item's length is known.
TEST_F(LocalMediaDelegate, SubtitleRestartsTheItemAtItsPosition) {
  StoreList({"one.mp4"});
  ASSERT_TRUE(Send(R"({"id": "load"})"));
  ASSERT_TRUE(Send(R"({"id": "startMedia", "pid": 0})"));
  Player([](IMediaStreamingListener* l) { l->OnCurrentTime(33); });
  Told();
  chooser_->paths.push_back(dir_.File("one.srt"));
  ASSERT_TRUE(Send(R"({"id": "subtitle"})"));
  ASSERT_EQ(chooser_->filters.size(), 1u);
  EXPECT_EQ(chooser_->filters[0].patterns, (std::vector<std::string>{"*.srt", "*.smi", "*.ssa", "*.cdg"}));
  EXPECT_EQ(Told(), (Lines{"currenttime 0", "totaltime 0", "play-state false", "currentPlaying 0", "play-state 1"}));
  Player([](IMediaStreamingListener* l) { l->OnTotalTime(95); });
  Player([](IMediaStreamingListener* l) { l->OnTotalTime(95); });
  EXPECT_EQ(Told(), (Lines{"totaltime 95", "play-state true", "subtitle 33", "totaltime 95", "play-state true"}));
}

TEST_F(LocalMediaDelegate, RequestsOutsideTheListChangeNothing) {
  Preferences::GetInstance()->SetUtf8(false, L"Media.VideoPlaylist", "{\"playlist\":\"\"}\n");
  ASSERT_TRUE(Send(R"({"id": "load"})"));
  ASSERT_EQ(chooser_->filters.size(), 1u) << "an empty list opens the file dialog at once";
  EXPECT_EQ(chooser_->filters[0].name, "Video");
  EXPECT_NE(std::count(chooser_->filters[0].patterns.begin(), chooser_->filters[0].patterns.end(), "*.mp4"), 0);
  Told();

  const struct {
    const char* json;
    bool answer;
  } cases[] = {
      {R"({"id": "play"})", false},  // nothing selected, nothing played or added
      {R"({"id": "UIUpdated"})", true},
      {R"({"id": "sliderVolCtrl", "vol": "loud"})", false},
      {R"({"id": "sliderTimeCtrl", "time": "1.5"})", false},
      {R"({"id": "startMedia", "pid": "0"})", true},
      {R"({"id": "startMedia", "pid": -1})", true},
      {R"({"id": "deleteMedia", "sid": "3"})", true},
      {R"({"id": "changepos", "sid": 0, "pos": 1})", true},
      {R"({"id": "selectMedia", "pid": "5"})", true},
      {R"({"id": "play"})", false},  // the selection of no item was not kept
      {R"({"id": "playnext"})", true},
      {R"({"id": "playprevious"})", true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Send(c.json), c.answer) << c.json;
    EXPECT_EQ(Told(), Lines{}) << c.json << " told the page something";
  }

  // One file added and played, then deleted: Play has nothing to play.
  chooser_->paths.push_back(dir_.File("clip.mp4"));
  testsupport::RunProcess({"sh", "-c", "echo media > \"$0\"", dir_.File("clip.mp4")});
  ASSERT_TRUE(Send(R"({"id": "choose-file"})"));
  EXPECT_EQ(Told(), (Lines{"updatePlaylist", "currentPlaying -1", "currentPlaying 0", "play-state 1"}));
  ASSERT_TRUE(Send(R"({"id": "deleteMedia", "sid": 0})"));
  EXPECT_EQ(Told(), (Lines{"currenttime 0", "totaltime 0", "play-state false", "updatePlaylist", "currentPlaying -1"}));
  for (const char* json : {R"({"id": "play"})", R"({"id": "playnext"})", R"({"id": "playprevious"})"}) {
    EXPECT_TRUE(Send(json)) << json;
    EXPECT_EQ(Told(), Lines{}) << json;
  }
  EXPECT_EQ(WideToUtf8(Preferences(WideToUtf8(Preferences::GetDataPath(L"setup.ini"))).Get(L"Media.VideoPlaylist")),
            "{\"playlist\":\"\"}")
      << "the empty list is saved";
}

// A stored list nested a hundred thousand arrays deep: the page opens with an
// empty list and the file dialog, and the stored text stays as it was, in the
// settings and in their file.
TEST_F(LocalMediaDelegate, StoredListNestedTooDeepIsLeftAsItWas) {
  const std::string deep = "{\"playlist\":" + std::string(100000, '[') + std::string(100000, ']') + "}";
  ASSERT_TRUE(Preferences::GetInstance()->SetUtf8(true, L"Media.VideoPlaylist", deep));
  testsupport::LogCapture log;
  ASSERT_TRUE(Send(R"({"id": "load"})"));
  const Lines load = Told();
  ASSERT_GE(load.size(), 2u) << ::testing::PrintToString(load);
  EXPECT_EQ((Lines{load[0], load[1]}), (Lines{"updatePlaylist", "currentPlaying -1"}));
  EXPECT_EQ(chooser_->filters.size(), 1u) << "an empty list opens the file dialog";
  EXPECT_TRUE(log.Contains("JSON nested too deep")) << ::testing::PrintToString(log.Lines());
  ASSERT_TRUE(Send(R"({"id": "unload"})"));
  EXPECT_EQ(WideToUtf8(Preferences::GetInstance()->Get(L"Media.VideoPlaylist")), deep);
  EXPECT_EQ(WideToUtf8(Preferences(WideToUtf8(Preferences::GetDataPath(L"setup.ini"))).Get(L"Media.VideoPlaylist")),
            deep);
}

TEST_F(LocalMediaDelegate, LostLinkSendsThePageBack) {
  StoreList({"one.mp4"});
  ASSERT_TRUE(Send(R"({"id": "load"})"));
  const struct {
    int code;
    bool back;
  } cases[] = {{1, false}, {6, false}, {0, true}, {2, true}};
  for (const auto& c : cases) {
    const size_t before = browser_->frame()->scripts().size();
    NotifyDisplayListenersError(g_displayCore->Listeners(), c.code, "link");
    const auto scripts = browser_->frame()->scripts();
    ASSERT_EQ(scripts.size(), before + (c.back ? 1 : 0)) << c.code;
    if (c.back) {
      EXPECT_EQ(scripts.back(), "app.sendMessage('localmedia', [JSON.stringify({id: 'back'})]);");
    }
  }
  // A second "load" registers nothing twice; "unload" removes it all.
  ASSERT_TRUE(Send(R"({"id": "load"})"));
  ASSERT_TRUE(Send(R"({"id": "unload"})"));
  const size_t before = browser_->frame()->scripts().size();
  NotifyDisplayListenersError(g_displayCore->Listeners(), 2, "link");
  EXPECT_EQ(browser_->frame()->scripts().size(), before);
  EXPECT_TRUE(g_displayCore->Media().Listeners().empty());
}

// The page's "unload" while the looper's call to the page (OnMediaFile)
// posts the subtitle beside the item to a receiver whose web root reads the
// post and never answers: the page's removal from the looper's listeners
// waits for that call, on the UI thread, so the unload ends the upload
// first, which fails as a cancelled post, and returns.
TEST_F(LocalMediaDelegate, UnloadEndsTheSubtitleUploadItWouldWaitFor) {
  testsupport::SilentServer webRoot;
  tovanatest::ConnectedEngines receiver;
  receiver.ConnectRunning("host", webRoot.port());
  // The connection's application information upload comes first and waits
  // there too.
  ASSERT_TRUE(webRoot.TakeRequest()) << "no application information upload came";
  StoreList({"one.mp4"});
  testsupport::WriteFile(dir_.File("one.srt"), "1\n00:00:01,000 --> 00:00:02,000\nHi\n");
  ASSERT_TRUE(Send(R"({"id": "load"})"));
  testsupport::LogCapture logs;
  testsupport::BackgroundCall looper(
      [&] { Player([&](IMediaStreamingListener* l) { l->OnMediaFile(Utf8ToWide(dir_.File("one.mp4"))); }); });
  std::string request;
  ASSERT_TRUE(webRoot.TakeRequest(&request)) << "no subtitle upload came";
  EXPECT_EQ(request, "POST /cgi-bin/upload.cgi HTTP/1.1");
  {
    testsupport::BackgroundCall unload([&] { Send(R"({"id": "unload"})"); });
    EXPECT_TRUE(unload.Returned(std::chrono::seconds(10))) << "the unload waits for the subtitle upload";
  }
  EXPECT_TRUE(looper.Returned());
  EXPECT_TRUE(logs.Contains("curl_easy_perform() failed: Operation was aborted by an application callback"))
      << ::testing::PrintToString(logs.Lines());
}

// The receiver takes volumes from 0.0 to 1.0; the slider's 0 to 100 and the
// stored last volume are kept to that range on the way. The receiver's
// JSON-RPC peer is the control engine's, its records read where they leave.
TEST_F(LocalMediaDelegate, VolumesStayInTheReceiversRange) {
  g_displayCore->SetCapture(nullptr);  // sound sharing reaches no sound server here
  JSONHandler& peer = g_remoteControl->GetJSONHandler();
  std::mutex lock;
  std::vector<Json::Value> requests;
  peer.SetTextSender([&](const std::string& text) {
    Json::Value request;
    if (Json::Reader().parse(text.substr(text.find(':') + 1), request)) {
      std::lock_guard<std::mutex> hold(lock);
      requests.push_back(request);
    }
    return true;
  });
  // The receiver's description says it plays media at version 2.
  peer.SendSetDevDesc();
  peer.ProcessMessage("{\"id\":" + std::to_string(peer.NextRequestId() - 1) +
                          R"(,"result":{"capability":{"mediastreaming":{"version":2}}}})",
                      false);
  ASSERT_EQ(RemoteControlApi::GetMediaStreamingVersion(), 2);
  auto take = [&] {
    std::lock_guard<std::mutex> hold(lock);
    std::vector<Json::Value> taken;
    taken.swap(requests);
    return taken;
  };
  take();

  StoreList({"one.mp4"});
  ASSERT_TRUE(Send(R"({"id": "load"})"));
  std::vector<Json::Value> sent = take();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0]["method"].asString(), "media.getVolume");
  Told();

  const struct {
    const char* vol;
    double sent;
  } cases[] = {{"42", 0.42}, {"100", 1.0}, {"250", 1.0}, {"0", 0.0}, {"-5", 0.0}};
  for (const auto& c : cases) {
    ASSERT_TRUE(Send(std::string(R"({"id": "sliderVolCtrl", "vol": ")") + c.vol + "\"}")) << c.vol;
    sent = take();
    ASSERT_EQ(sent.size(), 1u) << c.vol;
    EXPECT_EQ(sent[0]["method"].asString(), "media.setVolume") << c.vol;
    EXPECT_NEAR(sent[0]["params"]["volume"].asDouble(), c.sent, 1e-6) << c.vol;
  }
  EXPECT_TRUE(DisplayCoreApi::IsAudioEnabled()) << "the slider turns sound sharing on";

  // The receiver's report shows the slider at its volume, kept in range.
  for (const char* volume : {"0.3", "1.7"}) {
    peer.SendGetVolume();
    peer.ProcessMessage(
        "{\"id\":" + std::to_string(peer.NextRequestId() - 1) + ",\"result\":{\"volume\":" + volume + "}}", false);
  }
  take();
  EXPECT_EQ(Told(), (Lines{"show-volButtons true 0.30 true", "show-volButtons true 1.00 true"}));

  // Sharing off asks for silence; on again for the stored last volume.
  Preferences::GetInstance()->SetUtf8(false, L"Tovana.LastAudioVol", "3.5");
  ASSERT_TRUE(Send(R"({"id": "audio"})"));
  ASSERT_TRUE(Send(R"({"id": "audio"})"));
  sent = take();
  ASSERT_EQ(sent.size(), 4u);
  EXPECT_EQ(sent[0]["params"]["volume"].asDouble(), 0.0);
  EXPECT_EQ(sent[1]["method"].asString(), "media.getVolume");
  EXPECT_EQ(sent[2]["params"]["volume"].asDouble(), 1.0);
  Preferences::GetInstance()->SetUtf8(false, L"Tovana.LastAudioVol", "loud");
  EXPECT_TRUE(Send(R"({"id": "audio"})")) << "sharing off reads no stored volume";
  EXPECT_FALSE(Send(R"({"id": "audio"})")) << "a stored volume that is no number";
  peer.SetTextSender(nullptr);
}

}  // namespace
