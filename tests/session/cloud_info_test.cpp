// The information uploads against a real upload CGI on loopback.
#include <gtest/gtest.h>

#include <cstdlib>
#include <regex>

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
  EXPECT_EQ(info.GetReceiverBaseUrl(), "http://192.168.203.1/");
  EXPECT_EQ(info.GetModelWord(), "tovana");
  std::string json = info.BuildAppInfo();
  // Members in template order, every value a string, "time" appended.
  std::regex shape(
      R"re(^\{"schema_version":"3","language":"[^"]*","manufacturer":"[^"]*","model":"[^"]*",)re"
      R"re("mac_address":"[^"]*","time":"\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ"\}\n$)re");
  EXPECT_TRUE(std::regex_match(json, shape)) << json;
  EXPECT_EQ(info.WrapEncryptedData("abc"), "{\"encrypted_data\":\"abc\"}\n");
  EXPECT_EQ(info.BuildReceiverInfo("not json"), "");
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
