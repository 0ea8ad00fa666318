// The information uploads against a real upload CGI on loopback.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <functional>

#include "session/CloudInfo.h"
#include "silent_server.h"
#include "test_support.h"
#include "wait_for.h"

namespace {

// Runs the upload receiver script as a child process and turns its ready line into a base URL;
// Start must succeed before base() or Next() mean anything.
class UploadPeer {
 public:
  bool Start() {
    if (!peer_.Start({"python3", testsupport::PeersDir() + "/upload_receiver.py"}, "READY")) return false;
    base_ = "http://127.0.0.1:" + peer_.ready_line().substr(6) + "/";
    return true;
  }
  // Waits up to ten seconds for the receiver's next line that begins with "UPLOAD ", one per post
  // it took.
  std::string Next() { return peer_.WaitForLine("UPLOAD ", std::chrono::seconds(10)); }
  const std::string& base() const { return base_; }

 private:
  testsupport::PeerProcess peer_;
  std::string base_;
};

}  // namespace

TEST(CloudInfo, AppInformationDocument) {
  CloudInfo info;
  CloudInfo::State state = info.GetState();
  EXPECT_EQ(state.receiver.baseUrl, "http://192.168.203.1/");
  EXPECT_EQ(state.receiver.modelWord, "tovana");
  std::string json = info.BuildAppInfo();
  // Members in template order, every value a string, "time" appended last.
  EXPECT_EQ(json.rfind("{\"schema_version\":\"3\",\"language\":\"", 0), 0u) << json;
  // Each search includes the closing quote of the value before and the opening quote of its own,
  // so finding them also shows that every value is a string.
  size_t manufacturer = json.find("\",\"manufacturer\":\""), model = json.find("\",\"model\":\""),
         mac = json.find("\",\"mac_address\":\""), time = json.find("\",\"time\":\"");
  EXPECT_TRUE(manufacturer < model && model < mac && mac < time && time != std::string::npos) << json;
  // Adding 10 skips the ten characters of `","time":"`, so the stamp starts at the year; with npos
  // the stamp stays empty and fails the size check instead of substr throwing.
  std::string stamp = time == std::string::npos ? "" : json.substr(time + 10);
  // 23 is the 20 characters of the timestamp plus the closing quote, the brace and the newline.
  ASSERT_EQ(stamp.size(), 23u) << json;  // 2026-12-14T09:41:00Z"}\n
  // In "2026-12-14T09:41:00Z" the dashes sit at 4 and 7, the T at 10 and the Z at 19.
  for (size_t i : {4u, 7u}) EXPECT_EQ(stamp[i], '-') << stamp;
  EXPECT_EQ(stamp.substr(10, 1), "T");
  EXPECT_EQ(stamp.substr(19), "Z\"}\n");
  EXPECT_EQ(info.WrapEncryptedData("abc"), "{\"encrypted_data\":\"abc\"}\n");
  // Text that is not JSON and an array nested 100000 deep both give an empty document.
  EXPECT_EQ(info.BuildReceiverInfo("not json"), "");
  EXPECT_EQ(info.BuildReceiverInfo(std::string(100000, '[')), "");
  std::string receiver = info.BuildReceiverInfo(R"({"a": 1})");
  EXPECT_EQ(receiver.find(R"({"schema_version":"3","app_os_type":"windows","dongle_mac_address":"")"), 0u) << receiver;
  // The number 1 comes back as the string "1", nested under web_video.
  EXPECT_NE(receiver.find(R"("web_video":{"a":"1"}})"), std::string::npos) << receiver;
}

TEST(CloudInfo, UploadsReachTheReceiverCgi) {
  UploadPeer peer;
  ASSERT_TRUE(peer.Start());
  CloudInfo info;
  info.SetReceiverBaseUrl(peer.base());
  info.UploadThread();
  std::string line = peer.Next();
  EXPECT_EQ(line.rfind("UPLOAD fileName \"appInfo.json\" \"{\\\"schema_version\\\":\\\"3\\\"", 0), 0u) << line;

  testsupport::TempDir dir;
  testsupport::WriteFile(dir.File("movie.en.srt"), "1\n00:00:01,000 --> 00:00:02,000\nHi\n");
  // A file that exists posts its content under a fixed name that keeps the extension; a missing
  // file still posts, with empty content.
  struct Case {
    std::string path;
    std::string expected;  // "" when nothing is posted
  } cases[] = {
      {dir.File("movie.en.srt"), "UPLOAD fileName \"ovsubtitle.srt\" \"1\\n00:00:01,000 --> 00:00:02,000\\nHi\\n\""},
      {dir.File("missing.ass"), "UPLOAD fileName \"ovsubtitle.ass\" \"\""},
  };
  for (const auto& c : cases) {
    // The path is widened byte by byte, which is right only for ASCII paths such as the temp
    // dir's.
    info.UploadSubtitle(std::wstring(c.path.begin(), c.path.end()));
    EXPECT_EQ(peer.Next(), c.expected) << c.path;
  }
}

// Against a receiver whose web root reads the post and never answers it: a
// stop of a kind ends its upload that waits, and one that begins while the
// stop holds, which then never connects; each fails as a cancelled post.
// Resumed, the kind's uploads go again; a stop of the other kind, still in
// force, leaves them alone.
TEST(CloudInfo, AStopEndsTheUploadsOfItsKindUntilItIsResumed) {
  using Uploads = IInfoReporterLink::Uploads;
  testsupport::TempDir dir;
  const std::string subtitle = dir.File("movie.srt");
  testsupport::WriteFile(subtitle, "1\n00:00:01,000 --> 00:00:02,000\nHi\n");
  const struct {
    const char* name;
    Uploads kind, other;
    std::function<void(CloudInfo&)> upload;
    const char* posted;
  } cases[] = {
      {"application information", Uploads::kAppInfo, Uploads::kSubtitles, [](CloudInfo& info) { info.UploadThread(); },
       "UPLOAD fileName \"appInfo.json\""},
      {"subtitle", Uploads::kSubtitles, Uploads::kAppInfo,
       [&](CloudInfo& info) { info.UploadSubtitle(std::wstring(subtitle.begin(), subtitle.end())); },
       "UPLOAD fileName \"ovsubtitle.srt\""},
  };
  // A stop that cancels a post logs this line; each case must log it exactly twice.
  const std::string aborted = "curl_easy_perform() failed: Operation was aborted by an application callback";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testsupport::LogCapture logs;
    // The web root reads the POST and never answers it, so the upload waits until something stops
    // it.
    testsupport::SilentServer webRoot;
    CloudInfo info;
    info.SetReceiverBaseUrl(webRoot.Url("/"));
    {
      // The upload runs on a thread of its own so the test can stop it while it waits for the
      // answer.
      testsupport::BackgroundCall upload([&] { c.upload(info); });
      std::string request;
      ASSERT_TRUE(webRoot.TakeRequest(&request)) << "no upload came";
      EXPECT_EQ(request, "POST /cgi-bin/upload.cgi HTTP/1.1");
      // The other kind is stopped first, and the upload must still be waiting; only the stop of
      // its own kind lets it return.
      info.StopUploads(c.other);
      info.StopUploads(c.kind);
      EXPECT_TRUE(upload.Returned(std::chrono::seconds(10))) << "the stop left the upload waiting";
    }
    EXPECT_TRUE(webRoot.AllClosedByThePeer()) << "the upload's connection is still open";
    {
      // A second upload begun while the stop holds must return without connecting;
      // TakeWaitingRequest below must then find nothing.
      testsupport::BackgroundCall upload([&] { c.upload(info); });
      EXPECT_TRUE(upload.Returned(std::chrono::seconds(10))) << "an upload begun while stopped waits";
    }
    EXPECT_FALSE(webRoot.TakeWaitingRequest()) << "an upload begun while stopped connected";
    const auto lines = logs.Lines();
    // Two cancelled posts: the one stopped while waiting and the one begun while stopped.
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                            [&](const std::string& line) { return line.find(aborted) != std::string::npos; }),
              2)
        << ::testing::PrintToString(lines);

    // A peer that answers checks the resumed kind, while the other kind's stop stays in force.
    UploadPeer peer;
    ASSERT_TRUE(peer.Start());
    info.SetReceiverBaseUrl(peer.base());
    info.ResumeUploads(c.kind);
    c.upload(info);
    EXPECT_EQ(peer.Next().rfind(c.posted, 0), 0u) << "the upload after the resume did not go";
  }
}
