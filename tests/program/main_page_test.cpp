// The main page in the real program, driven through WebKit's WebDriver.
#include <gtest/gtest.h>

#include <functional>

#include "program_fixture.h"
#include "wait_for.h"

namespace programtest {
namespace {

using MainPage = DrivenProgram;

TEST_F(MainPage, ShowsTheListAndItsButtonsInTheInterfaceLanguage) {
  if (!InPrivateNetwork()) return;
  ASSERT_TRUE(StartProgram());
  ASSERT_TRUE(WaitShown("#deviceList"));
  ASSERT_TRUE(WaitShown("#scan"));
  EXPECT_EQ(driver_.Execute("return location.href;").asString(), "http://tests/main.html");
  // The texts come from the translations beside the program.
  ASSERT_TRUE(testsupport::WaitFor([&] { return driver_.VisibleText("#scan") == "Scan"; }));
  EXPECT_EQ(driver_.VisibleText("#emptyList"), "Looking for receivers…");
  // The preference panel folds out at a click, with its three buttons.
  EXPECT_FALSE(driver_.Execute("return document.getElementById('quality').getClientRects().length > 0;").asBool());
  ASSERT_TRUE(driver_.Click("#prefToggle"));
  ASSERT_TRUE(WaitShown("#quality"));
  for (const char* id : {"#quality", "#upgrade", "#privacy"}) EXPECT_NE(driver_.VisibleText(id), "") << id;
  // The window is the main window's size.
  Json::Value rect = driver_.Call("GET", "/session/" + driver_.session() + "/window/rect", Json::Value());
  EXPECT_EQ(rect["width"].asInt(), 450);
}

// The volume a JSON-RPC line of the receiver asks for ("JSON <form> <kind>
// <text as a JSON string>"), -1 when it is no media.setVolume.
double SetVolumeIn(const std::string& line) {
  Json::Value text, request;
  Json::Reader reader;
  const size_t quote = line.find('"');
  if (quote == std::string::npos || !reader.parse(line.substr(quote), text) || !text.isString() ||
      !reader.parse(text.asString(), request) || request["method"].asString() != "media.setVolume") {
    return -1;
  }
  return request["params"]["volume"].asDouble();
}

// What a user reaches on the main page, one row per action: what the user
// (or the receiver) does, what the receiver gets, and what the page shows.
// The desktop is 4K, so the mirror of a 4K receiver asks first.
TEST_F(MainPage, ActionsReachTheReceiverAndThePageShowsTheirOutcome) {
  if (!InPrivateNetwork()) return;
  // A receiver without JSON-RPC, with the legacy display link beside it.
  Peer legacy, link;
  ASSERT_TRUE(legacy.Start({"python3", testsupport::PeersDir() + "/fake_receiver.py", "--port", "47130", "--announce",
                            "VEVEZURO:1:name=Legacy:VENDOR=Tovana:FAMILY=TOVANA:HOSTNAME=legacy:TYPE=tovana"}));
  ASSERT_TRUE(link.Start({"python3", testsupport::PeersDir() + "/legacy_receiver.py", "--port", "2425"}));
  link.Command("size 3840 2160");
  link.Command("quiet");
  // A JSON-RPC receiver that streams media at version 2: it keeps the volume.
  Peer rpc;
  ASSERT_TRUE(rpc.Start({"python3", testsupport::PeersDir() + "/fake_receiver.py", "--port", "47131", "--address",
                         "127.0.0.2", "--jsonrpc", "--announce",
                         "VEVEZURO:1:name=Speaker:VENDOR=Tovana:FAMILY=TOVANA:HOSTNAME=speaker:TYPE=tovana:"
                         "tovana.service.windows=800000"}));
  rpc.Command("reply common.get_service {}");
  rpc.Command("reply media.getVolume {\"volume\": 0.3}");
  ASSERT_TRUE(StartProgram(3840, 2160));

  const auto click = [this](const std::string& css) { return [this, css] { return driver_.Click(css); }; };
  const auto both = [](std::function<bool()> a, std::function<bool()> b) { return [a, b] { return a() && b(); }; };
  const auto command = [](Peer* peer, const std::string& text) {
    return [peer, text] {
      peer->Command(text);
      return true;
    };
  };
  const auto sent_volume = [&rpc](double expected) {
    return [&rpc, expected] {
      double volume = -1;
      const bool sent = testsupport::WaitFor([&] {
        const std::string line = rpc.WaitFor("media.setVolume");
        return line.empty() || (volume = SetVolumeIn(line)) >= 0;
      });
      EXPECT_NEAR(volume, expected, 1e-6) << "the volume the receiver was sent";
      return sent && volume >= 0;
    };
  };
  const std::string current = "#deviceList > li.current";
  const std::string message = "document.getElementById('messageText').textContent";
  struct Row {
    std::string action;
    std::function<bool()> act;
    Peer* peer;  // the receiver that gets something, null: none
    std::string gets;
    std::function<bool()> got;  // instead of `gets`, when set
    std::string shows;          // a page expression, true once it shows the outcome
  };
  const Row rows[] = {
      {"Connect", click("#deviceList > li[data-ssid='Legacy'] .device-connect"), &legacy, "CONNECTED", nullptr,
       "document.querySelector('" + current + "[data-ssid=Legacy]')"},
      {"Mirror to a 4K receiver", click(current + " .device-mirror"), &link, "START ", nullptr,
       "!document.getElementById('hiResDialog').hidden"},
      {"Keep 4K", click("#hiResDialog [data-action=cancel]"), nullptr, "", nullptr,
       "document.getElementById('hiResDialog').hidden && document.querySelector('" + current +
           " .device-mirror.active')"},
      // Mirroring checks for the Internet; in the namespace there is none,
      // and the page asks to open the settings (about 35 s after Mirror).
      {"Cancel the question about the Internet",
       both([this] { return program_.WaitForLog("Internet still not available") && WaitShown("#askSettingDialog"); },
            click("#askSettingDialog [data-action=cancel]")),
       nullptr, "", nullptr, "document.getElementById('askSettingDialog').hidden"},
      {"Unfold the preferences", click("#prefToggle"), nullptr, "", nullptr,
       "!document.getElementById('prefPanel').hidden && document.getElementById('volume').hidden"},
      {"Quality", click("#quality"), nullptr, "", nullptr, "document.querySelector('#quality.off')"},
      {"Quality again", click("#quality"), nullptr, "", nullptr, "!document.querySelector('#quality.off')"},
      {"Fold the preferences", click("#prefToggle"), nullptr, "", nullptr,
       "!document.getElementById('volume').hidden && !document.getElementById('volButtons').hidden"},
      {"Sound", click("#audio"), nullptr, "", nullptr, "document.querySelector('#audio.off')"},
      {"Sound again", click("#audio"), nullptr, "", nullptr, "!document.querySelector('#audio.off')"},
      {"Volume up", click("#volup"), &link, "MEDIA 16 ", nullptr, ""},
      {"Volume down", click("#voldown"), &link, "MEDIA 17 ", nullptr, ""},
      {"The receiver stops the stream (error 1)", command(&link, "notify 2 0 0"), nullptr, "", nullptr,
       message + " === 'The receiver refused the request.' && !document.querySelector('" + current +
           " .device-mirror.active')"},
      {"OK", click("#messageOk"), nullptr, "", nullptr, "document.getElementById('messageDialog').hidden"},
      {"The receiver ends the session (error 2)", command(&link, "notify 4 0 0"), nullptr, "", nullptr,
       message + " === 'The connection to the receiver was lost.'"},
      {"OK", click("#messageOk"), nullptr, "", nullptr, "document.getElementById('messageDialog').hidden"},
      // The virtual monitor finds no place on this desktop (Xvfb has no
      // room to grow): the switch to an extended desktop fails.
      {"Extend where the desktop cannot grow (error 6)", click(current + " .device-extension"), nullptr, "",
       [this] { return program_.WaitForLog("Extension failed"); }, "document.getElementById('waitDialog').hidden"},
      {"Disconnect", click(current + " .device-disconnect"), &legacy, "EOF", nullptr,
       "!document.querySelector('" + current + "')"},
      // A JSON-RPC receiver takes the sender on by giving it a role.
      {"Connect to a receiver with a volume",
       both(
           click("#deviceList > li[data-ssid='Speaker'] .device-connect"),
           [&rpc] {
             if (rpc.WaitFor("KEY ").empty()) return false;
             rpc.Command(
                 "rpc {\"id\":1,\"jsonrpc\":\"2.0\",\"method\":\"common.assign_role\",\"params\":{\"role\":\"host\"}}");
             return true;
           }),
       &rpc, "media.getVolume", nullptr,
       "!document.getElementById('volSliderBox').hidden && document.getElementById('volSlider').value === '30'"},
      // Where a click on the track lands is the page's to draw: the receiver
      // gets the value the slider then shows, in hundredths.
      {"A click on the slider", [this] { return driver_.PersonClick("#volSlider"); }, nullptr, "",
       [&] {
         const int value = driver_.Execute("return +document.getElementById('volSlider').value;").asInt();
         EXPECT_NE(value, 30) << "the slider did not move";
         return sent_volume(value / 100.0)();
       },
       ""},
      // The slider stops at 100; the page's own message carries any number.
      {"A volume of 150 from the page",
       [this] {
         driver_.Execute("app.sendMessage('main', [JSON.stringify({id: 'sliderVolCtrl', vol: 150})]);");
         return true;
       },
       nullptr, "", sent_volume(1.5), ""},
      {"Sound off", click("#audioSlider"), nullptr, "", sent_volume(0.0), "document.querySelector('#audioSlider.off')"},
      {"Sound on", click("#audioSlider"), nullptr, "", sent_volume(0.3f),
       "!document.querySelector('#audioSlider.off')"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.action);
    ASSERT_TRUE(row.act()) << Log();
    if (row.peer != nullptr) {
      EXPECT_NE(row.peer->WaitFor(row.gets), "") << "the receiver never got " << row.gets;
    }
    if (row.got) {
      EXPECT_TRUE(row.got());
    }
    if (!row.shows.empty()) {
      EXPECT_TRUE(Shows(row.shows)) << "the page never showed " << row.shows << "\n" << Log();
    }
  }
}

}  // namespace
}  // namespace programtest
