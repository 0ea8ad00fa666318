// The main page in the real program, driven through WebKit's WebDriver.
#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <string>
#include <vector>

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

// The desktops the table runs on: Xvfb at 4K, whose one mode cannot change
// and where a virtual monitor finds no place; and Xorg's dummy driver at
// 1920 x 1080, with every mode.
enum Desktop { k4K = 1, kModes = 2, kEither = k4K | kModes };

// What a user reaches on the main page, one row per action: what the user
// (or the receiver) does, what the receiver gets, and what the page shows.
class MainPageActions : public DrivenProgram {
 protected:
  struct Row {
    int desktops;  // the Desktop values it runs on
    std::string action;
    std::function<bool()> act;
    Peer* peer;  // the receiver that gets something, null: none
    std::string gets;
    std::function<bool()> got;  // instead of `gets`, when set
    std::string shows;          // a page expression, true once it shows the outcome
  };

  std::vector<Row> Table() {
    const auto click = [this](const std::string& css) { return [this, css] { return driver_.Click(css); }; };
    const auto both = [](std::function<bool()> a, std::function<bool()> b) { return [a, b] { return a() && b(); }; };
    const auto command = [](Peer* peer, const std::string& text) {
      return [peer, text] {
        peer->Command(text);
        return true;
      };
    };
    const auto sent_volume = [this](double expected) {
      return [this, expected] {
        double volume = -1;
        const bool sent = testsupport::WaitFor([&] {
          const std::string line = rpc_.WaitFor("media.setVolume");
          return line.empty() || (volume = SetVolumeIn(line)) >= 0;
        });
        EXPECT_NEAR(volume, expected, 1e-6) << "the volume the receiver was sent";
        return sent && volume >= 0;
      };
    };
    const std::string current = "#deviceList > li.current";
    const std::string message = "document.getElementById('messageText').textContent";
    return {
        {kEither, "Connect", click("#deviceList > li[data-ssid='Legacy'] .device-connect"), &legacy_, "CONNECTED",
         nullptr, "document.querySelector('" + current + "[data-ssid=Legacy]')"},
        {k4K, "Mirror to a 4K receiver", both(command(&link_, "size 3840 2160"), click(current + " .device-mirror")),
         &link_, "START ", nullptr, "!document.getElementById('hiResDialog').hidden"},
        {k4K, "Keep 4K", click("#hiResDialog [data-action=cancel]"), nullptr, "", nullptr,
         "document.getElementById('hiResDialog').hidden && document.querySelector('" + current +
             " .device-mirror.active')"},
        {kModes, "Mirror to a receiver of 1280 x 720",
         both(command(&link_, "size 1280 720"), click(current + " .device-mirror")), &link_, "START ", nullptr,
         "document.getElementById('resolutionText').textContent === "
         "'The receiver asks for the screen resolution 1280x720'"},
        {kModes, "OK to the receiver's resolution", click("#resolutionDialog [data-action=resolutionChange]"), nullptr,
         "",
         [] {
           return testsupport::WaitFor([] {
             return testsupport::RunProcess({"xrandr", "--current"}).out.find("current 1280 x 720,") !=
                    std::string::npos;
           });
         },
         "document.getElementById('resolutionDialog').hidden"},
        // Mirroring checks for the Internet; in the namespace there is none,
        // and the page asks to open the settings (about 35 s after Mirror).
        {kEither, "Cancel the question about the Internet",
         both([this] { return program_.WaitForLog("Internet still not available") && WaitShown("#askSettingDialog"); },
              click("#askSettingDialog [data-action=cancel]")),
         nullptr, "", nullptr, "document.getElementById('askSettingDialog').hidden"},
        {k4K, "Unfold the preferences", click("#prefToggle"), nullptr, "", nullptr,
         "!document.getElementById('prefPanel').hidden && document.getElementById('volume').hidden"},
        {k4K, "Quality", click("#quality"), nullptr, "", nullptr, "document.querySelector('#quality.off')"},
        {k4K, "Quality again", click("#quality"), nullptr, "", nullptr, "!document.querySelector('#quality.off')"},
        {k4K, "Fold the preferences", click("#prefToggle"), nullptr, "", nullptr,
         "!document.getElementById('volume').hidden && !document.getElementById('volButtons').hidden"},
        {k4K, "Sound", click("#audio"), nullptr, "", nullptr, "document.querySelector('#audio.off')"},
        {k4K, "Sound again", click("#audio"), nullptr, "", nullptr, "!document.querySelector('#audio.off')"},
        {k4K, "Volume up", click("#volup"), &link_, "MEDIA 16 ", nullptr, ""},
        {k4K, "Volume down", click("#voldown"), &link_, "MEDIA 17 ", nullptr, ""},
        {k4K, "The receiver stops the stream (error 1)", command(&link_, "notify 2 0 0"), nullptr, "", nullptr,
         message + " === 'The receiver refused the request.' && !document.querySelector('" + current +
             " .device-mirror.active')"},
        {k4K, "OK", click("#messageOk"), nullptr, "", nullptr, "document.getElementById('messageDialog').hidden"},
        // The display link closes. The fake may write its EOF before the DONE
        // of the command, so the notification is sent without waiting for it.
        {k4K, "The receiver ends the session (error 2)",
         [this] {
           link_.Tell("notify 4 0 0");
           return true;
         },
         &link_, "EOF", nullptr, message + " === 'The connection to the receiver was lost.'"},
        {k4K, "OK", click("#messageOk"), nullptr, "", nullptr, "document.getElementById('messageDialog').hidden"},
        // The virtual monitor finds no place on this desktop (Xvfb has no
        // room to grow): the switch to an extended desktop fails, and nothing
        // is cast: the page shows Off, not Extend, as on.
        {k4K, "Extend where the desktop cannot grow (error 6)", click(current + " .device-extension"), nullptr, "",
         [this] { return program_.WaitForLog("Extension failed"); },
         "document.getElementById('waitDialog').hidden && document.querySelector('" + current +
             " .device-off.active') && !document.querySelector('" + current + " .device-extension.active')"},
        {kEither, "Disconnect", click(current + " .device-disconnect"), &legacy_, "EOF", nullptr,
         "!document.querySelector('" + current + "')"},
        // A JSON-RPC receiver takes the sender on by giving it a role.
        {k4K, "Connect to a receiver with a volume",
         both(click("#deviceList > li[data-ssid='Speaker'] .device-connect"),
              [this] {
                if (rpc_.WaitFor("KEY ").empty()) return false;
                rpc_.Command(
                    "rpc "
                    "{\"id\":1,\"jsonrpc\":\"2.0\",\"method\":\"common.assign_role\",\"params\":{\"role\":\"host\"}}");
                return true;
              }),
         &rpc_, "media.getVolume", nullptr,
         "!document.getElementById('volSliderBox').hidden && document.getElementById('volSlider').value === '30'"},
        // Where a click on the track lands is the page's to draw: the receiver
        // gets the value the slider moved to, in hundredths. (The fake
        // receiver answers every volume query with 0.3, which puts the
        // slider back.)
        {k4K, "A click on the slider",
         [this] {
           driver_.Execute(
               "document.getElementById('volSlider').addEventListener('input',"
               "  function (e) { window.sliderMovedTo = +e.target.value; });");
           return driver_.PersonClick("#volSlider");
         },
         nullptr, "",
         [this, sent_volume] {
           const Json::Value value = driver_.Execute("return window.sliderMovedTo;");
           EXPECT_TRUE(value.isNumeric() && value.asInt() != 30) << "the slider did not move";
           return sent_volume(value.asInt() / 100.0)();
         },
         ""},
        // The slider stops at 100; the page's own message carries any number.
        {k4K, "A volume of 150 from the page",
         [this] {
           driver_.Execute("app.sendMessage('main', [JSON.stringify({id: 'sliderVolCtrl', vol: 150})]);");
           return true;
         },
         nullptr, "", sent_volume(1.5), ""},
        {k4K, "Sound off", click("#audioSlider"), nullptr, "", sent_volume(0.0),
         "document.querySelector('#audioSlider.off')"},
        {k4K, "Sound on", click("#audioSlider"), nullptr, "", sent_volume(0.3f),
         "!document.querySelector('#audioSlider.off')"},
    };
  }

  // A receiver without JSON-RPC, with the legacy display link beside it,
  // which keeps the pictures it gets in stream_.
  void StartLegacyReceiver() {
    ASSERT_TRUE(
        legacy_.Start({"python3", testsupport::PeersDir() + "/fake_receiver.py", "--port", "47130", "--announce",
                       "VEVEZURO:1:name=Legacy:VENDOR=Tovana:FAMILY=TOVANA:HOSTNAME=legacy:TYPE=tovana"}));
    ASSERT_TRUE(link_.Start({"python3", testsupport::PeersDir() + "/legacy_receiver.py", "--port", "2425"}));
    link_.Command("dump " + stream_);
  }

  // Does what the row says and checks what it says.
  void Run(const Row& row) {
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
  // The table's row of that action.
  Row TableRow(const std::string& action) {
    for (Row& row : Table())
      if (row.action == action) return row;
    ADD_FAILURE() << "no row " << action;
    return Row{0, action, [] { return false; }, nullptr, "", nullptr, ""};
  }

  // Starts the receivers and the program on the desktop, then walks its rows.
  void Walk(Desktop desktop) {
    ASSERT_NO_FATAL_FAILURE(StartLegacyReceiver());
    // A JSON-RPC receiver that streams media at version 2: it keeps the volume.
    ASSERT_TRUE(rpc_.Start({"python3", testsupport::PeersDir() + "/fake_receiver.py", "--port", "47131", "--address",
                            "127.0.0.2", "--jsonrpc", "--announce",
                            "VEVEZURO:1:name=Speaker:VENDOR=Tovana:FAMILY=TOVANA:HOSTNAME=speaker:TYPE=tovana:"
                            "tovana.service.windows=800000"}));
    rpc_.Command("reply common.get_service {}");
    rpc_.Command("reply media.getVolume {\"volume\": 0.3}");
    if (desktop == k4K) {
      ASSERT_TRUE(StartProgram(3840, 2160));
    } else {
      ASSERT_TRUE(StartProgram(1920, 1080, {}, true));
    }
    for (const Row& row : Table()) {
      if ((row.desktops & desktop) == 0) continue;
      ASSERT_NO_FATAL_FAILURE(Run(row));
    }
  }

  testsupport::TempDir dir_;
  const std::string stream_ = dir_.File("stream.h264");
  Peer legacy_, link_, rpc_;
};

TEST_F(MainPageActions, OnA4KDesktopWhereNoMonitorCanBeAdded) {
  if (!InPrivateNetwork()) return;
  Walk(k4K);
}

TEST_F(MainPageActions, OnADesktopWithEveryMode) {
  if (!InPrivateNetwork()) return;
  Walk(kModes);
}

// "Change to full HD" in the question that mirroring to a 4K receiver from a
// 4K desktop asks: the desktop goes to full HD where it can (Xorg's dummy
// driver), and the receiver gets full HD pictures from then on, also where
// the desktop keeps its one 4K mode (Xvfb).
struct FullHdCase {
  const char* desktop;
  bool dummy_driver;
  const char* desktop_after;  // as xrandr tells the screen's size
};
void PrintTo(const FullHdCase& c, std::ostream* os) { *os << c.desktop; }

class MainPageFullHd : public MainPageActions, public ::testing::WithParamInterface<FullHdCase> {};

TEST_P(MainPageFullHd, ChangeToFullHdSendsFullHdPictures) {
  if (!InPrivateNetwork()) return;
  ASSERT_NO_FATAL_FAILURE(StartLegacyReceiver());
  ASSERT_TRUE(StartProgram(3840, 2160, {}, GetParam().dummy_driver));
  ASSERT_NO_FATAL_FAILURE(Run(TableRow("Connect")));
  ASSERT_NO_FATAL_FAILURE(Run(TableRow("Mirror to a 4K receiver")));
  ASSERT_NE(link_.WaitFor("FRAME 7 3840 2160 "), "") << "no 4K pictures before the change";
  ASSERT_TRUE(driver_.Click("#hiResDialog [data-action=ChangeToFHD]"));
  EXPECT_TRUE(Shows("document.getElementById('hiResDialog').hidden"));
  // The desktop keeps changing, so the capture keeps sending.
  const char* colours[] = {"#203040", "#a05020"};
  int turn = 0;
  EXPECT_TRUE(testsupport::WaitFor(
      [&] {
        testsupport::RunProcess({"xsetroot", "-solid", colours[turn++ % 2]});
        return !link_.WaitFor("FRAME 7 1920 1080 ", std::chrono::seconds(1)).empty();
      },
      std::chrono::seconds(120)))
      << "the receiver never got a full HD picture\n"
      << Log();
  // The desktop's own switch may come after the first full HD picture.
  std::string screen;
  EXPECT_TRUE(testsupport::WaitFor([&] {
    screen = testsupport::RunProcess({"xrandr", "--current"}).out;
    return screen.find(std::string("current ") + GetParam().desktop_after + ",") != std::string::npos;
  })) << screen;

  // The receiver ends the session; what it got decodes as 4K, then full HD.
  link_.Tell("notify 4 0 0");
  ASSERT_NE(link_.WaitFor("EOF"), "");
  std::vector<std::string> sizes;
  std::string error;
  ASSERT_TRUE(testsupport::StreamPictureSizes(stream_, &sizes, &error)) << error;
  ASSERT_FALSE(sizes.empty());
  EXPECT_EQ(sizes.front(), "3840,2160");
  EXPECT_EQ(sizes.back(), "1920,1080") << sizes.size() << " pictures";
}

INSTANTIATE_TEST_SUITE_P(Desktops, MainPageFullHd,
                         ::testing::Values(FullHdCase{"Xvfb", false, "3840 x 2160"},
                                           FullHdCase{"XorgDummy", true, "1920 x 1080"}),
                         [](const ::testing::TestParamInfo<FullHdCase>& info) {
                           return std::string(info.param.desktop);
                         });

// Errors reach the user one at a time, each until its OK: whatever page the
// main window shows when one comes, and whatever other dialog opens or
// closes while it shows.
class MainPageErrors : public DrivenProgram {
 protected:
  // Waits until the message box shows `text`.
  bool ShowsMessage(const std::string& text) {
    std::string shown;
    if (testsupport::WaitFor([&] { return (shown = Message()) == text; }, std::chrono::seconds(90))) return true;
    ADD_FAILURE() << "the message box shows \"" << shown << "\", not \"" << text << "\"\n" << Log();
    return false;
  }
  // The message box shows the texts one after the other, each until its OK,
  // and then none.
  void ShowsInTurn(const std::vector<std::string>& texts) {
    for (const std::string& text : texts) {
      ASSERT_TRUE(ShowsMessage(text));
      ASSERT_TRUE(driver_.Click("#messageOk"));
    }
    EXPECT_TRUE(Shows("document.getElementById('messageDialog').hidden"));
  }

  // A receiver speaking JSON-RPC, connected through the page (it takes the
  // sender on as host and reports no services), ends the session in words:
  // the page shows "Device first".
  void ConnectToASpeakerThatSaysDisconnect() {
    ASSERT_TRUE(speaker_.Start({"python3", testsupport::PeersDir() + "/fake_receiver.py", "--port", "47132",
                                "--jsonrpc", "--announce",
                                "VEVEZURO:1:name=Speaker:VENDOR=Tovana:FAMILY=TOVANA:HOSTNAME=speaker:TYPE=tovana:"
                                "tovana.service.windows=800000"}));
    speaker_.Command("reply common.get_service {}");
    ASSERT_TRUE(StartProgram());
    ASSERT_TRUE(driver_.Click("#deviceList > li[data-ssid='Speaker'] .device-connect")) << Log();
    ASSERT_NE(speaker_.WaitFor("KEY "), "") << "the sender never described itself";
    TakeOnAsHost();
    ASSERT_TRUE(
        Shows("document.querySelector('#deviceList > li.current[data-ssid=Speaker]') &&"
              " document.getElementById('connectingDialog').hidden"))
        << Log();
    SaysDisconnect("first");
    ASSERT_TRUE(ShowsMessage("Device first"));
  }
  // The receiver gives the sender the host's role; the sender asks for its
  // services, and the report closes the page's connecting dialog.
  void TakeOnAsHost() {
    speaker_.Command(R"(rpc {"id":1,"jsonrpc":"2.0","method":"common.assign_role","params":{"role":"host"}})");
  }
  // The receiver ends the session in words: the page shows "Device " and them.
  void SaysDisconnect(const std::string& reason) {
    speaker_.Command(R"(rpc {"id":2,"jsonrpc":"2.0","method":"common.disconnect","params":{"reason":")" + reason +
                     R"("}})");
  }

  Peer speaker_;
};

// The receiver refuses the stream and then ends the display session while
// the main window shows the guide: both errors wait for the main page, which
// shows them in turn once the user is back.
TEST_F(MainPageErrors, ErrorsWhileAnotherPageShowsWaitForTheMainPage) {
  if (!InPrivateNetwork()) return;
  Peer receiver, link;
  ASSERT_TRUE(receiver.Start({"python3", testsupport::PeersDir() + "/fake_receiver.py", "--port", "47133", "--announce",
                              "VEVEZURO:1:name=Legacy:VENDOR=Tovana:FAMILY=TOVANA:HOSTNAME=legacy:TYPE=tovana"}));
  ASSERT_TRUE(link.Start({"python3", testsupport::PeersDir() + "/legacy_receiver.py", "--port", "2425"}));
  ASSERT_TRUE(StartProgram());
  ASSERT_TRUE(driver_.Click("#deviceList > li[data-ssid='Legacy'] .device-connect")) << Log();
  ASSERT_NE(receiver.WaitFor("CONNECTED"), "");
  ASSERT_TRUE(driver_.Click("#deviceList > li.current .device-mirror")) << Log();
  ASSERT_NE(link.WaitFor("START "), "") << "no mirroring\n" << Log();

  ASSERT_TRUE(driver_.Click("#help"));
  ASSERT_TRUE(WaitShown("#faq"));
  link.Command("notify 2 0 0");
  ASSERT_TRUE(program_.WaitForLog("Request Deny")) << Log();
  link.Tell("notify 4 0 0");
  ASSERT_NE(link.WaitFor("EOF"), "");

  ASSERT_TRUE(driver_.Click("#back"));
  ShowsInTurn({"The receiver refused the request.", "The connection to the receiver was lost."});
}

// A service report, which closes the connecting dialog, comes while an error
// shows: the error stays until its OK, and the next one follows.
TEST_F(MainPageErrors, AServiceReportLeavesTheErrorShown) {
  if (!InPrivateNetwork()) return;
  ASSERT_NO_FATAL_FAILURE(ConnectToASpeakerThatSaysDisconnect());

  // The receiver takes the sender on again, now with video and music; the
  // page has its report once the media menu shows.
  speaker_.Command(R"(reply common.get_service {"video": "enable", "music": "enable"})");
  TakeOnAsHost();
  ASSERT_TRUE(Shows("!document.querySelector('#deviceList > li.current .media-toggle').hidden")) << Log();
  EXPECT_EQ(Message(), "Device first") << "the report hid the error";

  SaysDisconnect("second");
  ShowsInTurn({"Device first", "Device second"});
}

// The page is reloaded while it shows an error: the new page shows it again,
// until its OK.
TEST_F(MainPageErrors, AReloadedPageShowsTheErrorAgain) {
  if (!InPrivateNetwork()) return;
  ASSERT_NO_FATAL_FAILURE(ConnectToASpeakerThatSaysDisconnect());

  driver_.Execute("window.before = true; location.reload();");
  ASSERT_TRUE(
      Shows("!window.before && document.getElementById('messageText').textContent === 'Device first' &&"
            " !document.getElementById('messageDialog').hidden"))
      << Log();
  ShowsInTurn({"Device first"});
}

}  // namespace
}  // namespace programtest
