// The JSON-RPC peer on its own: what it answers, what it reports to the
// listeners and what it injects, for the messages a receiver may send.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <sstream>
#include <thread>

#include "capture/OvCapture.h"
#include "core/JsonRpcWords.h"
#include "core/string_util.h"
#include "receiver/JSON_Handler.h"
#include "receiver/ProjectorManager.h"
#include "receiver/RemoteControl.h"
#include "session/OvDisplayCore.h"
#include "test_support.h"
#include "xvfb_display.h"

namespace {

// Records what would have been injected, one text per call.
class RecordingInjector : public platform::InputInjector {
 public:
  // touch decides both HasTouchInjection and whether InitTouch can succeed, so a Peer built with
  // touch=false exercises the mouse-only paths.
  explicit RecordingInjector(bool touch) : touch_(touch) {}
  // Each override records one text line instead of moving a real pointer. The formats, such as
  // "rel dx dy", "abs x y", "left down" and "wheel n", are the exact strings the expectations
  // below compare against.
  void MoveRelative(int dx, int dy) override { Add("rel " + std::to_string(dx) + " " + std::to_string(dy)); }
  void MoveAbsolute(int x, int y) override { Add("abs " + std::to_string(x) + " " + std::to_string(y)); }
  void Button(platform::MouseButton b, bool down) override {
    // Any button other than left or right is recorded as "middle".
    const char* name = b == platform::MouseButton::kLeft    ? "left"
                       : b == platform::MouseButton::kRight ? "right"
                                                            : "middle";
    Add(std::string(name) + (down ? " down" : " up"));
  }
  void Wheel(int delta) override { Add("wheel " + std::to_string(delta)); }
  // A fixed cursor at 300,400 lets the touch tests predict where a left press turns into contact
  // 0. For example, a later move of 5,-5 is expected at 305,395 and the release back at 300,400.
  bool GetCursorPos(int* x, int* y) override {
    *x = 300;
    *y = 400;
    return true;
  }
  bool HasTouchInjection() const override { return touch_; }
  // Succeeds only when asked for exactly 256 contacts with touch enabled. The batch test relies on
  // 256 as the room of one injection.
  bool InitTouch(int max_contacts) override { return touch_ && max_contacts == 256; }
  bool InjectTouch(const platform::TouchContact* contacts, int count) override {
    // Indexed by the integer value of the contact phase, so the recorded names follow the enum's
    // order. Each contact prints as id:phase@x,y, and the tests count contacts by counting colons.
    static const char* phases[] = {"none", "down", "update", "up"};
    std::ostringstream out;
    out << "touch";
    for (int i = 0; i < count; ++i) {
      out << " " << contacts[i].id << ":" << phases[static_cast<int>(contacts[i].phase)] << "@" << contacts[i].x << ","
          << contacts[i].y;
    }
    Add(out.str());
    return true;
  }
  // Returns everything recorded so far and leaves the list empty, so each check sees only the
  // events since the previous Take.
  std::vector<std::string> Take() { return std::exchange(events_, {}); }

 private:
  void Add(std::string e) { events_.push_back(std::move(e)); }
  bool touch_;
  std::vector<std::string> events_;
};

// One object stands in for the remote-control, host-control and projector-manager listeners. Every
// callback appends one text line, so a test can compare the whole sequence of calls with a single
// joined string.
class Listener : public IRemoteControlListener, public IHostControlListener, public IPMListener {
 public:
  // IRemoteControlListener
  void OnDisconnect(std::string reason) override { Add("disconnect " + reason); }
  void OnGetOTAConfig(std::string content, std::string version) override { Add("ota " + version + " " + content); }
  void OnAppRoleChanged(std::string role) override { Add("role " + role); }
  // Streamed through ostringstream so the float prints in its default short form: 0.25 as "0.25"
  // and 7 as "7".
  void OnGetVolume(float volume) override {
    std::ostringstream out;
    out << "volume " << volume;
    Add(out.str());
  }
  // IHostControlListener
  void OnAskRequestStream(std::string ip, int* answer) override {
    // The handler passes a pointer for the decision; the value written back is answer_, which a
    // test case sets before sending the request.
    Add("ask " + ip);
    *answer = answer_;
  }
  void OnAskRequestStreamFullscreen(std::string ip, int* answer) override {
    Add("askfull " + ip);
    *answer = answer_;
  }
  void OnCancelRequestStream(std::string ip) override { Add("cancel " + ip); }
  void OnRequestStreamResult(StreamResult result) override {
    Add("result " + std::to_string(static_cast<int>(result)));
  }
  // IPMListener
  void OnGetService(uint32_t pl, uint32_t ph, uint32_t el, uint32_t eh) override {
    std::ostringstream out;
    // Each pair is printed in hex with the high word before the low word, which is how "service
    // 104:5 100:1" in the response table is to be read.
    out << std::hex << "service " << ph << ":" << pl << " " << eh << ":" << el;
    Add(out.str());
  }
  void OnDeviceDescription() override { Add("description"); }

  // Chooses what both host-control ask callbacks answer; it stays 0 unless a case overrides it.
  int answer_ = 0;
  std::vector<std::string> Take() { return std::exchange(events_, {}); }

 private:
  void Add(std::string e) { events_.push_back(std::move(e)); }
  std::vector<std::string> events_;
};

struct Peer {
  // input is declared before handler so it is initialised first. The handler then owns the
  // injector through the unique_ptr, and input keeps a non-owning pointer for reading back what
  // was injected. Each test builds a fresh Peer, so request numbering starts again at 1.
  explicit Peer(bool touch = false)
      : input(new RecordingInjector(touch)), handler(std::unique_ptr<platform::InputInjector>(input)) {
    handler.SetLinks(&devices, &listeners, &host);
    // The sender records each outgoing record and reports success. The concurrency test replaces
    // it with one that collects ids under a lock.
    handler.SetTextSender([this](const std::string& text) {
      sent.push_back(text);
      return true;
    });
    listeners.Add(&listener);
    devices.AddListener(&listener);
    // The current record starts with a plain web root, so the device-description test can see it
    // replaced by the receiver's certificate_webroot.
    ProjectorInfo current;
    current.m_webroot = "http://127.0.0.1/";
    devices.SetCurrentRecord(current);
    devices.UseCurrentRecord();
  }
  std::vector<std::string> TakeSent() { return std::exchange(sent, {}); }
  // The id of the last request sent.
  int LastId() { return handler.NextRequestId() - 1; }

  RecordingInjector* input;
  JSONHandler handler;
  ProjectorManager devices{"TW"};
  ListenerList<IRemoteControlListener> listeners;
  // Null means no host-control listener. The stream-request cases point it at the listener only
  // when they want one to answer.
  std::atomic<IHostControlListener*> host{nullptr};
  Listener listener;
  std::vector<std::string> sent;
};

// Wraps a JSON text as one plain record: the "6:" prefix, the text and a trailing newline, as the
// handler's sender emits them while no session key is in use.
std::string Plain(const std::string& json) { return "6:" + json + "\n"; }

std::string Join(const std::vector<std::string>& items) {
  std::string out;
  // Separates items with " | ", which adds no colons, so counting ':' in a joined touch log still
  // counts contacts.
  for (const auto& i : items) out += (out.empty() ? "" : " | ") + i;
  return out;
}

// Every byte differs from its neighbours, one higher per position, so changing only the last byte
// gives a different key.
std::vector<unsigned char> KeyOf(size_t size) {
  std::vector<unsigned char> key(size);
  for (size_t i = 0; i < size; ++i) key[i] = static_cast<unsigned char>(0x40 + i);
  return key;
}

// Encrypts under a zero IV and returns Base64. The final true selects encryption, since the
// decryption in the description test passes false.
std::string Encrypt(const std::vector<unsigned char>& key, const std::string& text) {
  const unsigned char iv[16] = {};
  return Base64Encode(WinAESPKCS7(key.data(), static_cast<int>(key.size()), iv,
                                  reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()),
                                  true));
}

// A session key of that size as the description reply carries it.
std::string WrappedKey(size_t size) {
  // Encrypts the generated key with the handler's description key under a zero IV, so the handler
  // must unwrap it before it can use it.
  const unsigned char iv[16] = {};
  std::vector<unsigned char> key = KeyOf(size);
  return Base64Encode(WinAESPKCS7(reinterpret_cast<const unsigned char*>(JSONHandler::kDescriptionKey), 16, iv,
                                  key.data(), static_cast<int>(key.size()), true));
}

// Touch points of consecutive ids, all with one status, as a "points" array holds them.
std::string TouchPoints(int first, int count, const std::string& status) {
  // For example, TouchPoints(3, 2, "up") gives {"id":3,"status":"up"},{"id":4,"status":"up"}; the
  // points carry no coordinates.
  std::string points;
  for (int id = first; id < first + count; ++id) {
    points +=
        std::string(points.empty() ? "" : ",") + "{\"id\":" + std::to_string(id) + ",\"status\":\"" + status + "\"}";
  }
  return points;
}

std::string TouchRecord(const std::string& points) {
  // Every touch record uses id 1 and send_control; only the points differ between calls.
  return "{\"id\":1,\"method\":\"common.send_control\",\"params\":{\"points\":[" + points + "]}}";
}

}  // namespace

// Every message is classified without trusting its shape; what cannot be
// classified is reported and dropped, and nothing reaches past the engine.
TEST(JsonRpcInbound, ClassifiesAndDropsHostileMessages) {
  // Read from the rows: ids must be integers in the signed 32-bit range, so -2147483648 is
  // answered while 2147483648, 4294967296, 1.5, true and "3" are refused. A null id is answered as
  // -1. An unknown or differently cased method is accepted but answered with nothing.
  struct Case {
    std::string text;
    bool result;
    bool reported;      // "[FAIELD JSON]" line
    std::string reply;  // "" for none
  } cases[] = {
      {"", false, false, ""},
      {"{}", false, true, ""},
      {"[1,2]", false, true, ""},
      {"{\"id\":", false, true, ""},
      {"{\"id\":1,\"result\":null}", false, true, ""},
      {"{\"id\":\"3\",\"method\":\"common.get_device_description\"}", false, true, ""},
      {"{\"id\":4294967296,\"method\":\"common.get_device_description\"}", false, true, ""},
      {"{\"id\":2147483648,\"method\":\"common.get_device_description\"}", false, true, ""},
      {"{\"id\":1.5,\"method\":\"common.get_device_description\"}", false, true, ""},
      {"{\"id\":true,\"method\":\"common.get_device_description\"}", false, true, ""},
      {"{\"id\":1,\"method\":5}", false, true, ""},
      {"{\"id\":1,\"method\":[\"common.get_device_description\"]}", false, true, ""},
      {std::string(100000, '[') + std::string(100000, ']'), false, true, ""},
      {"{\"id\":1,\"method\":\"COMMON.get_device_description\"}", true, false, ""},
      {"{\"id\":1,\"method\":\"NULL\"}", true, false, ""},
      {"{\"id\":1,\"result\":0}", true, false, ""},  // never sent: ignored
      {"// a comment\n{\"id\":-2147483648,\"method\":\"common.get_device_description\",\"result\":1}", true, false,
       "{\"id\":-2147483648,\"jsonrpc\":\"2.0\",\"result\":{\"capability\":{\"host_control\":{\"version\":1}},"
       "\"hostname\":\"tv\"}}"},
      {"{\"method\":\"common.get_device_description\",\"id\":null}", true, false,
       "{\"id\":-1,\"jsonrpc\":\"2.0\",\"result\":{\"capability\":{\"host_control\":{\"version\":1}},"
       "\"hostname\":\"tv\"}}"},
      {"{\"id\":1,\"method\":\"common.send_control\",\"params\":{\"points\":[1,\"x\",{\"x\":{}}]}}", true, false, ""},
      {"{\"id\":1,\"method\":\"common.send_mouse\",\"params\":[1]}", true, false, ""},
      {"{\"id\":1,\"method\":\"common.assign_role\",\"params\":{\"role\":{\"x\":1}}}", true, false,
       "{\"id\":1,\"jsonrpc\":\"2.0\",\"result\":0}"},
  };
  // A fresh Peer per case keeps state from one hostile message away from the next. The fixed host
  // name makes the description reply predictable.
  for (const Case& c : cases) {
    Peer peer;
    peer.handler.SetHostNameOverride(L"tv");
    testsupport::LogCapture log;
    // Only the first 80 characters are echoed on failure, which keeps the 200000-character nesting
    // case readable.
    EXPECT_EQ(peer.handler.ProcessMessage(c.text, false), c.result) << c.text.substr(0, 80);
    bool reported = false;
    // rfind with position 0 matches only at the start, so the tag must begin the logged line.
    for (const auto& line : log.Lines()) reported |= line.rfind("[FAIELD JSON]", 0) == 0;
    EXPECT_EQ(reported, c.reported) << c.text.substr(0, 80);
    auto sent = peer.TakeSent();
    if (c.reply.empty()) {
      // assign_role always answers; everything else here answers nothing
      EXPECT_TRUE(sent.empty()) << c.text.substr(0, 80) << " -> " << Join(sent);
    } else {
      // The ASSERT stops this case before sent[0] would be read from an empty vector.
      ASSERT_FALSE(sent.empty()) << c.text.substr(0, 80);
      EXPECT_EQ(sent[0], Plain(c.reply));
    }
  }
  // A clean Peer and log check that a rejected message yields exactly one log line: the tag
  // followed by the raw text.
  Peer peer;
  testsupport::LogCapture log;
  EXPECT_FALSE(peer.handler.ProcessMessage("{}", false));
  ASSERT_EQ(log.Lines().size(), 1u);
  EXPECT_EQ(log.Lines()[0], "[FAIELD JSON]{}");
}

// Encrypted records are read with the whole session key, whatever its size;
// one that cannot be decrypted is dropped.
TEST(JsonRpcInbound, EncryptedRecordsUseTheWholeKey) {
  // Success is observed through the listener: a decrypted disconnect request reports "disconnect
  // bye".
  const std::string request = "{\"id\":9,\"method\":\"common.disconnect\",\"params\":{\"reason\":\"bye\"}}";
  for (size_t size : {16u, 24u, 32u}) {
    Peer peer;
    // Without a session key, even a record encrypted under the very key set next is refused.
    EXPECT_FALSE(peer.handler.ProcessMessage(Encrypt(KeyOf(size), request), true)) << "no key yet";
    ASSERT_TRUE(peer.handler.SetSessionKey(KeyOf(size)));
    EXPECT_TRUE(peer.handler.ProcessMessage(Encrypt(KeyOf(size), request), true)) << size;
    EXPECT_EQ(Join(peer.listener.Take()), "disconnect bye");
    std::vector<unsigned char> other = KeyOf(size);
    other.back() ^= 1;  // differs only past the first 16 bytes for 24 and 32
    // Flipping the last byte changes a byte beyond the first 16 for the 24- and 32-byte keys. The
    // record is refused only if the handler decrypts with the key's full length.
    EXPECT_FALSE(peer.handler.ProcessMessage(Encrypt(other, request), true)) << size;
    // Text that is not Base64 is refused and reaches no listener, as the empty Take below checks.
    EXPECT_FALSE(peer.handler.ProcessMessage("not base64 at all!", true));
    EXPECT_TRUE(peer.listener.Take().empty());
  }
  Peer peer;
  // Sizes 16, 24 and 32 were accepted above; 20 is none of them, so no key is stored.
  EXPECT_FALSE(peer.handler.SetSessionKey(KeyOf(20)));
  EXPECT_TRUE(peer.handler.GetSessionKey().empty()) << "a key of 20 bytes is refused";
}

// The replies and notifications of the receiver's requests.
TEST(JsonRpcRequests, RepliesAndNotifications) {
  // Each case drives one request with a chosen host-control answer. From the rows: with no
  // listener a stream request is allowed, and answers 1 and 9 deny. For a fullscreen ask, 2
  // replies wait, while 1 replies wait and then sends a separate fullscreen answer of deny as a
  // new request with id 1.
  struct Case {
    int answer;  // what the host-control listener answers (-1: no listener)
    std::string request;
    std::string sent;    // every record sent, joined
    std::string events;  // every listener call, joined
  } cases[] = {
      {-1, "{\"id\":7,\"method\":\"common.get_device_description\"}",
       "6:{\"id\":7,\"jsonrpc\":\"2.0\",\"result\":{\"capability\":{\"host_control\":{\"version\":1}},"
       "\"hostname\":\"Zo\xC3\xAB \xF0\x9F\x8E\x88\"}}\n",
       ""},
      {-1, "{\"id\":1,\"method\":\"common.assign_role\"}",
       "6:{\"id\":1,\"jsonrpc\":\"2.0\",\"result\":0}\n | 6:{\"id\":1,\"jsonrpc\":\"2.0\","
       "\"method\":\"common.get_service\",\"params\":{\"os\":\"windows\","
       "\"role\":\"host\"}}\n",
       "role host"},
      {-1, "{\"id\":1,\"method\":\"common.assign_role\",\"params\":{\"role\":5}}", "", "role host"},
      {-1, "{\"id\":1,\"method\":\"common.assign_role\",\"params\":{\"role\":\"guest\"}}", "", "role guest"},
      {-1, "{\"id\":2,\"method\":\"common.disconnect\"}", "", "disconnect No function works now"},
      {-1, "{\"id\":2,\"method\":\"common.disconnect\",\"params\":{\"reason\":\"gone\"}}", "", "disconnect gone"},
      {-1, "{\"id\":3,\"method\":\"common.ask_request_stream\",\"params\":{\"ip_address\":\"10.0.0.9\"}}",
       "6:{\"id\":3,\"jsonrpc\":\"2.0\",\"result\":{\"ip_address\":\"10.0.0.9\",\"result\":\"allow\"}}\n", ""},
      {1, "{\"id\":3,\"method\":\"common.ask_request_stream\",\"params\":{\"ip_address\":\"10.0.0.9\"}}",
       "6:{\"id\":3,\"jsonrpc\":\"2.0\",\"result\":{\"ip_address\":\"10.0.0.9\",\"result\":\"deny\"}}\n",
       "ask 10.0.0.9"},
      {9, "{\"id\":3,\"method\":\"common.ask_request_stream\",\"params\":{\"ip_address\":\"10.0.0.9\"}}",
       "6:{\"id\":3,\"jsonrpc\":\"2.0\",\"result\":{\"ip_address\":\"10.0.0.9\",\"result\":\"deny\"}}\n",
       "ask 10.0.0.9"},
      {2, "{\"id\":4,\"method\":\"common.ask_request_stream_fullscreen\",\"params\":{\"ip_address\":\"10.0.0.9\"}}",
       "6:{\"id\":4,\"jsonrpc\":\"2.0\",\"result\":{\"ip_address\":\"10.0.0.9\",\"result\":\"wait\"}}\n",
       "askfull 10.0.0.9"},
      {1, "{\"id\":4,\"method\":\"common.ask_request_stream_fullscreen\",\"params\":{\"ip_address\":\"10.0.0.9\"}}",
       "6:{\"id\":4,\"jsonrpc\":\"2.0\",\"result\":{\"ip_address\":\"10.0.0.9\",\"result\":\"wait\"}}\n | "
       "6:{\"id\":1,\"jsonrpc\":\"2.0\",\"method\":\"common.answer_request_stream_fullscreen\","
       "\"params\":{\"ip_address\":\"10.0.0.9\",\"result\":\"deny\"}}\n",
       "askfull 10.0.0.9"},
      {0, "{\"id\":5,\"method\":\"common.cancel_request_stream\",\"params\":{\"ip_address\":\"10.0.0.9\"}}",
       "6:{\"id\":5,\"jsonrpc\":\"2.0\",\"result\":0}\n", "cancel 10.0.0.9"},
      {0, "{\"id\":6,\"method\":\"common.answer_request_stream\",\"params\":{\"result\":\"allow\"}}",
       "6:{\"id\":6,\"jsonrpc\":\"2.0\",\"result\":0}\n", "result 0"},
      {0, "{\"id\":6,\"method\":\"common.answer_request_stream_fullscreen\",\"params\":{\"result\":\"Allow\"}}",
       "6:{\"id\":6,\"jsonrpc\":\"2.0\",\"result\":0}\n", "result 1"},
      {0, "{\"id\":6,\"method\":\"common.answer_request_stream\"}", "6:{\"id\":6,\"jsonrpc\":\"2.0\",\"result\":0}\n",
       "result 1"},
  };
  for (const Case& c : cases) {
    Peer peer;
    // A non-ASCII host name, which the description reply carries as UTF-8.
    peer.handler.SetHostNameOverride(L"Zo\u00EB \U0001F388");
    // Cases with answer -1 leave host null, so the handler sees no host-control listener.
    if (c.answer >= 0) {
      peer.listener.answer_ = c.answer;
      peer.host = &peer.listener;
    }
    ASSERT_TRUE(peer.handler.ProcessMessage(c.request, false)) << c.request;
    // The locale members differ between machines; they are compared apart.
    std::string sent = Join(peer.TakeSent());
    // Cuts each span from "country" up to, not including, "os". The expected texts then hold only
    // members that are the same on every machine.
    for (size_t at; (at = sent.find("\"country\":")) != std::string::npos;)
      sent.erase(at, sent.find("\"os\":", at) - at);
    // assign_role rows with an empty expectation skip the comparison of sent text, because role
    // assignment always answers; their listener events are still checked.
    if (c.request.find("assign_role") == std::string::npos || !c.sent.empty()) {
      EXPECT_EQ(sent, c.sent) << c.request;
    }
    EXPECT_EQ(Join(peer.listener.Take()), c.events) << c.request;
  }

  // Requesters are remembered by address; a later name replaces the earlier.
  Peer peer;
  // Two requests from one address with different host names: the later name is expected to win.
  peer.handler.ProcessMessage(
      "{\"id\":1,\"method\":\"common.ask_request_stream\",\"params\":{\"hostname\":\"a\",\"ip_address\":\"10.1.1.1\"}}",
      false);
  peer.handler.ProcessMessage(
      "{\"id\":2,\"method\":\"common.ask_request_stream_fullscreen\",\"params\":{\"hostname\":\"b\",\"ip_address\":"
      "\"10.1.1.1\"}}",
      false);
  EXPECT_EQ(peer.handler.GetRequesterName("10.1.1.1"), "b");
  // An address that never asked falls back to the address itself.
  EXPECT_EQ(peer.handler.GetRequesterName("10.1.1.2"), "10.1.1.2");
  // No role was assigned in this Peer, yet "host" is reported.
  EXPECT_EQ(peer.handler.GetRole(), "host");
  // "GUEST" in capitals is enough to leave host mode.
  peer.handler.ProcessMessage("{\"id\":3,\"method\":\"common.assign_role\",\"params\":{\"role\":\"GUEST\"}}", false);
  EXPECT_FALSE(peer.handler.IsHost());
}

// Our requests: numbering, the exact text, and what their replies do.
TEST(JsonRpcSenders, TextsAndNumbering) {
  Peer peer;
  // Requests and notifications share one counter. The mouse-coordinate and cursor notifications
  // carry no id yet use up numbers 2 and 8, which is why the following requests show 3 and 9.
  peer.handler.SendGetVolume();
  peer.handler.SendMouseCoordinate(-1, -1);
  // 0.3f is written as the exact double value of that float, 0.30000001192092896, while 0.5 is
  // exact in both types.
  peer.handler.SendSetVolume(0.3f);
  peer.handler.SendSetVolume(0.5f);
  // Enabling sends enable_control with mouse and touch set in the device list; disabling sends
  // disable_control without params.
  peer.handler.SendEnableControl(true);
  peer.handler.SendEnableControl(false);
  peer.handler.SendAnswerRequestStream(3, "1.2.3.4", false);
  peer.handler.SendMouseIconChange("QUJD");
  peer.handler.SendSetOtaReady("fw.bin");
  std::vector<std::string> want = {
      Plain("{\"id\":1,\"jsonrpc\":\"2.0\",\"method\":\"media.getVolume\"}"),
      Plain("{\"jsonrpc\":\"2.0\",\"method\":\"app_tx_mouse_coordinate\",\"params\":{\"x\":-1,\"y\":-1}}"),
      Plain(
          "{\"id\":3,\"jsonrpc\":\"2.0\",\"method\":\"media.setVolume\",\"params\":{\"volume\":0.30000001192092896}}"),
      Plain("{\"id\":4,\"jsonrpc\":\"2.0\",\"method\":\"media.setVolume\",\"params\":{\"volume\":0.5}}"),
      Plain("{\"id\":5,\"jsonrpc\":\"2.0\",\"method\":\"common.enable_control\",\"params\":{\"devlist\":{"
            "\"keyboard\":false,\"mouse\":true,\"point\":false,\"touch\":true},\"version\":1}}"),
      Plain("{\"id\":6,\"jsonrpc\":\"2.0\",\"method\":\"common.disable_control\"}"),
      Plain("{\"id\":7,\"jsonrpc\":\"2.0\",\"method\":\"common.answer_request_stream\",\"params\":{"
            "\"ip_address\":\"1.2.3.4\",\"result\":\"fullscreen\"}}"),
      Plain(
          "{\"jsonrpc\":\"2.0\",\"method\":\"app_tx_mouse_icon_change\",\"params\":{\"cursor_base64_data\":\"QUJD\"}}"),
      Plain(
          "{\"id\":9,\"jsonrpc\":\"2.0\",\"method\":\"common.set_ota_ready\",\"params\":{\"ota_fw_file\":\"fw.bin\"}}"),
  };
  EXPECT_EQ(peer.TakeSent(), want);
  // Nine records went out and two were notifications, leaving seven requests waiting for replies.
  EXPECT_EQ(peer.handler.PendingRequestCount(), 7u) << "notifications wait for nothing";

  // Replies end their pending entries, once.
  peer.handler.ProcessMessage("{\"id\":6,\"jsonrpc\":\"2.0\",\"result\":0}", false);
  // The second identical reply finds no entry, so seven pending become six, not five.
  peer.handler.ProcessMessage("{\"id\":6,\"jsonrpc\":\"2.0\",\"result\":0}", false);
  EXPECT_EQ(peer.handler.PendingRequestCount(), 6u);
  // A set-volume reply of integer 0 asks for the volume again; "0" does not.
  peer.handler.ProcessMessage("{\"id\":3,\"jsonrpc\":\"2.0\",\"result\":\"0\"}", false);
  // The string "0" does not count as success, so no new volume request follows.
  EXPECT_TRUE(peer.TakeSent().empty());
  // The volume request that follows takes number 10, after the nine already used.
  peer.handler.ProcessMessage("{\"id\":4,\"jsonrpc\":\"2.0\",\"result\":0}", false);
  EXPECT_EQ(peer.TakeSent(),
            std::vector<std::string>{Plain("{\"id\":10,\"jsonrpc\":\"2.0\",\"method\":\"media.getVolume\"}")});
}

// What the replies to our requests set and report.
TEST(JsonRpcResponses, RepliesReachTheirHandlers) {
  // Each case sends one request from a fresh Peer, so it gets id 1 and the reply is built as
  // {"id":1, plus the given members. From the rows: a non-integer firmware_version reads as 0;
  // non-object content gives an empty version and content; an out-of-range or error volume reply
  // reports 1; stream answers "wait" and "Allow" report 2 and 1.
  struct Case {
    std::string method;  // the request sent first
    std::string reply;   // its reply's members after "id"
    std::string events;
  } cases[] = {
      {"service",
       "\"result\":{\"photo\":\"enable\",\"music\":\"disable\",\"tv\":true,\"none\":\"enable\","
       "\"ovkeep\":\"enable\",\"fw_ota\":\"Enable\"}}",
       "service 104:5 100:1"},
      {"service", "\"result\":[1]}", ""},
      {"service", "\"error\":{\"code\":-1,\"message\":\"no\"}}", ""},
      {"ota", "\"result\":{\"content\":{\"firmware_version\":1234,\"b\":1,\"A\":\"\xC3\xA9\"}}}",
       "ota 1234 {\"A\":\"\xC3\xA9\",\"b\":1,\"firmware_version\":1234}\n"},
      {"ota", "\"result\":{\"content\":{\"firmware_version\":1.5}}}", "ota 0 {\"firmware_version\":1.5}\n"},
      {"ota", "\"result\":{\"content\":[]}}", "ota  "},
      {"volume", "\"result\":{\"volume\":7}}", "volume 7"},
      {"volume", "\"result\":{\"volume\":0.25}}", "volume 0.25"},
      {"volume", "\"result\":{\"volume\":4294967296}}", "volume 1"},
      {"volume", "\"error\":\"busy\"}", "volume 1"},
      {"stream", "\"result\":{\"result\":\"wait\"}}", "result 2"},
      {"stream", "\"result\":{\"result\":\"Allow\"}}", "result 1"},
      {"stream", "\"error\":{\"code\":1}}", "result 1"},
  };
  for (const Case& c : cases) {
    Peer peer;
    // The host listener is set so that stream replies have somewhere to report their result.
    peer.host = &peer.listener;
    if (c.method == "service") peer.handler.SendGetService();
    if (c.method == "ota") peer.handler.SendGetOTAConfig();
    if (c.method == "volume") peer.handler.SendGetVolume();
    if (c.method == "stream") peer.handler.SendRequestStream(true);
    testsupport::LogCapture log;
    // Every reply is accepted and ends its pending entry, whether it holds a result or an error.
    EXPECT_TRUE(peer.handler.ProcessMessage("{\"id\":1," + c.reply, false)) << c.reply;
    // In the first ota row the content comes back re-serialised with its keys sorted and a
    // trailing newline, while the version is taken from firmware_version.
    EXPECT_EQ(Join(peer.listener.Take()), c.events) << c.reply;
    EXPECT_EQ(peer.handler.PendingRequestCount(), 0u);
    // Only the row whose error holds a message logs it; the other error shapes log no such line.
    bool warned = log.Contains("\"message\" : \"no\"");
    EXPECT_EQ(warned, c.reply.find("\"message\"") != std::string::npos) << c.reply;
  }
  // The theme server is taken from a service reply and cleared by a later one that lacks it, so it
  // does not carry over between replies.
  Peer peer;
  peer.handler.SendGetService();
  peer.handler.ProcessMessage("{\"id\":1,\"result\":{\"common.theme_customization_http_server\":\"http://t/\"}}",
                              false);
  EXPECT_EQ(peer.handler.GetThemeCustomizationServer(), "http://t/");
  peer.handler.SendGetService();
  // The second service request got id 2, so this reply answers it.
  peer.handler.ProcessMessage("{\"id\":2,\"result\":{}}", false);
  EXPECT_EQ(peer.handler.GetThemeCustomizationServer(), "");
}

// The device-description reply sets the receiver's capabilities and the
// session key; a key of the wrong size leaves the traffic plain.
TEST(JsonRpcResponses, DeviceDescriptionReply) {
  // Size 20 is included to check a key the handler refuses.
  for (size_t size : {16u, 20u, 24u, 32u}) {
    Peer peer;
    peer.handler.SetStartFlag(true);
    peer.handler.SendSetDevDesc();
    // The description request itself goes out plain, since the key only arrives in its reply.
    ASSERT_EQ(peer.TakeSent()[0].substr(0, 2), "6:");
    std::string reply = "{\"id\":1,\"result\":{\"EncryptedWifiDisplayData\":true,\"key\":\"" + WrappedKey(size) +
                        "\",\"capability\":{\"host_control\":{\"version\":2},\"mediastreaming\":{\"version\":2.0},"
                        "\"audio_decoders\":[\"lpcm\",\"AIRPLAY_AAC_ELD\"],\"HEVC_8bit_codec\":true,"
                        "\"separate_mouse_cursor_render\":true,\"certificate_webroot\":\"https://r:8443\","
                        "\"hardware_level\":\"Low_Performance_Receiver_Platform\"}}}";
    testsupport::LogCapture log;
    ASSERT_TRUE(peer.handler.ProcessMessage(reply, false));
    EXPECT_EQ(Join(peer.listener.Take()), "description");
    EXPECT_EQ(peer.handler.GetHostControlVersion(), 2);
    // mediastreaming version 2.0 is a real number rather than an integer, so the default 1 stays.
    EXPECT_EQ(peer.handler.GetMediaStreamingVersion(), 1) << "a real is no version";
    EXPECT_TRUE(peer.handler.IsAacEldAgreed());
    EXPECT_TRUE(peer.handler.IsCursorShareOn());
    EXPECT_TRUE(peer.handler.IsHevcOn());
    EXPECT_TRUE(peer.handler.IsLowPerformance());
    EXPECT_TRUE(peer.handler.IsEncryptedDisplay());
    // certificate_webroot replaces the web root and gains a trailing slash.
    EXPECT_EQ(peer.devices.GetCurrentRecord().m_webroot, "https://r:8443/");
    // The logged level is lower-cased, and a low-performance receiver is set to 30 frames per
    // second.
    EXPECT_TRUE(log.Contains("Hardware level is low_performance_receiver_platform and set FPS to 30."));
    peer.handler.SendGetVolume();
    // This request has id 2. With a key in place it goes out as "7:" plus Base64 ciphertext
    // instead of "6:".
    std::string next = peer.TakeSent()[0];
    if (size == 20) {
      EXPECT_TRUE(peer.handler.GetSessionKey().empty());
      EXPECT_EQ(next.substr(0, 2), "6:") << "a refused key leaves the records plain";
    } else {
      EXPECT_EQ(peer.handler.GetSessionKey(), KeyOf(size));
      ASSERT_EQ(next.substr(0, 2), "7:");
      const unsigned char iv[16] = {};
      // Decoding starts after the two-character prefix. The plaintext is the record without its
      // "6:" prefix, newline included.
      std::vector<unsigned char> cipher = Base64Decode(next.c_str() + 2);
      std::vector<unsigned char> plain = WinAESPKCS7(KeyOf(size).data(), static_cast<int>(size), iv, cipher.data(),
                                                     static_cast<int>(cipher.size()), false);
      EXPECT_EQ(std::string(plain.begin(), plain.end()),
                Plain("{\"id\":2,\"jsonrpc\":\"2.0\",\"method\":\"media.getVolume\"}").substr(2));
    }
    // The next description goes out plain again, and an empty reply resets
    // everything but keeps the web root.
    peer.handler.SendSetDevDesc();
    EXPECT_EQ(peer.TakeSent()[0].substr(0, 2), "6:");
    // Id 3 answers the second description request, after the first (1) and the volume request (2).
    peer.handler.ProcessMessage("{\"id\":3,\"result\":{}}", false);
    EXPECT_EQ(Join(peer.listener.Take()), "description");
    // After an empty reply the host-control version is back to 1 and the agreed features are off.
    EXPECT_EQ(peer.handler.GetHostControlVersion(), 1);
    EXPECT_FALSE(peer.handler.IsCursorShareOn());
    EXPECT_FALSE(peer.handler.IsAacEldAgreed());
    EXPECT_TRUE(peer.handler.GetSessionKey().empty());
    EXPECT_EQ(peer.devices.GetCurrentRecord().m_webroot, "https://r:8443/");
  }
}

// Remote input with and without touch injection.
TEST(JsonRpcInput, InjectedInput) {
  // The first character of each params entry picks the method: C send_control, M send_mouse,
  // anything else send_hid_detect.
  struct Case {
    bool touch;
    std::vector<std::string> params;  // "params" of successive requests: method letter + JSON
    std::string injected;
    int enables = 0;  // enable_control requests sent
  } cases[] = {
      // Touch contacts: down, move while down, up; a second up counts nothing.
      {true,
       {"C{\"points\":[{\"id\":1,\"x\":100,\"y\":200,\"status\":\"down\"}]}",
        "C{\"points\":[{\"id\":1,\"x\":110,\"y\":210,\"status\":\"DOWN\"}]}",
        "C{\"points\":[{\"id\":1,\"x\":110,\"y\":210,\"status\":\"Up\"}]}",
        "C{\"points\":[{\"id\":1,\"x\":110,\"y\":210,\"status\":\"up\"}]}"},
       "touch 1:down@100,200 | touch 1:update@110,210 | touch 1:up@110,210"},
      // Latest counted first; uncounted ("move", a stale "up") are not injected;
      // a missing id is the index and missing coordinates carry over.
      {true,
       {"C{\"points\":[{\"id\":4,\"x\":1,\"y\":2,\"status\":\"down\"},null,{\"status\":\"move\"},"
        "{\"x\":5,\"y\":6,\"status\":\"down\"},{\"id\":8,\"status\":\"up\"}]}"},
       "touch 3:down@5,6 4:down@1,2"},
      // Without points the mouse moves even with touch ready.
      {true, {"C{\"x\":512,\"y\":384,\"status\":\"down\"}"}, "abs 32767 32767 | left down"},
      // Without touch: the first point drives the mouse; one press per drag.
      {false,
       {"C{\"points\":[null,{\"x\":1024,\"y\":768,\"status\":\"down\"},{\"x\":0,\"y\":0}]}",
        "C{\"points\":[{\"x\":0,\"y\":0,\"status\":\"down\"}]}", "C{\"x\":1,\"y\":1,\"status\":\"up\"}"},
       "abs 65535 65535 | left down | abs 0 0 | abs 63 85 | left up"},
      {false, {"C[]", "C{\"points\":[]}"}, "abs 0 0 | abs 0 0"},
      {true, {"C[]"}, ""},
      // Mouse requests: type compared ignoring case, tables exactly.
      {false,
       {"M{\"type\":\"keyboard\",\"status\":\"down\",\"element\":\"right\"}",
        "M{\"type\":\"MOUSE\",\"status\":\"down\",\"element\":\"right\"}",
        "M{\"type\":\"mouse\",\"status\":\"up\",\"element\":\"wheel\"}",
        "M{\"type\":\"mouse\",\"status\":\"down\",\"element\":\"wheel\"}", "M{\"type\":\"mouse\",\"status\":\"move\"}",
        "M{\"type\":\"mouse\",\"status\":\"move\",\"dx\":3,\"dy\":2147483648}",
        "M{\"type\":\"mouse\",\"status\":\"Down\",\"element\":\"left\"}",
        "M{\"type\":\"mouse\",\"status\":\"down\",\"element\":\"thumb\"}",
        "M{\"type\":\"mouse\",\"status\":\"none\",\"element\":\"left\"}"},
       "right down | wheel 120 | wheel -120 | rel -1 -1 | rel 3 -1"},
      // With touch a left press becomes contact 0 at the cursor plus the move.
      {true,
       {"M{\"type\":\"mouse\",\"status\":\"down\",\"element\":\"left\",\"dx\":0,\"dy\":0}",
        "M{\"type\":\"mouse\",\"status\":\"move\",\"element\":\"x\",\"dx\":5,\"dy\":-5}",
        "M{\"type\":\"mouse\",\"status\":\"up\",\"element\":\"left\",\"dx\":0,\"dy\":0}",
        "M{\"type\":\"mouse\",\"status\":\"move\",\"dx\":2,\"dy\":2}"},
       "touch 0:down@300,400 | touch 0:update@305,395 | touch 0:up@300,400 | rel 2 2"},
      {false,
       {"H{\"keyboard\":\"PlugIn\"}", "H{\"mouse\":\"activate\",\"touch\":\"plugin\"}", "H{\"none\":\"activate\"}",
        "H{\"mouse\":5,\"point\":\"ACTIVATE\"}", "H[\"mouse\"]"},
       "",
       3},
  };
  // Without a hub, the expected positions match scaling x by 65535/1024 and y by 65535/768 with
  // truncation. So 512,384 give 32767,32767, 1024,768 give 65535,65535, and 1,1 gives 63,85.
  for (const Case& c : cases) {
    Peer peer(c.touch);
    // Touch is ready only when the injector both has touch and accepts 256 contacts.
    ASSERT_EQ(peer.handler.IsTouchReady(), c.touch);
    std::vector<std::string> injected;
    for (const std::string& p : c.params) {
      const char* method = p[0] == 'C'   ? "common.send_control"
                           : p[0] == 'M' ? "common.send_mouse"
                                         : "common.send_hid_detect";
      ASSERT_TRUE(peer.handler.ProcessMessage(
          std::string("{\"id\":1,\"method\":\"") + method + "\",\"params\":" + p.substr(1) + "}", false));
      // Drained after every request, so the joined list keeps request order across the whole case.
      for (auto& e : peer.input->Take()) injected.push_back(e);
    }
    // In the mouse row, a move without dx and dy is recorded as rel -1 -1 and a dy of 2147483648
    // as -1. "Down", "thumb" and "none" inject nothing.
    EXPECT_EQ(Join(injected), c.injected) << c.params[0];
    int enables = 0;
    // Counted over all sent records; in the hid-detect row, three of the five requests lead to an
    // enable_control.
    for (const auto& s : peer.TakeSent()) enables += s.find("common.enable_control") != std::string::npos;
    EXPECT_EQ(enables, c.enables) << c.params[0];
  }

  // A batch is bounded by the injection's room.
  Peer peer(true);
  // Holds 200 contacts down, then discards those injections.
  peer.handler.ProcessMessage(TouchRecord(TouchPoints(0, 200, "down")), false);
  peer.input->Take();
  // 200 ups plus 100 new downs make 300 contacts, but one injection holds 256. The newest ids,
  // 1000 to 1099, come first, led by 1099.
  peer.handler.ProcessMessage(TouchRecord(TouchPoints(0, 200, "up") + "," + TouchPoints(1000, 100, "down")), false);
  auto events = peer.input->Take();
  ASSERT_EQ(events.size(), 1u);
  // Each contact prints one colon, so 256 colons means the batch was cut to the injection's room.
  EXPECT_EQ(std::count(events[0].begin(), events[0].end(), ':'), 256);
  EXPECT_EQ(events[0].rfind("touch 1099:down", 0), 0u) << "the latest contacts come first";
}

// Touch contacts are remembered only while they are down, and never more of
// them than the touch device has slots: ids that never go down or have been
// lifted leave nothing behind, however many a receiver sends.
TEST(JsonRpcInput, TouchContactsAreBounded) {
  Peer peer(true);
  // Returns the number of contacts injected, counted by colons, together with the joined text for
  // failure messages.
  auto send = [&](int first, int count, const std::string& status) {
    peer.handler.ProcessMessage(TouchRecord(TouchPoints(first, count, status)), false);
    std::string injected = Join(peer.input->Take());
    return std::make_pair(std::count(injected.begin(), injected.end(), ':'), injected);
  };
  constexpr int kSlots = JSONHandler::kMaxTouchContacts;
  // 20000 ids that were never pressed inject nothing, whether sent as up, move or none.
  for (const char* status : {"up", "move", "none"}) EXPECT_EQ(send(100000, 20000, status).first, 0) << status;

  struct Step {
    int first, count;
    const char* status;
    long injected;
    const char* phase;  // of the first contact injected
  } steps[] = {
      {0, kSlots, "down", kSlots, ":down"},
      {kSlots, 1, "down", 0, ""},  // every slot is held
      {0, 1, "down", 1, ":update"},
      {0, kSlots, "up", kSlots, ":up"},
      {0, kSlots, "up", 0, ""},  // lifted contacts are forgotten
      {5000, kSlots, "down", kSlots, ":down"},
      {5000, 1, "up", 1, ":up"},
      {9000, 2, "down", 1, ":down"},  // the freed slot takes one more
  };
  // The steps run in order on one Peer, and each depends on the slots left by the steps before.
  // Once every slot is held, a new id is dropped while a held id still updates. After one of the
  // 5000 range is lifted, only one of the two new downs finds room.
  for (const Step& step : steps) {
    auto [count, injected] = send(step.first, step.count, step.status);
    EXPECT_EQ(count, step.injected) << step.first << " x" << step.count << " " << step.status;
    EXPECT_NE(injected.find(step.phase), std::string::npos) << step.first << " " << step.status << ": " << injected;
  }
}

// With a session hub: its frame size and mapping for remote input, stream
// requests, and the display transmitter's key replaced per description.
TEST(JsonRpcSessionHub, UsesTheHub) {
  // The captured desktop's size is read from the display the process found
  // at its start, so the test runs again in a process started on Xvfb.
  if (std::getenv("TOVANA_HUB_TEST_ON_XVFB") == nullptr) {
    // A 1280x1024 virtual display; the child process checks the capture width against it.
    testsupport::XvfbDisplay xvfb(1280, 1024);
    ASSERT_TRUE(xvfb.ok());
    // Set before starting the child so it inherits the variable and takes the test path. It is
    // removed afterwards so later tests in this process see it unset.
    setenv("TOVANA_HUB_TEST_ON_XVFB", "1", 1);
    testsupport::ProcessResult run =
        testsupport::RunProcess({"/proc/self/exe", "--gtest_filter=JsonRpcSessionHub.UsesTheHub"});
    unsetenv("TOVANA_HUB_TEST_ON_XVFB");
    EXPECT_EQ(run.exit_code, 0) << run.out;
    // The parent only checks the child's exit code, printing its output on failure.
    return;
  }
  ASSERT_EQ(OvCapture::GetFrameWidth(), 1280);
  OvDisplayCore hub;
  hub.m_frameWidth = 1920;
  hub.m_frameHeight = 1080;
  hub.SetEncoderSize(640, 512);  // the stream is half the desktop: positions double
  Peer peer(true);
  peer.handler.SetDisplayHub(&hub);
  testsupport::LogCapture log;
  auto send = [&](const std::string& method, const std::string& params) {
    peer.handler.ProcessMessage("{\"id\":1,\"method\":\"" + method + "\",\"params\":" + params + "}", false);
  };
  send("common.send_control", "{\"x\":960,\"y\":540,\"status\":\"move\"}");
  send("common.send_control", "{\"x\":100000,\"y\":1,\"status\":\"move\"}");  // 100000 * 65535 needs 64 bits
  send("common.send_control", "{\"points\":[{\"id\":2,\"x\":10,\"y\":20,\"status\":\"down\"}]}");
  hub.m_frameWidth = 0;
  send("common.send_control", "{\"x\":1,\"y\":1,\"status\":\"down\"}");  // no frame size: refused
  // The expected values match x*65535/1920 and y*65535/1080, truncated and then doubled. 960 gives
  // 32767 then 65534; 100000 gives 3413281 then 6826562; y of 1 gives 60 then 120. The contact at
  // 10,20 becomes 20,40, and the down with width 0 adds nothing.
  EXPECT_EQ(Join(peer.input->Take()), "abs 65534 65534 | abs 6826562 120 | touch 2:down@20,40");

  // A non-integer split count is logged as 0, and so is a position beyond the 32-bit range.
  send("common.waiting_request_stream", "{\"splitnum\":2.5,\"position\":3}");
  send("common.waiting_request_stream", "{\"splitnum\":4,\"position\":4294967296}");
  EXPECT_TRUE(log.Contains(">>> request stream, split count: 0, position: 3"));
  EXPECT_TRUE(log.Contains(">>> request stream, split count: 4, position: 0"));

  peer.handler.SendSetDevDesc();
  // LastId gives the number of the description request just sent, so the reply matches a pending
  // entry.
  peer.handler.ProcessMessage("{\"id\":" + std::to_string(peer.LastId()) +
                                  ",\"result\":{\"EncryptedWifiDisplayData\":true,\"key\":\"" + WrappedKey(32) +
                                  "\",\"capability\":{\"hardware_level\":\"low_performance_receiver_platform\"}}}",
                              false);
  // The lower-case hardware level still sets the hub's frame rate to 30.
  EXPECT_EQ(hub.m_frameRate.load(), 30);
  // The unwrapped 32-byte key reaches the hub's transmitter with encryption turned on.
  EXPECT_TRUE(hub.m_transmitter.IsEncryptionOn());
  EXPECT_EQ(hub.m_transmitter.GetKey(), KeyOf(32));
  peer.handler.SendSetDevDesc();
  // A description whose EncryptedWifiDisplayData is false turns the transmitter's encryption off
  // and leaves it without a key.
  peer.handler.ProcessMessage(
      "{\"id\":" + std::to_string(peer.LastId()) + ",\"result\":{\"EncryptedWifiDisplayData\":false}}", false);
  EXPECT_FALSE(hub.m_transmitter.IsEncryptionOn());
  EXPECT_TRUE(hub.m_transmitter.GetKey().empty()) << "the key of the earlier connection stays behind";
}

// Senders on several threads while replies arrive: every request gets its own
// number and every answered one leaves the tables.
TEST(JsonRpcSenders, ConcurrentSendersAndReplies) {
  Peer peer;
  std::mutex sentLock;
  std::vector<int> ids;
  // Replaces the Peer's sender. The mutex guards ids because four sender threads call this at
  // once. Only records containing "id": are collected, so notifications never enter ids.
  peer.handler.SetTextSender([&](const std::string& text) {
    std::lock_guard<std::mutex> lock(sentLock);
    size_t at = text.find("\"id\":");
    // atoi reads the digits after "id": and stops at the following comma.
    if (at != std::string::npos) ids.push_back(std::atoi(text.c_str() + at + 5));
    return true;
  });
  // Each thread sends 200 volume-up requests interleaved with 200 mouse notifications.
  constexpr int kThreads = 4, kEach = 200;
  std::vector<std::thread> senders;
  for (int t = 0; t < kThreads; ++t) {
    senders.emplace_back([&] {
      for (int i = 0; i < kEach; ++i) {
        peer.handler.SendVolumeUp();
        peer.handler.SendMouseCoordinate(i, i);
      }
    });
  }
  // Answer whatever has been sent so far, while the senders go on.
  size_t answered = 0;
  // Runs until all 800 requests (4 x 200) have been answered, while the threads may still be
  // sending.
  while (answered < static_cast<size_t>(kThreads * kEach)) {
    std::vector<int> batch;
    {
      std::lock_guard<std::mutex> lock(sentLock);
      // Copies only the ids added since the last pass, under the lock, so the replies are
      // processed without holding it.
      batch.assign(ids.begin() + static_cast<std::ptrdiff_t>(answered), ids.end());
    }
    // Replies arrive on this thread while the senders go on, so reply handling and numbering run
    // concurrently.
    for (int id : batch) peer.handler.ProcessMessage("{\"id\":" + std::to_string(id) + ",\"result\":0}", false);
    answered += batch.size();
  }
  for (auto& t : senders) t.join();
  std::sort(ids.begin(), ids.end());
  // After sorting, any adjacent equal pair would mean one number was given to two requests.
  EXPECT_EQ(std::adjacent_find(ids.begin(), ids.end()), ids.end()) << "a number was given twice";
  EXPECT_EQ(peer.handler.PendingRequestCount(), 0u);
  // Notifications also use up numbers: 4 threads x 200 rounds x 2 sends = 1600, so the next id is
  // 1601.
  EXPECT_EQ(peer.handler.NextRequestId(), 2 * kThreads * kEach + 1);
}
