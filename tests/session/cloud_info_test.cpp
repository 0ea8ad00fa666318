// The information uploads against a real upload CGI on loopback.
#include <gtest/gtest.h>

#include <cstdlib>

#include "session/CloudInfo.h"
#include "test_support.h"

namespace {

class UploadPeer {
 public:
  bool Start() {
    if (!peer_.Start({"python3", testsupport::PeersDir() + "/upload_receiver.py"}, "READY")) return false;
    base_ = "http://127.0.0.1:" + peer_.ready_line().substr(6) + "/";
    return true;
  }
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
  size_t manufacturer = json.find("\",\"manufacturer\":\""), model = json.find("\",\"model\":\""),
         mac = json.find("\",\"mac_address\":\""), time = json.find("\",\"time\":\"");
  EXPECT_TRUE(manufacturer < model && model < mac && mac < time && time != std::string::npos) << json;
  std::string stamp = time == std::string::npos ? "" : json.substr(time + 10);
  ASSERT_EQ(stamp.size(), 23u) << json;  // 2026-12-14T09:41:00Z"}\n
  for (size_t i : {4u, 7u}) EXPECT_EQ(stamp[i], '-') << stamp;
  EXPECT_EQ(stamp.substr(10, 1), "T");
  EXPECT_EQ(stamp.substr(19), "Z\"}\n");
  EXPECT_EQ(info.WrapEncryptedData("abc"), "{\"encrypted_data\":\"abc\"}\n");
  EXPECT_EQ(info.BuildReceiverInfo("not json"), "");
  EXPECT_EQ(info.BuildReceiverInfo(std::string(100000, '[')), "");
  std::string receiver = info.BuildReceiverInfo(R"({"a": 1})");
  EXPECT_EQ(receiver.find(R"({"schema_version":"3","app_os_type":"windows","dongle_mac_address":"")"), 0u) << receiver;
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
  struct Case {
    std::string path;
    std::string expected;  // "" when nothing is posted
  } cases[] = {
      {dir.File("movie.en.srt"), "UPLOAD fileName \"ovsubtitle.srt\" \"1\\n00:00:01,000 --> 00:00:02,000\\nHi\\n\""},
      {dir.File("missing.ass"), "UPLOAD fileName \"ovsubtitle.ass\" \"\""},
  };
  for (const auto& c : cases) {
    info.UploadSubtitle(std::wstring(c.path.begin(), c.path.end()));
    EXPECT_EQ(peer.Next(), c.expected) << c.path;
  }
}
