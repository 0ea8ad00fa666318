/*
 * Tests ScreenTX against the fake receiver: the exact JSON-RPC bodies and their id counter, H.264
 * negotiation by receiver version, its static helpers for JSON truth values and media-file URL
 * parts, fresh secrets on each connect, heartbeat failure handling, the encrypted device report,
 * the local HTTP server's access rule and MJPEG feed, and the H.264 push-link handshake. The
 * fixture owns the secrets, listeners, peer and transmitter. Each fixture test calls Connect
 * first: it starts the peer, wires up the events and reads the connect request, so later reads see
 * the requests that follow.
 */
#include "OvScreen/ScreenTX.h"

#include <gtest/gtest.h>

#include <functional>
#include <thread>

#include <json/reader.h>

#include "HttpServer/server.h"
#include "core/Preferences.h"
#include "core/default_keys.h"
#include "core/string_util.h"
#include "screen_peer.h"

namespace {

using namespace std::chrono_literals;
using screentest::ScreenPeer;
using screentest::SeenRequest;

// Writes each '/' as "\/", so "a/b" becomes "a\/b", matching the way the sent body escapes slashes
// inside the base64 text.
std::string SlashesEscaped(const std::string& text) {
  std::string out;
  for (char c : text) out += c == '/' ? std::string("\\/") : std::string(1, c);
  return out;
}

// srcvers 20151019 counts as a new receiver and is asked getStreamInfo; 20151018 counts as old and
// is not.
const std::map<std::string, std::string> kNewReceiver{{"srcvers", "20151019"}, {"deviceid", "AA:BB"}};
const std::map<std::string, std::string> kOldReceiver{{"srcvers", "20151018"}, {"deviceid", "AA:BB"}};

class ScreenTxTest : public ::testing::Test {
 protected:
  // Starts the receiver, connects to it and reads the connect requests.
  void Connect(const std::map<std::string, std::string>& txt, const std::vector<std::string>& peerArgs = {}) {
    ASSERT_TRUE(peer_.Start(peerArgs)) << "the screen-share receiver did not start";
    tx_.SetListeners(&listeners_);
    listeners_.Add(&events_);
    tx_.SetDevice(peer_.Record(txt));
    ASSERT_EQ(tx_.Connect(), 0);
    // The connect body is compact, has no id and ends in a newline.
    SeenRequest connect = peer_.Next();
    EXPECT_EQ(connect.path, "/jsonrpc");
    EXPECT_EQ(connect.body, "{\"jsonrpc\":\"2.0\",\"method\":\"connect\"}\n");
    EXPECT_EQ(connect.contentType, "application/json; charset=utf-8");
  }

  // The client goes first: its heartbeat may call the listeners until then.
  screentest::DisplayEvents events_;
  DisplayListenerList listeners_;
  ScreenPeer peer_;
  SessionSecrets secrets_;
  // tx_ keeps a pointer to secrets_; secrets_ is declared earlier, so it exists when tx_ is built
  // and is destroyed after it.
  ScreenTX tx_{&secrets_};
};

// The whole control conversation with a receiver that takes MJPEG: bodies
// exact and compact, ids counted from 0 by the requests that carry one.
TEST_F(ScreenTxTest, ControlRequestsInOrder) {
  ASSERT_NO_FATAL_FAILURE(Connect(kNewReceiver, {"--h264", "false"}));
  // getStreamInfo takes id 0, because connect does not use an id.
  SeenRequest info = peer_.Next();
  EXPECT_EQ(info.body, "{\"id\":0,\"jsonrpc\":\"2.0\",\"method\":\"getStreamInfo\"}\n");
  EXPECT_FALSE(tx_.IsH264());
  ASSERT_FALSE(tx_.HttpPort().empty());
  ASSERT_NE(tx_.Server(), nullptr);
  const std::string origin = "http://127.0.0.1:" + tx_.HttpPort();

  ASSERT_EQ(tx_.Display(), 0);
  SeenRequest display = peer_.Next();
  EXPECT_EQ(display.body,
            "{\"id\":1,\"jsonrpc\":\"2.0\",\"method\":\"display\",\"params\":{\"url\":\"" + origin + "/mJpeg\"}}\n");
  EXPECT_TRUE(tx_.IsStreaming());
  EXPECT_TRUE(events_.log.WaitFor("started"));

  // The remaining requests, each with the next id.
  struct Case {
    // Local files are served as /SendMediaFile/ with their name percent-encoded as UTF-8, so é
    // becomes %C3%A9; a remote URL goes out unchanged. Both kinds carry the MediaCallback address.
    std::function<int()> call;
    std::string canonical;
  } cases[] = {
      {[&] { return tx_.StopDisplay(); }, R"({"id":2,"jsonrpc":"2.0","method":"stop_display"})"},
      {[&] { return tx_.Play(false, L"/home/me/Videos/My clip \u00e9.mp4"); },
       R"({"id":3,"jsonrpc":"2.0","method":"play","params":{"callback":")" + origin + R"(/MediaCallback","url":")" +
           origin + R"(/SendMediaFile/My%20clip%20%C3%A9.mp4"}})"},
      {[&] { return tx_.Play(true, L"https://example.org/v?a=1"); },
       R"({"id":4,"jsonrpc":"2.0","method":"play","params":{"callback":")" + origin +
           R"(/MediaCallback","url":"https://example.org/v?a=1"}})"},
      {[&] { return tx_.Seek(90); }, R"({"id":5,"jsonrpc":"2.0","method":"seek","params":{"time":90}})"},
      {[&] { return tx_.Pause(); }, R"({"id":6,"jsonrpc":"2.0","method":"pause"})"},
      {[&] { return tx_.Resume(); }, R"({"id":7,"jsonrpc":"2.0","method":"resume"})"},
      {[&] { return tx_.IncreaseVolume(); }, R"({"id":8,"jsonrpc":"2.0","method":"increase_volume"})"},
      {[&] { return tx_.DecreaseVolume(); }, R"({"id":9,"jsonrpc":"2.0","method":"decrease_volume"})"},
      {[&] { return tx_.Stop(); }, R"({"id":10,"jsonrpc":"2.0","method":"stop"})"},
  };
  // Each call must return 0 and produce exactly one request, compared in canonical form so that
  // member order does not matter.
  for (const Case& c : cases) {
    EXPECT_EQ(c.call(), 0) << c.canonical;
    SeenRequest seen = peer_.Next();
    EXPECT_EQ(seen.canonical, c.canonical);
    EXPECT_EQ(seen.body.back(), '\n') << c.canonical;
  }
  // Stop, the last case, ends the streaming that Display began.
  EXPECT_FALSE(tx_.IsStreaming());

  // The heartbeat is the fixed text, about two seconds after the connect.
  SeenRequest heartbeat = peer_.NextOf("heartbeat");
  EXPECT_EQ(heartbeat.body, ScreenTX::kHeartbeatText);

  EXPECT_EQ(tx_.Disconnect(), 0);
  EXPECT_EQ(peer_.NextOf("disconnect").body, ScreenTX::kDisconnectText);
  // After disconnecting, the server and the device URL are gone, so Display refuses with -1.
  EXPECT_EQ(tx_.Server(), nullptr);
  EXPECT_EQ(tx_.GetJsonRpcUrl(), "");
  EXPECT_EQ(tx_.Display(), -1);
  EXPECT_EQ(events_.log.Count("error 0 OvScreen TX Heartbeat FAIL"), 0u) << events_.log.Joined();
}

// Old receivers are not asked for H.264; new ones are, and the answer is read
// as a truth value.
TEST_F(ScreenTxTest, OldReceiverIsNotAskedForH264) {
  // The peer would answer true, but an old receiver is never asked, so stop_display gets id 0 and
  // H.264 stays off.
  ASSERT_NO_FATAL_FAILURE(Connect(kOldReceiver, {"--h264", "true"}));
  ASSERT_EQ(tx_.StopDisplay(), 0);
  EXPECT_EQ(peer_.Next().canonical, R"({"id":0,"jsonrpc":"2.0","method":"stop_display"})")
      << "getStreamInfo was asked of an old receiver";
  EXPECT_FALSE(tx_.IsH264());
}

TEST_F(ScreenTxTest, NewReceiverAnsweringTrueTakesH264) {
  // The peer answers with the string "TRUE", which GetJsonBool reads as true.
  ASSERT_NO_FATAL_FAILURE(Connect(kNewReceiver, {"--h264", "\"TRUE\""}));
  EXPECT_EQ(peer_.Next().json["method"].asString(), "getStreamInfo");
  EXPECT_TRUE(tx_.IsH264());
}

// Going by the cases, booleans count as they are, the string "TRUE" is true but "yes" is not,
// nonzero numbers are true (negative, fractional and the largest 64-bit unsigned value alike), and
// zero and null are false.
TEST(ScreenTxValues, JsonTruthTable) {
  struct Case {
    const char* json;
    bool expected;
  } cases[] = {
      {R"({"v": true})", true},
      {R"({"v": false})", false},
      {R"({"v": "TRUE"})", true},
      {R"({"v": "yes"})", false},
      {R"({"v": 0})", false},
      {R"({"v": 0.0})", false},
      {R"({"v": null})", false},
      {R"({})", false},
      {R"({"v": -3})", true},
      {R"({"v": 0.5})", true},
      {R"({"v": 18446744073709551615})", true},
  };
  for (const Case& c : cases) {
    Json::Value root;
    std::string text = c.json;
    ASSERT_TRUE(Json::Reader().parse(text, root)) << c.json;
    EXPECT_EQ(ScreenTX::GetJsonBool(root, "v", false), c.expected) << c.json;
  }
  // The default is returned only when the member is absent.
  EXPECT_TRUE(ScreenTX::GetJsonBool(Json::Value(Json::objectValue), "v", true)) << "absent gives the default";
}

// Going by the cases, the part after the last slash has its stem percent-encoded (space to %20, #
// to %23, UTF-8 bytes byte by byte), while everything after the last dot is kept raw. A path
// ending in a slash, or a stem of 256 characters, gives ""; a stem of 255 characters is accepted.
TEST(ScreenTxValues, MediaFilePart) {
  struct Case {
    std::string path, expected;
  } cases[] = {
      {"/home/me/Videos/My clip.mp4", "/SendMediaFile/My%20clip.mp4"},
      {"/m/\xC3\xA9t\xC3\xA9 #1.mkv", "/SendMediaFile/%C3%A9t%C3%A9%20%231.mkv"},
      {"/m/a.b.c d", "/SendMediaFile/a.b.c d"},  // the extension is never escaped
      {"/m/noext", "/SendMediaFile/noext"},
      {"relative.mp3", "/SendMediaFile/relative.mp3"},
      {"/m/dir/", ""},
      {"/m/" + std::string(256, 'x') + ".mp4", ""},
      {"/m/" + std::string(255, 'x') + ".mp4", "/SendMediaFile/" + std::string(255, 'x') + ".mp4"},
  };
  for (const Case& c : cases) EXPECT_EQ(ScreenTX::MediaFilePart(c.path), c.expected) << c.path;
}

// Without a device nothing is posted and every request answers -1; the
// media path still reaches a running server.
TEST(ScreenTxValues, NoDeviceSendsNothing) {
  SessionSecrets secrets;
  ScreenTX tx(&secrets);
  // The record has a port but address 0, which is not enough for a JSON-RPC URL.
  ServiceRecord record;
  record.m_port = 80;
  tx.SetDevice(record);
  EXPECT_EQ(tx.GetJsonRpcUrl(), "");
  for (auto call : std::vector<std::function<int()>>{
           [&] { return tx.Connect(); }, [&] { return tx.Display(); }, [&] { return tx.StopDisplay(); },
           [&] { return tx.SendHeartbeat(); }, [&] { return tx.Disconnect(); }, [&] { return tx.Stop(); },
           [&] { return tx.Play(false, L"/a.mp4"); }, [&] { return tx.Seek(1); }}) {
    EXPECT_EQ(call(), -1);
  }
  // Secrets are drawn only when Connect goes ahead.
  EXPECT_TRUE(secrets.Get().key.empty()) << "no connection, no secrets";
}

// Every Connect draws new secrets of the right length and alphabet.
TEST_F(ScreenTxTest, SecretsChangeWithEveryConnect) {
  ASSERT_NO_FATAL_FAILURE(Connect(kOldReceiver));
  ovscreen::StreamSecrets first = secrets_.Get();
  ASSERT_EQ(first.iv.size(), 16u);
  ASSERT_EQ(first.key.size(), 32u);
  // Each of the 16 IV and 32 key characters must be a letter or a digit.
  for (char c : first.iv + first.key) EXPECT_TRUE(std::isalnum(static_cast<unsigned char>(c))) << c;
  // Connects again to the same peer; the second connect request is left unread because only the
  // secrets matter here.
  tx_.SetDevice(peer_.Record(kOldReceiver));
  ASSERT_EQ(tx_.Connect(), 0);
  ovscreen::StreamSecrets second = secrets_.Get();
  EXPECT_NE(first.key, second.key);
  EXPECT_NE(first.iv, second.iv);
}

// A receiver that stops answering: the heartbeat reports once, clears the
// device and stops; nothing more is posted.
TEST_F(ScreenTxTest, HeartbeatFailureReportedOnce) {
  ASSERT_NO_FATAL_FAILURE(Connect(kOldReceiver));
  // The capture starts before the failure, so the warning count below covers the whole episode.
  testsupport::LogCapture log;
  // Waiting for a first heartbeat means the failure hits a heartbeat loop that is already running.
  ASSERT_FALSE(peer_.NextOf("heartbeat").path.empty()) << "no first heartbeat";
  // "down" makes the peer stop answering; its DOWN reply confirms it before the test waits for the
  // error.
  ASSERT_TRUE(peer_.Send("down\n"));
  ASSERT_FALSE(peer_.WaitForLine("DOWN").empty());
  ASSERT_TRUE(events_.log.WaitFor("error 0 OvScreen TX Heartbeat FAIL")) << events_.log.Joined();
  EXPECT_EQ(tx_.GetJsonRpcUrl(), "") << "the device stays after a failed heartbeat";
  ASSERT_TRUE(peer_.Send("up\n"));
  ASSERT_FALSE(peer_.WaitForLine("UP").empty());
  // Even with the peer answering again, five quiet seconds show the heartbeat has stopped.
  EXPECT_TRUE(peer_.Next(5s).path.empty()) << "something was posted after the failure";
  EXPECT_EQ(events_.log.Count("error 0 OvScreen TX Heartbeat FAIL"), 1u) << events_.log.Joined();
  int lines = 0;
  for (const std::string& line : log.Lines()) {
    // Exactly one warning line, starting with this text, must have been logged.
    if (line.rfind("[JL_WARN]OvScreen TX Heartbeat FAIL - [ScreenTX::Do_Heartbeat]", 0) == 0) ++lines;
  }
  EXPECT_EQ(lines, 1);
  EXPECT_EQ(tx_.Display(), -1);
}

// The device report: escaped query, one encrypted member, and a document that
// decrypts with the device-information key to the statistics of this computer.
TEST_F(ScreenTxTest, DeviceReportDecryptsWithTheKey) {
  // The device id and OS word contain characters that must be escaped: ':' to %3A, '/' to %2F, ' '
  // to %20, '&' to %26, '=' to %3D and '#' to %23.
  ASSERT_NO_FATAL_FAILURE(Connect({{"srcvers", "1"}, {"deviceid", "AA:BB/c d"}, {"deviceOS", "tv&x=1#"}}));
  // The setting holds the URL prefix; the escaped device id and "&type=" with the OS word are
  // added to it.
  Preferences::GetInstance()->SetUtf8(false, ScreenTX::kAppInfoUrlSetting,
                                      "http://127.0.0.5:" + std::to_string(peer_.port()) + "/appinfo_rx.php?dongle=");
  EXPECT_EQ(tx_.QueryAppInfo(), 0);
  SeenRequest report = peer_.Next();
  EXPECT_EQ(report.path, "/appinfo_rx.php?dongle=AA%3ABB%2Fc%20d&type=tv%26x%3D1%23");
  ASSERT_TRUE(report.json.isObject());
  ASSERT_EQ(report.json.getMemberNames(), std::vector<std::string>{"encrypted_data"});
  std::string base64 = report.json["encrypted_data"].asString();
  EXPECT_EQ(report.body, "{\"encrypted_data\":\"" + SlashesEscaped(base64) + "\"}\n");
  std::vector<unsigned char> cipher = Base64Decode(base64.c_str());
  std::string document =
      screentest::OpensslDecrypt(std::string(cipher.begin(), cipher.end()), kDeviceInfoAesKey, std::string());
  ASSERT_FALSE(document.empty()) << "the report does not decrypt with the device-information key";
  EXPECT_EQ(document.back(), '\n');
  Json::Value root;
  ASSERT_TRUE(Json::Reader().parse(document, root)) << document;
  EXPECT_EQ(root["schema_version"], "4");
  // The MAC address member holds the escaped device id, not the raw one.
  EXPECT_EQ(root["mac_address"], "AA%3ABB%2Fc%20d");
  EXPECT_EQ(root["os_type"], "windows");
  EXPECT_TRUE(root["resolution"]["width"].isString());
  EXPECT_TRUE(root["resolution"]["height"].isString());
  EXPECT_EQ(root["use_count"]["photo"], "0");

  // No operating-system word: "android".
  tx_.SetDevice(peer_.Record({{"deviceid", "X"}}));
  EXPECT_EQ(tx_.QueryAppInfo(), 0);
  // A record without deviceOS reports type android.
  EXPECT_EQ(peer_.Next().path, "/appinfo_rx.php?dongle=X&type=android");

  // No address configured: nothing is sent.
  Preferences::GetInstance()->SetUtf8(false, ScreenTX::kAppInfoUrlSetting, "");
  // An empty address setting makes the report fail without posting.
  EXPECT_EQ(tx_.QueryAppInfo(), -1);
}

// The local server answers only the receiver; Play hands it the file.
TEST_F(ScreenTxTest, LocalServerServesTheReceiverOnly) {
  ASSERT_NO_FATAL_FAILURE(Connect(kOldReceiver));
  auto server = tx_.Server();
  ASSERT_NE(server, nullptr);
  testsupport::TempDir dir;
  testsupport::WriteFile(dir.File("clip.mp4"), "0123456789");
  EXPECT_EQ(tx_.Play(false, Utf8ToWide(dir.File("clip.mp4"))), 0);
  const std::string url = "http://127.0.0.1:" + tx_.HttpPort() + "/SendMediaFile/clip.mp4";
  auto asReceiver = testsupport::RunProcess({"curl", "-s", "--interface", "127.0.0.5", url});
  EXPECT_EQ(asReceiver.out, "0123456789");
  auto asOther = testsupport::RunProcess({"curl", "-s", "-o", "/dev/null", "-w", "%{http_code}", url});
  EXPECT_EQ(asOther.out, "403");

  // The live screen: JPEG pictures reach the receiver's pull, H.264 bytes
  // handed over in this mode never do.
  std::thread pusher([&] {
    // For two seconds the thread hands both buffers to SendH264 over and over, so pictures keep
    // arriving while curl pulls.
    const uint8_t h264[] = {0, 0, 0, 1, 0x65, 0x88, 0x84};
    const uint8_t jpeg[] = {0xFF, 0xD8, 0xFF, 0xE0, 'p', 'i', 'c', 0xFF, 0xD9};
    for (int i = 0; i < 20; ++i) {
      tx_.SendH264(h264, sizeof h264);
      tx_.SendH264(jpeg, sizeof jpeg);
      std::this_thread::sleep_for(100ms);
    }
  });
  // --max-time 2 ends the never-ending MJPEG pull, and -L follows any redirect the server sends.
  auto pull = testsupport::RunProcess({"curl", "-s", "-L", "--max-time", "2", "--interface", "127.0.0.5",
                                       "http://127.0.0.1:" + tx_.HttpPort() + "/mJpeg"});
  pusher.join();
  EXPECT_NE(pull.out.find("\xFF\xD8\xFF\xE0pic\xFF\xD9"), std::string::npos) << testsupport::HexText(pull.out);
  // In MJPEG mode the H.264 buffer must not be passed on as a picture.
  EXPECT_EQ(pull.out.find("\x65\x88\x84"), std::string::npos) << "H.264 bytes went out as a picture";
}

}  // namespace

namespace {

// H.264 end to end: "stream" hands over the session key under the stream key,
// the receiver's greeting starts the send thread, pictures arrive as records.
TEST_F(ScreenTxTest, PushLinkHandshakeAndRecords) {
  // The peer is given the stream key to unwrap the session key with, and the greeting to send once
  // the link is up.
  ASSERT_NO_FATAL_FAILURE(Connect(
      kNewReceiver, {"--h264", "true", "--stream-key", kStreamAesKey, "--greeting", ovscreen::kHandshakeGreeting}));
  EXPECT_EQ(peer_.Next().json["method"].asString(), "getStreamInfo");
  ASSERT_TRUE(tx_.IsH264());
  ASSERT_EQ(tx_.Display(), 0);
  SeenRequest stream = peer_.NextOf("stream");
  ASSERT_FALSE(stream.path.empty()) << "no stream request";
  const Json::Value& params = stream.json["params"];
  EXPECT_EQ(params["ntp-server-port"], 0);
  // 64 base64 characters are 48 bytes, the 32-byte key plus one padding block under CBC; 24
  // characters are the 16-byte IV.
  ASSERT_EQ(params["param1"].asString().size(), 64u);
  ASSERT_EQ(params["param2"].asString().size(), 24u);
  std::vector<unsigned char> wrapped = Base64Decode(params["param1"].asString().c_str());
  std::vector<unsigned char> iv = Base64Decode(params["param2"].asString().c_str());
  ovscreen::StreamSecrets secrets = secrets_.Get();
  // param2 carries the IV in the clear, so it must match the stored secret.
  EXPECT_EQ(std::string(iv.begin(), iv.end()), secrets.iv);
  EXPECT_EQ(screentest::OpensslDecrypt(std::string(wrapped.begin(), wrapped.end()), kStreamAesKey, secrets.iv),
            secrets.key)
      << "param1 is not the session key under the stream key";

  // The peer reports the phrase the sender answered with after its greeting.
  EXPECT_EQ(peer_.WaitForLine("HANDSHAKE"), std::string("HANDSHAKE ") + ovscreen::kHandshakePhrase);
  ASSERT_TRUE(events_.log.WaitFor("started")) << events_.log.Joined();
  EXPECT_TRUE(tx_.IsStreaming());
  const uint8_t picture[] = {0,    0,    0,    1, 0x67, 0x42, 0x00, 0x1f, 0,    0,    0,    1,   0x68,
                             0xce, 0x3c, 0x80, 0, 0,    0,    1,    0x65, 0x88, 0x84, 0x00, 0x33};
  tx_.SendH264(picture, sizeof picture);
  // The one picture passed to SendH264 reaches the peer as two RECORD lines, first "1 19" (11 + 4
  // + 4) and then "0 9".
  EXPECT_EQ(peer_.WaitForLine("RECORD"), "RECORD 1 " + std::to_string(11 + 4 + 4));
  EXPECT_EQ(peer_.WaitForLine("RECORD"), "RECORD 0 9");

  EXPECT_EQ(tx_.StopDisplay(), 0);
  EXPECT_FALSE(tx_.IsStreaming());
  EXPECT_FALSE(peer_.NextOf("stop_display").path.empty());
  // The whole push link must have come up without a connect-failure event.
  EXPECT_EQ(events_.log.Count("error 1 Connect Failed"), 0u) << events_.log.Joined();
}

}  // namespace
